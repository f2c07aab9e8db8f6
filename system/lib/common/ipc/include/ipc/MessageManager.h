#pragma once
// Bus endpoint of one component: dispatches received frames by (type id, version) to typed
// handlers, sends records through the attached transport with optional throttling per value
// name, and owns values that it sends again whenever a peer announces itself.
//
// The manager knows its transport only through two functions: the transport's receive
// function is bound to invokeMessageCallbacks, and the transport's send function is given to
// registerSendMessageCallback.
//
// Threads: registration (registerMessageCallback) and ownership (assumeOwnership) run on the
// thread of the component that owns the manager, before its event loop delivers messages, and
// dispatch (invokeMessageCallbacks) runs on that loop. Once the registrations are done, and as
// long as the manager owns no value, send and constSend may be called from any thread, beside
// the dispatch and beside registerSendMessageCallback: what a send reads is then fixed, the
// send path is a thread-safe Signals2 signal, and the one table a send writes (the last send
// time of throttled names) has a lock of its own. The transport behind the send path is not
// covered: a NetlinkConnection fills a single send buffer, so an owner that sends from several
// threads serialises its transport's send function itself. A manager that owns values sends
// only from its own thread (an owned value's holder is updated by every send of its name).
// Subscribers are referred to, not owned: they outlive the manager or its running loop.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/time.h>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "ipc/CatalogueRecords.h"
#include "ipc/IpcResult.h"
#include "ipc/MessageHandler.h"
#include "ipc/MessageOwnershipHandler.h"

namespace ipc {

// Microseconds from start to end, in unsigned 32-bit arithmetic (modulo 2^32).
inline uint32_t timeval_diff(const timeval* start, const timeval* end)
{
    return static_cast<uint32_t>(end->tv_sec - start->tv_sec) * 1000000u +
           static_cast<uint32_t>(end->tv_usec - start->tv_usec);
}

class MessageManager {
public:
    enum ThrottleBehavior {
        THROTTLE_BEHAVIOR_ENFORCE = 0,  // honour the record kind's throttle frequency
        THROTTLE_BEHAVIOR_IGNORE = 1,   // send whatever the time of the last send
    };

    // A transport's send function: type id, version, payload, length.
    typedef boost::function<IpcResult(uint32_t, uint32_t, const unsigned char*, uint32_t)> SendFunction;

    typedef std::pair<uint32_t, uint32_t> MessageKey;  // (type id, version)
    typedef boost::unordered_map<MessageKey, boost::shared_ptr<MessageHandlerBase>> MessageHandlerMap;
    typedef boost::unordered_map<std::string, boost::shared_ptr<MessageOwnershipHandlerBase>>
        MessageOwnershipHandlerMap;
    typedef boost::unordered_map<std::string, timeval> MessageThrottlingMap;
    typedef boost::unordered_set<uint32_t> MessageOwnershipRegistry;
    typedef boost::signals2::signal<IpcResult(uint32_t, uint32_t, const unsigned char*, uint32_t)>
        SendSignal;
    typedef boost::signals2::signal<void(uint32_t, uint32_t, const unsigned char*, uint32_t)>
        UnknownMessageSignal;

    // Empty tables; subscribes the manager itself to ThreadStartedMessage_10 (suppression
    // requested), so that every owned value goes out again when a peer announces itself.
    MessageManager();
    ~MessageManager();

    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    // Connects sendFunction at the back of the send functions, then announces this manager
    // (requestCurrentMessages). Every later record goes out through every connected function,
    // in connection order; a send reports the last one's result. There is no detaching.
    void registerSendMessageCallback(const SendFunction& sendFunction);

    // Sends ThreadStartedMessage_10 with this process's id; without a send function nothing
    // leaves. Owners on the bus then send their values again.
    void requestCurrentMessages();

    // Dispatches one received record (data valid during the call only) to the handler of
    // exactly (type, version): IPC_RESULT_SUCCESS, also when the handler drops a repeat; or
    // IPC_RESULT_MESSAGE_NOT_FOUND_ERROR after emitting the unknown-message signal.
    // Subscribers run on the calling thread; their exceptions pass through.
    IpcResult invokeMessageCallbacks(int32_t type, uint32_t version, const unsigned char* data,
                                     uint32_t length);

    // Emits the unknown-message signal with type id 0 and version 0.
    void invokeUnknownMessageCallbacks(const unsigned char* data, uint32_t length);

