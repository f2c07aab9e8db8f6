// Pieces shared by the two record models: field access by offset and the UUID text form.
#ifndef JOURNAL_RECORD_MODEL_H
#define JOURNAL_RECORD_MODEL_H

#include <uuid/uuid.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ldb {

// Numbers and UUID texts are formatted into this many bytes with the terminator.
constexpr size_t NUMBER_TEXT = 64;

// The field at offset inside a record structure.
template <typename T>
const T &fieldAt(const void *record, size_t offset)
{
    return *reinterpret_cast<const T *>(static_cast<const char *>(record) + offset);
}
template <typename T>
T &fieldAt(void *record, size_t offset)
{
    return *reinterpret_cast<T *>(static_cast<char *>(record) + offset);
}

// "urn:uuid:" and the lower-case text of a binary UUID, into NUMBER_TEXT bytes.
inline void uuidText(const uint8_t *uuid, char *out)
{
    char text[37];
    uuid_unparse_lower(uuid, text);
    std::snprintf(out, NUMBER_TEXT, "urn:uuid:%s", text);
}

inline bool isNilUuid(const uint8_t *uuid) { return uuid_is_null(uuid) != 0; }

}  // namespace ldb

#endif
