// Transport-stream splitter.
#include "TsSplitter/tss.h"

#include "dcinema-toolkit/checked_alloc.h"
#include "dcinema-toolkit/log.h"

#include <cstdlib>
#include <cstring>

namespace {

// Packet size whose sync bytes follow at q, or 0; q has TSS_SEARCH_MIN bytes.
uint32_t confirm(const uint8_t *q)
{
    if (q[188] == TSS_SYNC_BYTE && q[376] == TSS_SYNC_BYTE)
        return 188;
    if (q[204] == TSS_SYNC_BYTE && q[408] == TSS_SYNC_BYTE)
        return 204;
    if (q[208] == TSS_SYNC_BYTE && q[416] == TSS_SYNC_BYTE)
        return 208;
    return 0;
}

void consume(TSS_T *t, uint32_t n)
{
    t->read_pointer += n;
    t->available -= n;
    t->stream_offset += n;
}

// Copies one whole packet when its PID passes and it is not scrambled.
uint32_t keep(const TSS_T *t, const uint8_t *packet, uint8_t *destination)
{
    unsigned pid = unsigned(packet[1] & 0x1F) << 8 | packet[2];
    if (!(t->pid_table[pid] & TSS_PID_PASS) || (packet[3] & 0xC0) != 0)
        return 0;
    memcpy(destination, packet, t->packet_size);
    return t->packet_size;
}

// Searches the next packet start; false when none is confirmed (the input is then
// spent apart from the last bytes, which stay unconsumed).
bool search(TSS_T *t)
{
    t->packet_size = 0;
    const uint32_t n = t->available;
    if (n < TSS_SEARCH_MIN)
        return false;
    uint32_t k = 0;
    for (; k + TSS_SEARCH_MIN <= n; ++k) {
        const uint8_t *q = t->read_pointer + k;
        if (*q == TSS_SYNC_BYTE && (t->packet_size = confirm(q)) != 0)
            break;
    }
    if (t->packet_size == 0)
        k = n - (TSS_SEARCH_MIN - 1);
    if (k == 0) {
        t->sync_loss_reported = 0;
    } else {
        if (!t->sync_loss_reported) {
            v_printf(V_WARNING, "TS sync byte loss at offset %llu.\n",
                     static_cast<unsigned long long>(t->stream_offset));
            t->sync_loss_reported = 1;
        }
        ++t->resynchronisations;
        v_printf(V_DEBUG, "Skipped %u bytes of garbage.\n", k);
    }
    consume(t, k);
    return t->packet_size != 0;
}

// Completes a packet cut by the end of the previous input. False while it is still
// incomplete (the input is then spent).
bool complete_tail(TSS_T *t, uint8_t *destination, uint32_t size, uint32_t &written)
{
    uint32_t missing = t->packet_size - t->tail_length;
    uint32_t take = t->available < missing ? t->available : missing;
    memcpy(t->tail + t->tail_length, t->read_pointer, take);
    t->tail_length += take;
    consume(t, take);
    if (t->tail_length < t->packet_size)
        return false;
    t->tail_length = 0;
    if (size >= t->packet_size)
        written += keep(t, t->tail, destination);
    return true;
}

}  // namespace

extern "C" TSS_T *tss_create(void)
{
    return static_cast<TSS_T *>(checked_calloc(1, sizeof(TSS_T), "tss_create"));
}

extern "C" void tss_delete(TSS_T *tss)
{
    free(tss);
}

extern "C" void tss_reset(TSS_T *tss)
{
    tss->packet_size = 0;
    tss->available = 0;
    tss->tail_length = 0;
    for (uint8_t &entry : tss->pid_table)
        entry &= uint8_t(~TSS_PID_MARK);
}

extern "C" void tss_select_none(TSS_T *tss)
{
    memset(tss->pid_table, 0, sizeof tss->pid_table);
}

extern "C" void tss_select_pid(TSS_T *tss, unsigned pid)
{
    if (pid < TSS_PID_COUNT)
        tss->pid_table[pid] |= TSS_PID_PASS;
}

extern "C" uint32_t tss_filter(TSS_T *t, uint8_t *destination, uint32_t size)
{
    uint32_t written = 0;
    if (t->tail_length != 0 && !complete_tail(t, destination, size, written)) {
        t->available = 0;
        return written;
    }
    for (;;) {
        const uint32_t room = size - written;
        if (t->packet_size != 0 && t->available > 0 && *t->read_pointer == TSS_SYNC_BYTE) {
            if (t->available < t->packet_size) {
                // In step but cut by the end of the input: keep it for the next call.
                memcpy(t->tail, t->read_pointer, t->available);
                t->tail_length = t->available;
                consume(t, t->available);
                break;
            }
            if (room < t->packet_size)
                break;
            written += keep(t, t->read_pointer, destination + written);
            consume(t, t->packet_size);
            continue;
        }
        if (t->available < TSS_PACKET_SIZE || room < TSS_PACKET_SIZE)
            break;
        if (!search(t))
            break;
    }
    t->available = 0;
    return written;
}
