// The hash table: chained buckets for lookup, a list in insertion order for iteration.
#include <cstdint>
#include <cstring>

#include "axutil_hash.h"
#include "hash_internal.h"
#include "memory.h"

using namespace soapengine;

namespace soapengine {

// Maps byte keys to untyped pointers. An entry is linked twice: into the chain of its bucket for
// lookup, and into a list in insertion order that iteration, growth and destruction follow. Keys
// and values are stored as pointers and never copied or freed here, so key bytes must stay alive
// and unchanged while their entry exists. Iteration indexes belong to the table and are reused;
// removal adjusts the open ones, which lets a caller delete entries while iterating.
struct HashEntry {
    const void* key;
    size_t klen;
    // The full hash is kept so that grow can place entries without reading the keys, and lookups
    // can skip most byte comparisons.
    uint32_t hash;
    void* value;
    HashEntry* chain;  // next entry of the same bucket
    HashEntry* prev;   // insertion order
    HashEntry* next;
};

HashEntry* hashBegin(axutil_hash_t* ht);
HashEntry* hashNext(HashEntry* entry);
void* hashValue(HashEntry* entry);

}  // namespace soapengine

struct axutil_hash_index_t {
    axutil_hash_t* table;
    // Null when the entry was removed while the iteration stood on it.
    HashEntry* current;
    HashEntry* following;          // entry that axutil_hash_next moves to
    bool busy;                 // between axutil_hash_first and the end of the iteration
    axutil_hash_index_t* link;  // next index of the table
};

struct axutil_hash_t {
    axutil_allocator_t* allocator;
    HashEntry** buckets = nullptr;
    // Stays a power of two, 16, 32, 64 and so on, because findSlot and grow pick the bucket with a
    // bit mask.
    uint32_t bucketCount = 0;
    unsigned int count = 0;
    HashEntry* head = nullptr;
    HashEntry* tail = nullptr;
    axutil_hash_index_t* indexes = nullptr;

    explicit axutil_hash_t(axutil_allocator_t* a) : allocator(a) {}
    // Frees entries, indexes and buckets. Index pointers that callers still hold are dead
    // afterwards.
    ~axutil_hash_t() {
        for (HashEntry* e = head; e;) {
            HashEntry* next = e->next;
            AXIS2_FREE(allocator, e);
            e = next;
        }
        for (axutil_hash_index_t* i = indexes; i;) {
            axutil_hash_index_t* next = i->link;
            AXIS2_FREE(allocator, i);
            i = next;
        }
        AXIS2_FREE(allocator, buckets);
    }
};

