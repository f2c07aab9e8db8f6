#pragma once
// The message records that the bus library itself uses, with the record conventions that
// its templates rely on:
//   - a record is a packed plain struct in namespace ipc with static type(), getVersion()
//     and duplicatesAllowed();
//   - ipc::getName<T>(boost::shared_ptr<const T>) gives the name key of a value (the
//     decimal type id unless a record specialises it);
//   - ipc::getThrottleFrequency<T>(boost::shared_ptr<const T>) gives the most sends per
//     second of one name, 0 for no limit.
//
// The generated message catalogue (messages.h) replaces this header; where it is already
// on the include path it is used instead, so that both never define a record twice.

#if __has_include("messages.h")
#include "messages.h"
#else

#include <cstdint>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/shared_ptr.hpp>

namespace ipc {

#pragma pack(push, 1)

// Announcement of a bus member that has just attached its transport; every owner of a value
// sends its value again when it receives one.
struct ThreadStartedMessage_10 {
    int32_t thread_id;  // process id of the announcing process

    static constexpr unsigned int type() { return 1000u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return true; }
};

#pragma pack(pop)

static_assert(sizeof(ThreadStartedMessage_10) == 4, "size of ThreadStartedMessage_10");

// Name key of a record value: the type id in decimal; keyed records specialise it.
// Pure; any thread may call it.
template <typename T>
inline std::string getName(const boost::shared_ptr<const T>& /*message*/)
{
    return boost::lexical_cast<std::string>(T::type());
}

// Highest number of copies under one name key that may be sent per second; 0: no limit.
// Pure; any thread may call it.
template <typename T>
inline int getThrottleFrequency(const boost::shared_ptr<const T>& /*message*/)
{
    return 0;
}

}  // namespace ipc

#endif
