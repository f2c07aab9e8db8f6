// Helpers shared by the operations and handlers of kq::KQCompatImpl.
#pragma once

#include <cstring>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace kq {

typedef boost::lock_guard<boost::recursive_mutex> ApiLock;

// A record to send, every byte zero before its fields are set.
template <typename T>
boost::shared_ptr<T> zeroedRecord()
{
    boost::shared_ptr<T> record = boost::make_shared<T>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(T));
    return record;
}

}  // namespace kq
