// Walking a hash table inside the runtime without allocating (usable on free paths and
// with early exits): for (HashEntry* e = hashBegin(ht); e; e = hashNext(e)) hashValue(e).
#pragma once

#include "axutil_hash.h"

namespace soapengine {

struct HashEntry;

HashEntry* hashBegin(axutil_hash_t* ht);
HashEntry* hashNext(HashEntry* entry);
void* hashValue(HashEntry* entry);

}  // namespace soapengine
