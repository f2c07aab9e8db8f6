#pragma once
// Holder of one value that a message manager owns: the current value, shared with whoever
// passed it (never copied), and the one send slot that its manager connected.
//
// Not thread-safe: used only on the owning manager's thread, like the rest of its state.

#include <boost/shared_ptr.hpp>
#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/signal_type.hpp>

#include "ipc/IpcResult.h"

namespace ipc {

class MessageOwnershipHandlerBase {
public:
    virtual ~MessageOwnershipHandlerBase() = default;

    // Sends the current value again through the send slot; the result is dropped.
    virtual void transmitCachedMessage() = 0;
};

template <typename MSG_TYPE>
class MessageOwnershipHandler : public MessageOwnershipHandlerBase {
public:
    typedef boost::shared_ptr<const MSG_TYPE> MessagePtr;
    // Single-threaded signal; its combiner keeps the last result.
    typedef typename boost::signals2::signal_type<
        IpcResult(MessagePtr),
        boost::signals2::keywords::mutex_type<boost::signals2::dummy_mutex>>::type HandlerSignal;

    // Makes msg the current value (shares the object).
    void cacheMessage(const MessagePtr& msg) { cachedMessage = msg; }

    // The send slot's signal, for connecting.
    HandlerSignal& getHandlers() { return handlers; }

    // Caches msg, then sends the current value; the result is dropped.
    void sendMessage(const MessagePtr& msg)
    {
        cacheMessage(msg);
        handlers(cachedMessage);
    }

    void transmitCachedMessage() override { handlers(cachedMessage); }

private:
    HandlerSignal handlers;   // one slot: the manager's constSend, throttling ignored
    MessagePtr cachedMessage;  // the current value
};

}  // namespace ipc
