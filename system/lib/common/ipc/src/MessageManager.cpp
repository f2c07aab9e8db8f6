/*
 * Routes bus messages between a transport and typed handlers. Incoming frames are looked up by
 * type and version and passed to the matching handler, or else to the unknown-message callbacks;
 * outgoing ones leave through the connected send functions. Connecting a send function announces
 * this process, and managers that receive such an announcement retransmit the cached messages of
 * the types they own, which brings a late joiner up to date.
 */
#include "ipc/MessageManager.h"

#include <unistd.h>

namespace ipc {

MessageManager::MessageManager()
{
    // The manager subscribes to announcements itself, so owned messages are replayed without any
    // work by the components.
    registerMessageCallback(this, &MessageManager::handleThreadStartedMessage, true);
}

MessageManager::~MessageManager() = default;

void MessageManager::registerSendMessageCallback(const SendFunction& sendFunction)
{
    sendMessageHandlers.connect(sendFunction);
    // Must follow the connect: the announcement leaves through the send function just added.
    requestCurrentMessages();
}

void MessageManager::requestCurrentMessages()
{
    boost::shared_ptr<ThreadStartedMessage_10> announcement = boost::make_shared<ThreadStartedMessage_10>();
    // Despite its name, the field carries the process id.
    announcement->thread_id = static_cast<int32_t>(::getpid());
    send(announcement, THROTTLE_BEHAVIOR_ENFORCE);
}

IpcResult MessageManager::invokeMessageCallbacks(int32_t type, uint32_t version, const unsigned char* data,
                                                 uint32_t length)
{
    // The version is part of the key, so a known type with another version counts as unknown.
    MessageHandlerMap::iterator found = messageHandlers.find(MessageKey(static_cast<uint32_t>(type), version));
    if (found != messageHandlers.end()) {
        // Keeps the handler alive should a subscriber register anew while it runs.
        boost::shared_ptr<MessageHandlerBase> handler = found->second;
        // A handler that returns false sends the frame on to the unknown-message callbacks as
        // well, and the caller gets the not-found result.
        if (handler->invokeMessageCallbacks(data, length))
            return IPC_RESULT_SUCCESS;
    }
    unknownMessageHandlers(static_cast<uint32_t>(type), version, data, length);
    return IPC_RESULT_MESSAGE_NOT_FOUND_ERROR;
}

void MessageManager::invokeUnknownMessageCallbacks(const unsigned char* data, uint32_t length)
{
    // Type and version are passed as 0 because the caller supplies none.
    unknownMessageHandlers(0, 0, data, length);
}

void MessageManager::handleThreadStartedMessage(boost::shared_ptr<const ThreadStartedMessage_10> /*msg*/)
{
    for (MessageOwnershipHandlerMap::value_type& owned : ownershipHandlers)
        owned.second->transmitCachedMessage();
}

IpcResult MessageManager::emitSend(uint32_t type, uint32_t version, const void* data, uint32_t length)
{
    // The result is empty when no send function is connected.
    boost::optional<IpcResult> result =
        sendMessageHandlers(type, version, static_cast<const unsigned char*>(data), length);
    return result ? *result : IPC_RESULT_UNREGISTERED_CALLBACK;
}

}  // namespace ipc