    // Subscribes handler->callback to records of MSG_TYPE. The first registration for the
    // record's (type id, version) creates its handler and fixes, for the manager's life,
    // whether repeats are dropped; the flag of later registrations is ignored. Subscribers are
    // called in registration order. The object is referred to, not owned. The returned
    // connection may disconnect the subscription; dropping it leaves the subscription.
    template <typename HANDLER_TYPE, typename MSG_TYPE>
    boost::signals2::connection registerMessageCallback(
        HANDLER_TYPE* handler, void (HANDLER_TYPE::*callback)(boost::shared_ptr<const MSG_TYPE>),
        bool enforceDuplicateSupression)
    {
        const MessageKey key(MSG_TYPE::type(), MSG_TYPE::getVersion());
        MessageHandler<MSG_TYPE>* msgHandler = nullptr;
        MessageHandlerMap::iterator found = messageHandlers.find(key);
        if (found != messageHandlers.end()) {
            msgHandler = dynamic_cast<MessageHandler<MSG_TYPE>*>(found->second.get());
            // Two record classes with one (type id, version): a fault of the catalogue.
            if (!msgHandler) {
                std::fputs("MessageManager.h: registerMessageCallback: Assertion `msgHandler' failed.\n", stderr);
                std::abort();
            }
        } else {
            boost::shared_ptr<MessageHandler<MSG_TYPE>> created =
                boost::make_shared<MessageHandler<MSG_TYPE>>(enforceDuplicateSupression);
            msgHandler = created.get();
            messageHandlers.emplace(key, created);
        }
        return msgHandler->getHandlers().connect(boost::bind(callback, handler, boost::placeholders::_1));
    }

    // The handler of MSG_TYPE's (type id, version), or null while nothing subscribed to it.
    // For an owner that hands records it made itself to its subscribers (see
    // MessageHandler::admit and adoptOwnedValue), on the manager's thread.
    template <typename MSG_TYPE>
    MessageHandler<MSG_TYPE>* handlerOf()
    {
        MessageHandlerMap::iterator found = messageHandlers.find(MessageKey(MSG_TYPE::type(), MSG_TYPE::getVersion()));
        return found == messageHandlers.end() ? nullptr : dynamic_cast<MessageHandler<MSG_TYPE>*>(found->second.get());
    }

    // What the manager's own subscription to an owned kind does with a received record
    // (handleOwnedMessage), for a record whose name, getName<T>(msg), the caller has built.
    template <typename T>
    void adoptOwnedValue(const boost::shared_ptr<const T>& msg, const std::string& name)
    {
        MessageOwnershipHandlerMap::iterator owned = ownershipHandlers.find(name);
        if (owned == ownershipHandlers.end())
            return;
        MessageOwnershipHandler<T>* holder = dynamic_cast<MessageOwnershipHandler<T>*>(owned->second.get());
        if (!holder)
            return;
        holder->sendMessage(msg);
    }

    // The type ids of the record kinds that have a handler (a transport may let only these
    // through: frames of other kinds are passed over by invokeMessageCallbacks anyway, for
    // as long as nobody listens for unknown messages).
    std::vector<uint32_t> subscribedTypeIds() const
    {
        std::vector<uint32_t> ids;
        ids.reserve(messageHandlers.size());
        for (const MessageHandlerMap::value_type& handler : messageHandlers)
            ids.push_back(handler.first.first);
        return ids;
    }

    // Sends msg (T may be const-qualified) as constSend does; no copy is made.
    template <typename T>
    IpcResult send(boost::shared_ptr<T> msg, ThrottleBehavior throttleBehavior)
    {
        typedef typename std::remove_const<T>::type Record;
        return constSend<Record>(boost::shared_ptr<const Record>(msg), throttleBehavior);
    }

