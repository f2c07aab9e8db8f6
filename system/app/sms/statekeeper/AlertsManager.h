// The alert list of the parameter store server.
//
// Applies the send, clear and suppress requests to the one authoritative list and hands
// every resulting list to the live manager as if it had come from the bus, so that the
// server's persistence stores it and the ownership of AlertsMessage_10 publishes it. At
// start it takes over the stored list, keeping only the alerts marked persistent. All
// handlers run on the server thread.
#pragma once

#include <boost/asio.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cxx/logger.h>

#include "ipc/MessageManager.h"
#include "messages.h"

class AlertsManager {
public:
    // The most alerts the list holds.
    static constexpr uint32_t MAX_ALERTS = 50;

    // messageManager is the server's live manager; ioService the server thread's loop,
    // on which the filtered start-up list is published once the delivery of the stored
    // list is over.
    AlertsManager(ipc::MessageManager& messageManager, boost::asio::io_service& ioService);

    void handleAlertsMessage(boost::shared_ptr<const ipc::AlertsMessage_10> msg);
    void handleSendAlertRequestMessage(boost::shared_ptr<const ipc::SendAlertRequestMessage_10> msg);
    void handleClearAlertRequestMessage(boost::shared_ptr<const ipc::ClearAlertRequestMessage_10> msg);
    void handleSuppressAlertRequestMessage(boost::shared_ptr<const ipc::SuppressAlertRequestMessage_10> msg);

private:
    // Hands the working list to the live manager's subscribers of AlertsMessage_10.
    void publish();
    // Index of the alert titled title among those in use, or numAlerts.
    uint32_t find(const char (&title)[100]) const;

    bool isInitialized;                          // the stored list has been taken over
    boost::shared_ptr<ipc::AlertsMessage_10> alerts;  // the working list
    ipc::MessageManager& messageManager;         // the live manager
    boost::asio::io_service& ioService;          // the server thread's loop
    log4cxx::LoggerPtr logger;                   // "AlertsMgr": start-up
    log4cxx::LoggerPtr alertsLogger;             // "AlertsManager": requests
};
