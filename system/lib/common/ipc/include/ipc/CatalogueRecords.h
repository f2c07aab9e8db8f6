#pragma once
// The message records that the bus library's templates work with. They come from the
// generated message catalogue (messages.h, target `messages`, linked by `ipc`):
//   - a record is a packed plain struct in namespace ipc with static type(), getVersion()
//     and duplicatesAllowed();
//   - ipc::getName<T>(boost::shared_ptr<const T>) gives the name key of a value (the
//     decimal type id unless a record specialises it);
//   - ipc::getThrottleFrequency<T>(boost::shared_ptr<const T>) gives the most sends per
//     second of one name, 0 for no limit.
#include "messages.h"
