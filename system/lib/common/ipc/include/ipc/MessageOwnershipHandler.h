#pragma once
// Holder of one value that a message manager owns: the current value, shared with whoever
// passed it (never copied), and the one send slot that its manager connected.
//
// Not thread-safe: used only on the owning manager's thread, like the rest of its state.

#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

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
    typedef boost::function<IpcResult(MessagePtr)> Slot;

    // Single-threaded signal: calls its slots in connection order and keeps the last result
    // (none without slots). A holder has one slot, kept without an allocation of its own;
    // every holder of a manager that owns a thousand values carries one, so it is kept
    // lighter than a general-purpose signal.
    class HandlerSignal {
    public:
        // Connects slot at the back. Not to be called from within an emission.
        void connect(const Slot& slot)
        {
            if (!first)
                first = slot;
            else
                more.push_back(slot);
        }

        boost::optional<IpcResult> operator()(const MessagePtr& msg) const
        {
            boost::optional<IpcResult> result;
            if (first)
                result = first(msg);
            for (const Slot& slot : more)
                result = slot(msg);
            return result;
        }

        std::size_t num_slots() const { return (first ? 1 : 0) + more.size(); }

    private:
        Slot first;               // the first slot connected, empty until then
        std::vector<Slot> more;   // any later ones
    };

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
