// Writes a small old secure log for the demonstration: a record file and a payload file
// with a power-on, a key delivery message ingested and a link opened, made with the old
// files' own write operations.
//
//   oldlog_demo RECORD_FILE PAYLOAD_FILE
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "oldlog.h"

namespace {

bool append(RECORD_DB_T *records, PAYLOAD_DB_T *payloads, uint32_t code, const char *text, int32_t when)
{
    RECORD_DB_ENTRY_T entry{};
    entry.timestamp = when;
    entry.code = code;
    uuid_parse("11111111-2222-4333-8444-555555555555", entry.composition);
    uuid_parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", entry.kdm);
    if (text) {
        PAYLOAD_CHUNK_T *chunk = payload_db_put(payloads, PAYLOAD_KIND_TEXT, text, uint32_t(std::strlen(text)));
        if (!chunk)
            return false;
        entry.payload = chunk->data - RECORD_DB_BLOCK;
        std::free(chunk);
    }
    return record_db_append(records, &entry) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: oldlog_demo RECORD_FILE PAYLOAD_FILE\n");
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fprintf(stderr, "usage: oldlog_demo RECORD_FILE PAYLOAD_FILE\n");
        return 2;
    }
    RECORD_DB_T *records = record_db_create(argv[1]);
    PAYLOAD_DB_T *payloads = payload_db_create(argv[2]);
    if (!records || !payloads) {
        std::fprintf(stderr, "oldlog_demo: cannot create the old files\n");
        return 1;
    }
    const int32_t now = int32_t(std::time(nullptr));
    const bool ok = append(records, payloads, 100, "on", now - 300) && append(records, payloads, 2000, nullptr, now - 200) &&
                    append(records, payloads, 10300, "link opened to device number:projector-1", now - 100);
    record_db_close(records);
    payload_db_close(payloads);
    return ok ? 0 : 1;
}