    // The sending path: IPC_RESULT_UNREGISTERED_CALLBACK (8) and nothing else without a send
    // function. A kind with a throttle frequency f is held back (result IPC_RESULT_SUCCESS,
    // nothing sent) when ENFORCE is asked and the same name went out less than 1,000,000 / f
    // microseconds ago; IPC_RESULT_UNDEFINED_ERROR when the time of day cannot be read. An
    // unthrottled send first makes msg the current value of this manager's holder of the
    // name, if it holds T. Then the send functions get the record's raw bytes; their last
    // result is returned (0, 5 or 6 from the transport). The record must not change during the
    // call; it stays shared with a holder afterwards.
    template <typename T>
    IpcResult constSend(boost::shared_ptr<const T> msg, ThrottleBehavior throttleBehavior)
    {
        if (sendMessageHandlers.empty())
            return IPC_RESULT_UNREGISTERED_CALLBACK;

        const int frequency = getThrottleFrequency<T>(msg);
        if (frequency > 0) {
            timeval now;
            if (gettimeofday(&now, nullptr) != 0)
                return IPC_RESULT_UNDEFINED_ERROR;
            const std::string name = getName<T>(msg);
            boost::unique_lock<boost::mutex> throttling(throttlingMutex);
            MessageThrottlingMap::iterator last = throttlingTime.find(name);
            const uint32_t interval = static_cast<uint32_t>(1000000 / frequency);
            const bool passes = throttleBehavior == THROTTLE_BEHAVIOR_IGNORE ||
                                last == throttlingTime.end() ||
                                timeval_diff(&last->second, &now) >= interval;
            if (!passes)
                return IPC_RESULT_SUCCESS;
            if (last == throttlingTime.end())
                throttlingTime.emplace(name, now);
            else
                last->second = now;
            throttling.unlock();
            return emitSend(T::type(), T::getVersion(), msg.get(), sizeof(T));
        }

        // A manager that owns nothing has no holder to update and builds no name.
        if (!ownershipHandlers.empty()) {
            MessageOwnershipHandlerMap::iterator owned = ownershipHandlers.find(getName<T>(msg));
            if (owned != ownershipHandlers.end()) {
                MessageOwnershipHandler<T>* holder = dynamic_cast<MessageOwnershipHandler<T>*>(owned->second.get());
                if (holder)
                    holder->cacheMessage(msg);
            }
        }
        return emitSend(T::type(), T::getVersion(), msg.get(), sizeof(T));
    }

    // Takes ownership of the value's name; see constAssumeOwnership.
    template <typename T>
    void assumeOwnership(boost::shared_ptr<T> currentValue)
    {
        typedef typename std::remove_const<T>::type Record;
        constAssumeOwnership<Record>(boost::shared_ptr<const Record>(currentValue));
    }

    // Makes this manager the owner of currentValue's name: the object itself (shared, never
    // copied) becomes the current value and is sent at once (without a transport it is only
    // cached). The owner may change the object in place on the manager's thread; the next
    // re-broadcast carries the change. A name already owned keeps its first holder (the value
    // is still sent, and so reaches that holder when a transport is attached). The first
    // ownership of a T subscribes the manager to T (suppression on): a received value under an
    // owned name becomes the current value and is sent again. Reports nothing.
    template <typename T>
    void constAssumeOwnership(boost::shared_ptr<const T> currentValue)
    {
        boost::shared_ptr<MessageOwnershipHandler<T>> holder = boost::make_shared<MessageOwnershipHandler<T>>();
        // A slot small enough to be kept inside the function object.
        holder->getHandlers().connect(
            [this](boost::shared_ptr<const T> value) { return constSend<T>(value, THROTTLE_BEHAVIOR_IGNORE); });
        holder->sendMessage(currentValue);
        ownershipHandlers.emplace(getName<T>(currentValue), holder);
        if (ownershipRegistry.insert(T::type()).second)
            registerMessageCallback(this, &MessageManager::handleOwnedMessage<T>, true);
    }

private:
    // A received value under an owned name becomes the holder's current value and is sent
    // again (throttling ignored); other names, or a holder of another kind, are left alone.
    template <typename T>
    void handleOwnedMessage(boost::shared_ptr<const T> msg)
    {
        adoptOwnedValue<T>(msg, getName<T>(msg));
    }

    // Every owned value goes out again, in the map's order; the announcement is not read.
    void handleThreadStartedMessage(boost::shared_ptr<const ThreadStartedMessage_10> msg);

    IpcResult emitSend(uint32_t type, uint32_t version, const void* data, uint32_t length);

    MessageHandlerMap messageHandlers;             // one handler per (type id, version)
    MessageOwnershipHandlerMap ownershipHandlers;  // one holder per owned name
    MessageThrottlingMap throttlingTime;           // last throttled send per name
    boost::mutex throttlingMutex;                  // guards throttlingTime against other senders
    MessageOwnershipRegistry ownershipRegistry;    // type ids whose owned values we listen for
    SendSignal sendMessageHandlers;                // the transports' send functions
    UnknownMessageSignal unknownMessageHandlers;   // frames that no handler took
};

}  // namespace ipc
