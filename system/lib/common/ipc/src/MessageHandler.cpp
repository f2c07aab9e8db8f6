/*
 * Keeps the duplicate suppression choice that a message handler is constructed with.
 */
#include "ipc/MessageHandler.h"

namespace ipc {

MessageHandlerBase::MessageHandlerBase(bool enforce) : enforceDuplicateSupression(enforce) {}

MessageHandlerBase::~MessageHandlerBase() = default;

}  // namespace ipc
