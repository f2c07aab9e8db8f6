/*
 * Keeps one fixed-size alert list in memory, changes it in response to request messages, and
 * passes the whole list to the message manager's callbacks after each request. The first stored
 * list to arrive fills the working list, and its publication is posted to the loop instead of
 * being made inside the handler. Alerts are identified by title alone, so sending a known title
 * replaces that entry. The handlers share the list without a lock and therefore rely on running on
 * one thread.
 */
#include "AlertsManager.h"

#include <cstring>
#include <string>

#include <boost/bind/bind.hpp>

namespace {

// Bounds each title comparison to the field, so a title that fills it without a terminator is
// still compared within its bytes.
constexpr size_t TITLE_SIZE = sizeof(ipc::Alert_10::title);

// A text field as text: up to its terminator, never past the field.
template <size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

}  // namespace

AlertsManager::AlertsManager(ipc::MessageManager& messageManager, boost::asio::io_service& ioService)
    : isInitialized(false),
      alerts(new ipc::AlertsMessage_10()),
      messageManager(messageManager),
      ioService(ioService),
      logger(log4cxx::Logger::getLogger("AlertsMgr")),
      alertsLogger(log4cxx::Logger::getLogger("AlertsManager"))
{
    std::memset(static_cast<void*>(alerts.get()), 0, sizeof(*alerts));
    alerts->numAlerts = 0;
}

void AlertsManager::publish()
{
    // The full structure goes out whatever numAlerts is, so unused slots are delivered too.
    messageManager.invokeMessageCallbacks(static_cast<int>(ipc::AlertsMessage_10::type()),
                                          ipc::AlertsMessage_10::getVersion(),
                                          reinterpret_cast<const unsigned char*>(alerts.get()), sizeof(*alerts));
}

uint32_t AlertsManager::find(const char (&title)[100]) const
{
    for (uint32_t i = 0; i < alerts->numAlerts; ++i) {
        if (std::strncmp(alerts->alertList[i].title, title, TITLE_SIZE) == 0)
            return i;
    }
    return alerts->numAlerts;
}

void AlertsManager::handleAlertsMessage(boost::shared_ptr<const ipc::AlertsMessage_10> msg)
{
    // Only the first list is taken; a later one would otherwise overwrite changes made by requests
    // since.
    if (isInitialized)
        return;
    isInitialized = true;

    // A count above the capacity discards the whole list: 50 is accepted, 51 is treated as 0.
    const uint32_t n = msg->numAlerts > MAX_ALERTS ? 0 : msg->numAlerts;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Kept alerts are packed in order: if entries 0 and 2 of three are persisted, they land in
        // slots 0 and 1 and kept ends at 2.
        if (msg->alertList[i].isPersisted)
            alerts->alertList[kept++] = msg->alertList[i];
    }
    alerts->numAlerts = kept;

    // The stored list is still being delivered to the store and to its owner; publishing
    // now would let the unfiltered list follow and win. The loop runs the publication
    // after that delivery, so the filtered list is the one stored and owned.
    ioService.post(boost::bind(&AlertsManager::publish, this));
    LOG4CXX_INFO(logger, "Initialized alerts");
}

void AlertsManager::handleSendAlertRequestMessage(boost::shared_ptr<const ipc::SendAlertRequestMessage_10> msg)
{
    const ipc::Alert_10& alert = msg->alert;
    LOG4CXX_INFO(alertsLogger, "Received an alert \"" << text(alert.title) << "\"; Description: "
                                   << text(alert.description) << "; Call to action: " << text(alert.callToAction)
                                   << "; Timestamp: " << alert.timestamp);

    bool matched = false;
    for (uint32_t i = 0; i < alerts->numAlerts; ++i) {
        if (std::strncmp(alerts->alertList[i].title, alert.title, TITLE_SIZE) == 0) {
            // The entire entry is overwritten in place, including its suppressed flag, and it
            // keeps its position.
            alerts->alertList[i] = alert;
            matched = true;
        }
    }
    if (!matched) {
        if (alerts->numAlerts < MAX_ALERTS) {
            alerts->alertList[alerts->numAlerts++] = alert;
        } else {
            // When full, the entry at index 0 is dropped: the other 49 move down one and the new
            // alert takes index 49.
            std::memmove(static_cast<void*>(&alerts->alertList[0]), &alerts->alertList[1],
                         (MAX_ALERTS - 1) * sizeof(ipc::Alert_10));
            alerts->alertList[MAX_ALERTS - 1] = alert;
        }
    }
    publish();
}

void AlertsManager::handleClearAlertRequestMessage(boost::shared_ptr<const ipc::ClearAlertRequestMessage_10> msg)
{
    const uint32_t i = find(msg->title);
    if (i < alerts->numAlerts) {
        LOG4CXX_INFO(alertsLogger, "Alert \"" << text(msg->title) << "\" with a timestamp of "
                                              << alerts->alertList[i].timestamp << " has been cleared");
        // With 5 alerts and i = 1, entries 2 to 4 move to 1 to 3, and the vacated slot 4 is zeroed
        // below.
        std::memmove(static_cast<void*>(&alerts->alertList[i]), &alerts->alertList[i + 1],
                     (alerts->numAlerts - i - 1) * sizeof(ipc::Alert_10));
        --alerts->numAlerts;
        std::memset(static_cast<void*>(&alerts->alertList[alerts->numAlerts]), 0, sizeof(ipc::Alert_10));
    }
    // Publishes even when no title matched and the list is unchanged.
    publish();
}

void AlertsManager::handleSuppressAlertRequestMessage(boost::shared_ptr<const ipc::SuppressAlertRequestMessage_10> msg)
{
    for (uint32_t i = 0; i < alerts->numAlerts; ++i) {
        ipc::Alert_10& alert = alerts->alertList[i];
        // The scan continues after a match, so every suppressable entry with this title is marked.
        if (!alert.isSuppressable || std::strncmp(alert.title, msg->title, TITLE_SIZE) != 0)
            continue;
        LOG4CXX_INFO(alertsLogger, "Alert \"" << text(msg->title) << "\" with a timestamp of " << alert.timestamp
                                              << " has been suppressed");
        alert.suppressed = true;
    }
    publish();
}
