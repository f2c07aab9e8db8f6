#pragma once
// A question to the audio processor as a blocking call: the request goes out stamped with a
// fresh UUID in its msgUUID field, and the calling thread waits, with a timeout, until the bus
// thread delivers the response that carries the same UUID.
//
// Record contract: both records begin with `char msgUUID[UUID_LENGTH]`, the UUID text followed
// by zeros. Every response of the cell's kind reaches every cell of that kind (several cells
// may share one response kind); each keeps only the one that answers its own request.
//
// Threads: requestAndWaitResponse runs on request threads, one exchange per cell at a time
// (`mux`); handleMessage runs on the manager's bus thread and never takes `mux`. The manager's
// send path must be safe to call from the request thread (see MessageManager.h). A cell stays
// registered with its manager for good: destroy it only after the manager has stopped
// delivering messages.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <boost/chrono.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <log4cxx/logger.h>

#include "ipc/MessageManager.h"

namespace ipc {

template <typename Manager, typename RequestMessage, typename ResponseMessage>
class RequestCellBase {
public:
    typedef boost::shared_ptr<RequestMessage> RequestPtr;
    typedef boost::shared_ptr<const ResponseMessage> ResponsePtr;

    // Registers the cell for ResponseMessage with duplicate suppression requested; the
    // response kinds allow repeats, so an identical answer is still delivered.
    explicit RequestCellBase(Manager* manager)
        : logger(log4cxx::Logger::getLogger("RequestCellBase")),
          randomGenerator(new boost::uuids::basic_random_generator<boost::mt19937>()),
          messageManager(manager)
    {
        messageManager->registerMessageCallback(this, &RequestCellBase::handleMessage, true);
    }

    virtual ~RequestCellBase() = default;

    RequestCellBase(const RequestCellBase&) = delete;
    RequestCellBase& operator=(const RequestCellBase&) = delete;

    // Stamps request->msgUUID with a fresh UUID, sends the request and returns the response
    // that carries that UUID. Throws std::runtime_error "timeout waiting for the response"
    // when none arrives within timeoutMs. A send that fails ends in the timeout.
    ResponsePtr requestAndWaitResponse(RequestPtr request, uint32_t timeoutMs)
    {
        boost::lock_guard<boost::mutex> exchange(mux);
        boost::unique_lock<boost::mutex> lock(condMut);
        msgUUID = generateMessageUUID();
        response.reset();  // a late answer to an earlier request is discarded
        std::memset(request->msgUUID, 0, UUID_LENGTH);
        std::memcpy(request->msgUUID, msgUUID.data(), msgUUID.size());
        lock.unlock();

        messageManager->send(request, Manager::THROTTLE_BEHAVIOR_ENFORCE);

        lock.lock();
        for (;;) {
            if (response) {
                ResponsePtr answer;
                answer.swap(response);
                return answer;
            }
            if (cond.wait_for(lock, boost::chrono::milliseconds(timeoutMs)) == boost::cv_status::timeout &&
                !response)
                throw std::runtime_error("timeout waiting for the response");
        }
    }

private:
    static_assert(sizeof(static_cast<RequestMessage*>(nullptr)->msgUUID) == UUID_LENGTH, "request msgUUID");
    static_assert(sizeof(static_cast<ResponseMessage*>(nullptr)->msgUUID) == UUID_LENGTH, "response msgUUID");

    // On the bus thread, for every response of the kind.
    void handleMessage(ResponsePtr msg)
    {
        if (std::memchr(msg->msgUUID, 0, UUID_LENGTH) == nullptr) {
            LOG4CXX_ERROR(logger, "msgUUID overflow, doing nothing ...");
            return;
        }
        {
            boost::lock_guard<boost::mutex> lock(condMut);
            if (msgUUID.empty() || msgUUID != msg->msgUUID)
                return;  // another cell's, another process's, or too late
            response = msg;
        }
        cond.notify_one();
    }

    // A random (version 4) UUID in its 36-character canonical lower-case form.
    std::string generateMessageUUID()
    {
        const std::string uuid = boost::uuids::to_string((*randomGenerator)());
        BOOST_ASSERT_MSG(uuid.size() < UUID_LENGTH, "uuid.size() < ipc::UUID_LENGTH");
        return uuid;
    }

    log4cxx::LoggerPtr logger;
    boost::condition_variable cond;
    boost::mutex condMut;  // guards msgUUID and response; goes with cond
    boost::shared_ptr<boost::uuids::basic_random_generator<boost::mt19937>> randomGenerator;
    std::string msgUUID;  // the request in flight, or the last one
    Manager* messageManager;
    ResponsePtr response;  // the matching answer, until the requester takes it
    boost::mutex mux;      // held for a whole exchange
};

template <typename RequestMessage, typename ResponseMessage>
class RequestCell : public RequestCellBase<MessageManager, RequestMessage, ResponseMessage> {
public:
    explicit RequestCell(MessageManager* manager)
        : RequestCellBase<MessageManager, RequestMessage, ResponseMessage>(manager)
    {
    }
    ~RequestCell() override = default;
};

}  // namespace ipc