namespace {

constexpr uint32_t kInitialBuckets = 16;
// Iterations of one table that may be open at once; a further one takes over the oldest,
// so that iterations abandoned early do not pile up.
constexpr int kMaxOpenIterations = 8;

// The terminating zero is not counted, so "id" passed as a string and the same two bytes passed
// with length 2 are one key.
size_t keyLength(const void* key, axis2_ssize_t klen) {
    return klen == AXIS2_HASH_KEY_STRING ? std::strlen(static_cast<const char*>(key)) : static_cast<size_t>(klen);
}

// Unsigned overflow wraps, which the mixing relies on. An empty key gives the start value.
uint32_t hashOf(const void* key, size_t length) {
    uint32_t h = 2166136261u;
    const auto* bytes = static_cast<const unsigned char*>(key);
    for (size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// Returns the address of the link that points to the entry, or of the null link at the chain's end
// where a new entry belongs. Callers can thus insert or unlink without knowing the predecessor.
// The address is invalid once grow replaces the bucket array.
HashEntry** findSlot(axutil_hash_t* ht, const void* key, size_t length, uint32_t hash) {
    // With 16 buckets the mask is 15, so hash 59 lands in bucket 11.
    HashEntry** slot = &ht->buckets[hash & (ht->bucketCount - 1)];
    while (*slot && !((*slot)->hash == hash && (*slot)->klen == length && std::memcmp((*slot)->key, key, length) == 0))
        slot = &(*slot)->chain;
    return slot;
}

bool grow(axutil_hash_t* ht) {
    uint32_t count = ht->bucketCount * 2;
    auto** buckets = static_cast<HashEntry**>(AXIS2_MALLOC(ht->allocator, sizeof(HashEntry*) * count));
    // The old buckets are untouched at this point, so the table keeps working with longer chains.
    if (!buckets) return false;
    std::memset(buckets, 0, sizeof(HashEntry*) * count);
    // Following the insertion list instead of the old chains allows chain to be overwritten on the
    // way. With 32 buckets hash 59 moves from bucket 11 to 59 & 31 = 27.
    for (HashEntry* e = ht->head; e; e = e->next) {
        HashEntry** bucket = &buckets[e->hash & (count - 1)];
        e->chain = *bucket;
        *bucket = e;
    }
    AXIS2_FREE(ht->allocator, ht->buckets);
    ht->buckets = buckets;
    ht->bucketCount = count;
    return true;
}

void removeEntry(axutil_hash_t* ht, HashEntry** slot) {
    HashEntry* e = *slot;
    *slot = e->chain;
    // Keeps open iterations away from the entry about to be freed. With A, B, C in the list and an
    // iteration at A, removing B moves following to C; removing A itself clears current, and the
    // next step still reaches B.
    for (axutil_hash_index_t* i = ht->indexes; i; i = i->link) {
        if (!i->busy) continue;
        if (i->current == e) i->current = nullptr;
        if (i->following == e) i->following = e->next;
    }
    (e->prev ? e->prev->next : ht->head) = e->next;
    (e->next ? e->next->prev : ht->tail) = e->prev;
    --ht->count;
    AXIS2_FREE(ht->allocator, e);
}

}  // namespace

extern "C" {

axutil_hash_t* axutil_hash_make(const axutil_env_t* env) {
    if (!env) return nullptr;
    auto* ht = construct<axutil_hash_t>(env->allocator, env->allocator);
    if (ht) {
        ht->buckets = static_cast<HashEntry**>(AXIS2_MALLOC(env->allocator, sizeof(HashEntry*) * kInitialBuckets));
        if (ht->buckets) {
            std::memset(ht->buckets, 0, sizeof(HashEntry*) * kInitialBuckets);
            ht->bucketCount = kInitialBuckets;
            return ht;
        }
    }
    // Also reached when only the buckets could not be allocated; destruct ignores a null table.
    destruct(env->allocator, ht);
    setNoMemory(env);
    return nullptr;
}

void axutil_hash_free(axutil_hash_t* ht, const axutil_env_t*) {
    if (ht) destruct(ht->allocator, ht);
}

void axutil_hash_set(axutil_hash_t* ht, const void* key, axis2_ssize_t klen, const void* val) {
    if (!ht || !key) return;
    size_t length = keyLength(key, klen);
    uint32_t hash = hashOf(key, length);
    HashEntry** slot = findSlot(ht, key, length, hash);
    // An existing entry keeps its original key pointer and its place in the order when the value
    // is replaced. A null value removes it.
    if (*slot) {
        if (val) {
            (*slot)->value = const_cast<void*>(val);
        } else {
            removeEntry(ht, slot);
        }
        return;
    }
    if (!val) return;
    // Grows when there are as many entries as buckets, so first at the 17th key. slot pointed into
    // the array that grow freed and must be looked up again; if grow fails, the old slot is still
    // good.
    if (ht->count >= ht->bucketCount && grow(ht)) slot = findSlot(ht, key, length, hash);
    auto* e = static_cast<HashEntry*>(AXIS2_MALLOC(ht->allocator, sizeof(HashEntry)));
    if (!e) return;
    *e = HashEntry{key, length, hash, const_cast<void*>(val), nullptr, ht->tail, nullptr};
    *slot = e;
    (ht->tail ? ht->tail->next : ht->head) = e;
    ht->tail = e;
    ++ht->count;
}

void* axutil_hash_get(axutil_hash_t* ht, const void* key, axis2_ssize_t klen) {
    if (!ht || !key) return nullptr;
    size_t length = keyLength(key, klen);
    HashEntry* e = *findSlot(ht, key, length, hashOf(key, length));
    return e ? e->value : nullptr;
}

axis2_bool_t axutil_hash_contains_key(axutil_hash_t* ht, const axutil_env_t*, const axis2_char_t* key) {
    // Null values are never stored, so a null result from the lookup means that the key is absent.
    return axutil_hash_get(ht, key, AXIS2_HASH_KEY_STRING) ? AXIS2_TRUE : AXIS2_FALSE;
}

unsigned int axutil_hash_count(axutil_hash_t* ht) { return ht ? ht->count : 0; }

axutil_hash_index_t* axutil_hash_first(axutil_hash_t* ht, const axutil_env_t*) {
    if (!ht || !ht->head) return nullptr;
    axutil_hash_index_t* index = ht->indexes;
    int open = 0;
    axutil_hash_index_t* oldest = nullptr;
    // Stops at an idle index, which is then reused. If none is idle, the loop ends with the full
    // count in open and the last, oldest index in oldest.
    for (axutil_hash_index_t* i = ht->indexes; i; i = i->link, ++open) {
        if (!i->busy) break;
        oldest = i;  // indexes are kept newest first
    }
    while (index && index->busy) index = index->link;
    // With eight iterations open, the ninth takes over the oldest index object. Whoever held that
    // index now shares it with the new iteration and must not go on using it.
    if (!index && open >= kMaxOpenIterations) {
        // Take over the oldest and move it to the front, so that the next takeover is another.
        axutil_hash_index_t** slot = &ht->indexes;
        while (*slot != oldest) slot = &(*slot)->link;
        *slot = oldest->link;
        oldest->link = ht->indexes;
        ht->indexes = oldest;
        index = oldest;
    }
    if (!index) {
        index = static_cast<axutil_hash_index_t*>(AXIS2_MALLOC(ht->allocator, sizeof(axutil_hash_index_t)));
        if (!index) return nullptr;
        index->link = ht->indexes;
        ht->indexes = index;
    }
    index->table = ht;
    index->busy = true;
    index->current = ht->head;
    index->following = ht->head->next;
    return index;
}

// At the end the index becomes idle and may be handed out again, so the caller must drop it after
// a null result. following was fixed one step earlier, so an entry added while the last one is
// current is not visited.
axutil_hash_index_t* axutil_hash_next(const axutil_env_t*, axutil_hash_index_t* hi) {
    if (!hi) return nullptr;
    hi->current = hi->following;
    if (!hi->current) {
        hi->busy = false;
        return nullptr;
    }
    hi->following = hi->current->next;
    return hi;
}

// Each output pointer may be null. If the current entry was removed, the outputs are null and 0.
void axutil_hash_this(axutil_hash_index_t* hi, const void** key, axis2_ssize_t* klen, void** val) {
    HashEntry* e = hi ? hi->current : nullptr;
    if (key) *key = e ? e->key : nullptr;
    if (klen) *klen = e ? static_cast<axis2_ssize_t>(e->klen) : 0;
    if (val) *val = e ? e->value : nullptr;
}

}  // extern "C"

namespace soapengine {

HashEntry* hashBegin(axutil_hash_t* ht) { return ht ? ht->head : nullptr; }
// These walks have no index that removeEntry could adjust, so the entry passed in must still be in
// the table.
HashEntry* hashNext(HashEntry* entry) { return entry ? entry->next : nullptr; }
void* hashValue(HashEntry* entry) { return entry ? entry->value : nullptr; }

}  // namespace soapengine
