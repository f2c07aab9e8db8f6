#pragma once
// Typed handler of one record kind (type id, version) in a message manager: turns received
// bytes into a record, drops a value that merely repeats the last one under its name key when
// asked to, and calls every subscriber with the record.
//
// The repeat cache holds at most kMaxCachedKeys name keys: a new key beyond that evicts the
// key seen longest ago, whose next value is then delivered like a first one. Any bus member
// can send records with ever new keys; the bound keeps them from growing the program.
//
// Threads: invokeMessageCallbacks runs on the manager's thread (its event loop, or the
// component's thread before the loop runs); the cache is not locked. Connecting to and
// disconnecting from getHandlers() is safe against a running dispatch.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/unordered_map.hpp>

#include "ipc/CatalogueRecords.h"
#include "ipc/RecycledBlock.h"

namespace ipc {

class MessageHandlerBase {
public:
    explicit MessageHandlerBase(bool enforceDuplicateSupression);
    virtual ~MessageHandlerBase();

    // Takes one received payload. True when the handler took it (also when it dropped it as a
    // repeat).
    virtual bool invokeMessageCallbacks(const unsigned char* data, uint32_t length) = 0;

protected:
    bool enforceDuplicateSupression;  // drops repeated values; fixed at construction
};

template <typename MSG_TYPE>
class MessageHandler : public MessageHandlerBase {
public:
    typedef boost::shared_ptr<const MSG_TYPE> MessagePtr;
    typedef boost::signals2::signal<void(MessagePtr)> HandlerSignal;
    typedef std::list<std::string> CacheAge;  // name keys, the one seen longest ago first
    struct CachedMessage {
        MessagePtr message;            // the last value taken under the key
        typename CacheAge::iterator age;  // the key's place in cacheAge
    };
    typedef boost::unordered_map<std::string, CachedMessage> CachedMessageMap;

    static constexpr std::size_t kMaxCachedKeys = 65536;

    explicit MessageHandler(bool enforceDuplicateSupression)
        : MessageHandlerBase(enforceDuplicateSupression),
          allocator(boost::make_shared<RecycledBlock>())
    {
    }

    // The subscribers, for connecting. The reference lives as long as the handler.
    HandlerSignal& getHandlers() { return handlers; }

    // Builds a record from the first min(length, sizeof(MSG_TYPE)) bytes, the rest zero;
    // when suppression applies and those bytes equal the last value cached under the
    // record's name key, returns at once; otherwise caches the record (when suppression
    // applies) and calls the subscribers in subscription order, all with the same record.
    // Subscribers' exceptions pass through. Always true.
    //
    // The record is written once, without zeroing it first. The block of a record that
    // nobody refers to any more (dropped as a repeat, or released by every subscriber and
    // every weak reference) is the next record's storage, so that a steady stream of frames
    // allocates nothing; a record somebody still refers to is never rewritten.
    bool invokeMessageCallbacks(const unsigned char* data, uint32_t length) override
    {
        const std::size_t n = std::min<std::size_t>(length, sizeof(MSG_TYPE));
        boost::shared_ptr<MSG_TYPE> record = boost::allocate_shared_noinit<MSG_TYPE>(allocator);
        unsigned char* bytes = reinterpret_cast<unsigned char*>(record.get());
        if (n > 0)
            std::memcpy(bytes, data, n);
        if (n < sizeof(MSG_TYPE))
            std::memset(bytes + n, 0, sizeof(MSG_TYPE) - n);
        MessagePtr message = record;

        if (enforceDuplicateSupression && !MSG_TYPE::duplicatesAllowed() &&
            !admit(message, getName<MSG_TYPE>(message), n))
            return true;

        record.reset();
        handlers(message);
        return true;
    }

    // The repeat cache's step of invokeMessageCallbacks for a record that the caller made from
    // a payload of n bytes and whose name key it has built: false when suppression applies
    // and the first n bytes of message equal the last value cached under key (the record is a
    // repeat and changes nothing); otherwise caches message under key when suppression
    // applies, and true. The caller then hands message to the subscribers.
    bool admit(const MessagePtr& message, std::string key, std::size_t n = sizeof(MSG_TYPE))
    {
        if (!enforceDuplicateSupression || MSG_TYPE::duplicatesAllowed())
            return true;
        typename CachedMessageMap::iterator cached = cachedMessages.find(key);
        if (cached != cachedMessages.end()) {
            CachedMessage& entry = cached->second;
            cacheAge.splice(cacheAge.end(), cacheAge, entry.age);
            if (n == 0 || std::memcmp(static_cast<const void*>(entry.message.get()),
                                      static_cast<const void*>(message.get()), n) == 0)
                return false;
            entry.message = message;
            return true;
        }
        if (cachedMessages.size() >= kMaxCachedKeys) {
            cachedMessages.erase(cacheAge.front());
            cacheAge.pop_front();
        }
        cacheAge.push_back(key);
        cachedMessages.emplace(std::move(key), CachedMessage{message, std::prev(cacheAge.end())});
        return true;
    }

    // The number of name keys whose last value is cached (at most kMaxCachedKeys).
    std::size_t cachedKeyCount() const { return cachedMessages.size(); }

private:
    HandlerSignal handlers;           // the subscribers
    RecycledBlockAllocator<MSG_TYPE> allocator;  // one block kept for the next record
    CachedMessageMap cachedMessages;  // last value per name key, when suppressing repeats
    CacheAge cacheAge;                // the cached keys, by when they were last seen
};

}  // namespace ipc
