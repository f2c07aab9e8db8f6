// Builders, parsers and cursor readers of the synchronisation protocol's messages.
#include "smpte_codec.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The part of the key that is the same for each kind. smpte_make_key adds the kind byte and three
// zero bytes, and Writer and Reader both get their keys from it, so a change here alters what is
// sent and what is accepted together.
constexpr uint8_t kKeyPrefix[12] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x02, 0x07, 0x02, 0x02};

// Value lengths of the fixed kinds (-1: depends on texts or items).
const smpte_kind_info kKinds[] = {
    {SMPTE_ANNOUNCE_REQUEST, "ANNOUNCE request", -1},
    {SMPTE_ANNOUNCE_RESPONSE, "ANNOUNCE response", -1},
    {SMPTE_NEW_LEASE_REQUEST, "NEW_LEASE request", 8},
    {SMPTE_NEW_LEASE_RESPONSE, "NEW_LEASE response", -1},
    {SMPTE_GET_STATUS_REQUEST, "GET_STATUS request", 4},
    {SMPTE_GET_STATUS_RESPONSE, "GET_STATUS response", -1},
    {SMPTE_SET_LOCATION_REQUEST, "SET_LOCATION request", -1},
    {SMPTE_SET_LOCATION_RESPONSE, "SET_LOCATION response", -1},
    {SMPTE_OUTPUT_MODE_REQUEST, "OUTPUT_MODE request", 5},
    {SMPTE_OUTPUT_MODE_RESPONSE, "OUTPUT_MODE response", -1},
    {SMPTE_UPDATE_TIMELINE_REQUEST, "UPDATE_TIMELINE request", -1},
    {SMPTE_UPDATE_TIMELINE_RESPONSE, "UPDATE_TIMELINE response", -1},
    {SMPTE_TERMINATE_LEASE_REQUEST, "TERMINATE_LEASE request", 4},
    {SMPTE_TERMINATE_LEASE_RESPONSE, "TERMINATE_LEASE response", -1},
};

// Folds n big-endian bytes into one number, most significant first: 00 01 2C gives 300. n may be
// at most 8, since further bytes would push the first ones out of the result.
uint64_t getBig(const uint8_t *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Writes one message; any field that does not fit fails the whole message.
class Writer {
public:
    // Writes the header with a length of zero, then the identifier; finish() fills in the length
    // once the size is known. A null buffer gets capacity 0, so the first write fails and nothing
    // is stored through the pointer.
    Writer(uint8_t *buf, size_t cap, smpte_kind kind, uint32_t id) : buf_(buf), cap_(buf ? cap : 0)
    {
        uint8_t key[SMPTE_KEY_LENGTH];
        smpte_make_key(kind, key);
        bytes(key, sizeof(key));
        const uint8_t length[4] = {SMPTE_LONG_FORM, 0, 0, 0};
        bytes(length, sizeof(length));
        big(id, 4);
    }
    void bytes(const void *p, size_t n)
    {
        // pos_ never passes cap_, so the subtraction cannot wrap. After one field fails, all later
        // ones are refused too, which lets builders write their fields without checks and ask
        // finish() once.
        if (!ok_ || cap_ - pos_ < n) {
            ok_ = false;
            return;
        }
        memcpy(buf_ + pos_, p, n);
        pos_ += n;
    }
    // Writes the low n bytes of v, most significant first: 300 in 3 bytes becomes 00 01 2C. n may
    // be at most 8, the size of out; higher bytes of v that do not fit in n are dropped.
    void big(uint64_t v, size_t n)
    {
        uint8_t out[8];
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
        bytes(out, n);
    }
    // No length goes in front, so this has to be the last field of a message. A null text is
    // written as a single zero byte.
    void trailingText(const char *text) { bytes(text ? text : "", strlen(text ? text : "") + 1); }
    void countedText(const char *text)
    {
        if (text == nullptr)
            text = "";
        // The count includes the zero byte: "test" gives 83 00 00 05 and five bytes. A text too
        // long for three length bytes also makes the whole value too long, so finish() refuses the
        // message.
        size_t n = strlen(text) + 1;
        big(SMPTE_LONG_FORM, 1);
        big(n, 3);
        bytes(text, n);
    }
    // A response's tail: the code and its counted text.
    void result(uint8_t code, const char *text)
    {
        big(code, 1);
        countedText(text);
    }
    // Patches the three length bytes left at zero by the constructor and returns the size of the
    // whole message. A request holding just its identifier ends at pos_ 24, so value is 4 and the
    // bytes become 00 00 04.
    int finish()
    {
        size_t value = pos_ - SMPTE_HEADER_LENGTH;
        // ok_ must be part of this test: after a failed write pos_ can be below the header length,
        // and value has then wrapped. On failure the buffer may already hold the first fields of
        // the message.
        if (!ok_ || value > 0xFFFFFF)
            return -1;
        buf_[17] = static_cast<uint8_t>(value >> 16);
        buf_[18] = static_cast<uint8_t>(value >> 8);
        buf_[19] = static_cast<uint8_t>(value);
        return static_cast<int>(pos_);
    }

private:
    uint8_t *buf_;
    size_t cap_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Reads one received message: its header first, then fields by cursor.
class Reader {
public:
    // strict: refuse a declared value longer than the data.
    Reader(const uint8_t *data, size_t len, smpte_kind kind, bool strict)
    {
        uint8_t key[SMPTE_KEY_LENGTH];
        smpte_make_key(kind, key);
        // The length is tested before the key and byte 16 are read. Each early return leaves ok_
        // false, so the reads that follow fail by themselves and parsers need no separate header
        // check.
        if (data == nullptr || len < SMPTE_HEADER_LENGTH || memcmp(data, key, sizeof(key)) != 0 ||
            data[16] != SMPTE_LONG_FORM)
            return;
        value_ = static_cast<size_t>(getBig(data + 17, 3));
        size_t present = len - SMPTE_HEADER_LENGTH;
        if (strict && value_ > present)
            return;
        cursor_ = data + SMPTE_HEADER_LENGTH;
        // Fields are read from the smaller of the declared and the received size. With 50 bytes
        // declared and 30 present, a strict reader has already refused the message, while a
        // lenient one reads within 30.
        left_ = value_ < present ? value_ : present;
        ok_ = true;
    }
    bool ok() const { return ok_; }
    // Stores to v only on success, and n may be at most 8, the size of raw. A failed read clears
    // ok_, so later reads fail as well.
    bool big(uint64_t *v, size_t n)
    {
        uint8_t raw[8];
        if (!ok_ || smpte_take_bytes(&cursor_, &left_, raw, n) != 0)
            return ok_ = false;
        *v = getBig(raw, n);
        return true;
    }
    // n bytes, copied to out when it is given.
    bool skip(size_t n, uint8_t *out)
    {
        if (!ok_ || smpte_take_bytes(&cursor_, &left_, out, n) != 0)
            return ok_ = false;
        return true;
    }
    bool u32(uint32_t *v)
    {
        uint64_t x = 0;
        if (!big(&x, 4))
            return false;
        *v = static_cast<uint32_t>(x);
        return true;
    }
    // A trailing text: the rest of the value up to its zero byte.
    bool trailingText(char **out)
    {
        if (!ok_)
            return false;
        // The search for the zero byte stops at the end of the data, so a text without one is
        // accepted and ends there. The cursor stays where it is, which makes this the last read of
        // a message.
        size_t n = strnlen(reinterpret_cast<const char *>(cursor_), left_);
        if (n > SMPTE_TEXT_MAX)
            return ok_ = false;
        return copy(cursor_, n, out);
    }
    // A counted text copied out as a new text.
    bool countedText(char **out)
    {
        uint64_t form = 0, n = 0;
        // n includes the zero byte, hence the limit of SMPTE_TEXT_MAX + 1: 4096 characters and
        // their terminator pass. Checking n against left_ keeps the steps below inside the data.
        if (!big(&form, 1) || form != SMPTE_LONG_FORM || !big(&n, 3) || n > left_ || n > SMPTE_TEXT_MAX + 1)
            return ok_ = false;
        // The text ends at its first zero byte, but the cursor moves over all n bytes, so the next
        // field is found even when the zero comes early. A count of 5 holding "ab", a zero and two
        // more bytes yields "ab" and moves 5.
        size_t text = strnlen(reinterpret_cast<const char *>(cursor_), static_cast<size_t>(n));
        bool copied = copy(cursor_, text, out);
        cursor_ += n;
        left_ -= n;
        return copied;
    }
    bool codeAndText(uint8_t *code, char *text, size_t room)
    {
        char scratch[SMPTE_TEXT_MAX + 1];
        // With no place for the text it goes to scratch, so the field is still checked and the
        // cursor still moves past it. The size of scratch then sets the longest text accepted.
        if (text == nullptr) {
            text = scratch;
            room = sizeof(scratch);
        }
        if (!ok_ || smpte_take_code_and_text(&cursor_, &left_, code, text, room) != 0)
            return ok_ = false;
        return true;
    }
    // Built from the declared length, not from the bytes received. For a lenient reader it can
    // exceed the size of the data, so it must not serve as a count of readable bytes.
    int result() const { return ok_ ? static_cast<int>(SMPTE_HEADER_LENGTH + value_) : -1; }

private:
    // Makes a zero-terminated copy that belongs to the caller once stored in out. With a null out
    // the copy is freed at once, and the read still counts as done.
    bool copy(const uint8_t *from, size_t n, char **out)
    {
        char *text = static_cast<char *>(malloc(n + 1));
        if (text == nullptr)
            return ok_ = false;
        memcpy(text, from, n);
        text[n] = '\0';
        if (out != nullptr)
            *out = text;
        else
            free(text);
        return true;
    }

    const uint8_t *cursor_ = nullptr;
    size_t left_ = 0;
    size_t value_ = 0;
    bool ok_ = false;
};

// A response's identifier must be the one asked for.
bool expect(Reader &r, uint32_t expected)
{
    // A wrong identifier returns false but leaves the reader's ok_ set, so callers have to test
    // this result and not r.ok().
    uint32_t id = 0;
    return r.u32(&id) && id == expected;
}

// Turns a fully read response into the parser's return value: code 0 gives the message length,
// code 10 gives -10.
int responseResult(Reader &r, uint8_t code)
{
    if (!r.ok())
        return -1;
    return code != 0 ? -static_cast<int>(code) : r.result();
}

// The common shape of the responses that carry only a code and its text.
int parseResult(const uint8_t *data, size_t len, smpte_kind kind, uint32_t id, char *text,
                size_t room, bool strict = false)
{
    Reader r(data, len, kind, strict);
    uint8_t code = 0;
    // The order follows the layout: identifier, code, text. The text is stored before the code is
    // judged, so the caller also has it when the peer answered with an error code.
    if (!expect(r, id) || !r.codeAndText(&code, text, room))
        return -1;
    return responseResult(r, code);
}

// Counterpart of parseResult. A null text becomes a counted text of one zero byte, so the shortest
// such response has a value of 4 + 1 + 4 + 1 = 10 bytes and is 30 bytes long.
int buildResult(uint8_t *buf, size_t cap, smpte_kind kind, uint32_t id, uint8_t code, const char *text)
{
    Writer w(buf, cap, kind, id);
    w.result(code, text);
    return w.finish();
}

// Requests that carry only their identifier.
int parseBare(const uint8_t *data, size_t len, smpte_kind kind, uint32_t *id)
{
    // Lenient reading: the four identifier bytes must be present, but a larger declared value is
    // accepted and anything after the identifier is ignored.
    Reader r(data, len, kind, false);
    uint32_t v = 0;
    if (!r.u32(&v))
        return -1;
    if (id != nullptr)
        *id = v;
    return r.result();
}

}  // namespace

// Scans by the kind field, so the order of the table does not matter. The result points into a
// static table and must not be freed.
const smpte_kind_info *smpte_kind_lookup(uint8_t kind)
{
    for (const auto &k : kKinds) {
        if (k.kind == kind)
            return &k;
    }
    return nullptr;
}

void smpte_make_key(smpte_kind kind, uint8_t *key)
{
    memcpy(key, kKeyPrefix, sizeof(kKeyPrefix));
    key[12] = kind;
    key[13] = key[14] = key[15] = 0;
}

// Either takes all count bytes or changes nothing, so a caller may still use the cursor after a
// failure. A null out passes over the bytes without copying them.
int smpte_take_bytes(const uint8_t **cursor, size_t *left, void *out, size_t count)
{
    if (*left < count)
        return -1;
    if (out != nullptr)
        memcpy(out, *cursor, count);
    *cursor += count;
    *left -= count;
    return 0;
}

// The data needs no zero byte of its own, since one is added after the copy. On failure neither
// out nor the cursor is touched.
int smpte_take_text(const uint8_t **cursor, size_t *left, char *out, size_t count)
{
    if (smpte_take_bytes(cursor, left, out, count) != 0)
        return -1;
    out[count] = '\0';
    return 0;
}

int smpte_take_code_and_text(const uint8_t **cursor, size_t *left, uint8_t *code, char *text,
                             size_t room)
{
    // Holds the code, the form byte and the three length bytes. They are copied without moving the
    // cursor, so a refusal further down leaves cursor, left, code and text as they were.
    uint8_t head[5];
    if (*left < sizeof(head))
        return -1;
    memcpy(head, *cursor, sizeof(head));
    size_t n = static_cast<size_t>(getBig(head + 2, 3));
    // The counted length includes the text's zero byte; it must fit the data and the room.
    if (head[1] != SMPTE_LONG_FORM || n > *left - sizeof(head) || room == 0 || n > room)
        return -1;
    *code = head[0];
    *cursor += sizeof(head);
    *left -= sizeof(head);
    memcpy(text, *cursor, n);
    // If the text is shorter than the room, a zero is added after it: n 5 in room 10 sets text[5].
    // If it fills the room, its last byte is overwritten: n 5 in room 5 sets text[4]. A room of 0
    // was refused above, so room - 1 cannot wrap.
    text[n < room ? n : room - 1] = '\0';
    *cursor += n;
    *left -= n;
    return 0;
}

// ---- builders ----

int smpte_build_announce_request(uint8_t *buf, size_t cap, uint32_t id, const char *description)
{
    Writer w(buf, cap, SMPTE_ANNOUNCE_REQUEST, id);
    // The current time goes out as eight bytes of whole seconds, widened through a signed type so
    // that a negative time keeps its sign.
    w.big(static_cast<uint64_t>(static_cast<int64_t>(time(nullptr))), 8);
    w.trailingText(description);
    return w.finish();
}

int smpte_build_announce_response(uint8_t *buf, size_t cap, uint32_t id, const char *description)
{
    return smpte_build_announce_response_at(buf, cap, id, description, time(nullptr));
}

int smpte_build_announce_response_at(uint8_t *buf, size_t cap, uint32_t id, const char *description,
                                     time_t now)
{
    // The fields are identifier, time, counted description, then code 0 with an empty text.
    // smpte_parse_announce_response reads them in this order, so both have to change together.
    Writer w(buf, cap, SMPTE_ANNOUNCE_RESPONSE, id);
    w.big(static_cast<uint64_t>(static_cast<int64_t>(now)), 8);
    w.countedText(description);
    w.result(0, nullptr);
    return w.finish();
}

int smpte_build_new_lease_request(uint8_t *buf, size_t cap, uint32_t id, uint32_t seconds)
{
    Writer w(buf, cap, SMPTE_NEW_LEASE_REQUEST, id);
    w.big(seconds, 4);
    return w.finish();
}

int smpte_build_new_lease_response(uint8_t *buf, size_t cap, uint32_t id)
{
    // The code is fixed at 0: this builder can only accept a lease.
    return buildResult(buf, cap, SMPTE_NEW_LEASE_RESPONSE, id, 0, nullptr);
}

int smpte_build_get_status_request(uint8_t *buf, size_t cap, uint32_t id)
{
    // The constructor already writes all this message holds, so finish() follows at once and the
    // result is 24 bytes.
    return Writer(buf, cap, SMPTE_GET_STATUS_REQUEST, id).finish();
}

int smpte_build_get_status_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t status, const char *text)
{
    return buildResult(buf, cap, SMPTE_GET_STATUS_RESPONSE, id, status, text);
}

int smpte_build_set_location_request(uint8_t *buf, size_t cap, uint32_t id, uint32_t playout,
                                     const char *location)
{
    Writer w(buf, cap, SMPTE_SET_LOCATION_REQUEST, id);
    w.big(playout, 4);
    w.trailingText(location);
    return w.finish();
}

int smpte_build_set_location_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t code, const char *text)
{
    return buildResult(buf, cap, SMPTE_SET_LOCATION_RESPONSE, id, code, text);
}

int smpte_build_output_mode_request(uint8_t *buf, size_t cap, uint32_t id, uint8_t mode)
{
    Writer w(buf, cap, SMPTE_OUTPUT_MODE_REQUEST, id);
    w.big(mode, 1);
    return w.finish();
}

int smpte_build_output_mode_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t code, const char *text)
{
    return buildResult(buf, cap, SMPTE_OUTPUT_MODE_RESPONSE, id, code, text);
}

int smpte_build_update_timeline_request(uint8_t *buf, size_t cap, uint32_t id, uint32_t playout,
                                        uint64_t position, int32_t numerator, int32_t denominator,
                                        const uint8_t *extension)
{
    Writer w(buf, cap, SMPTE_UPDATE_TIMELINE_REQUEST, id);
    w.big(playout, 4);
    w.big(position, 8);
    // The 32-bit numbers travel as 8 bytes with their sign extended: -1 is sent as eight FF bytes,
    // and the parser gets -1 back from the low four.
    w.big(static_cast<uint64_t>(static_cast<int64_t>(numerator)), 8);
    w.big(static_cast<uint64_t>(static_cast<int64_t>(denominator)), 8);
    // Number of items that follow. Without an extension the value is 36 bytes and the message 56;
    // the one item adds 4 + 1 + 3 + 16 = 24, giving 80.
    w.big(extension != nullptr ? 1 : 0, 4);
    if (extension != nullptr) {
        w.big(0, 4);  // item kind
        w.big(SMPTE_LONG_FORM, 1);
        w.big(SMPTE_EXTENSION_LENGTH, 3);
        w.bytes(extension, SMPTE_EXTENSION_LENGTH);
    }
    return w.finish();
}

int smpte_build_update_timeline_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t code, const char *text)
{
    return buildResult(buf, cap, SMPTE_UPDATE_TIMELINE_RESPONSE, id, code, text);
}

int smpte_build_terminate_lease_request(uint8_t *buf, size_t cap, uint32_t id)
{
    return Writer(buf, cap, SMPTE_TERMINATE_LEASE_REQUEST, id).finish();
}

int smpte_build_terminate_lease_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t code, const char *text)
{
    return buildResult(buf, cap, SMPTE_TERMINATE_LEASE_RESPONSE, id, code, text);
}

// ---- request parsers ----

int smpte_parse_announce_request(const uint8_t *data, size_t len, uint32_t *id, int32_t *time,
                                 char **description)
{
    Reader r(data, len, SMPTE_ANNOUNCE_REQUEST, true);
    uint32_t v = 0;
    uint64_t t = 0;
    // The description is read last because it allocates: no later read can fail and leave a copy
    // without an owner. A field added to this message has to be read before it.
    if (!r.u32(&v) || !r.big(&t, 8) || !r.trailingText(description))
        return -1;
    *id = v;
    *time = static_cast<int32_t>(static_cast<uint32_t>(t));
    return r.result();
}

int smpte_parse_new_lease_request(const uint8_t *data, size_t len, uint32_t *id, uint32_t *seconds)
{
    Reader r(data, len, SMPTE_NEW_LEASE_REQUEST, true);
    uint32_t v = 0, s = 0;
    if (!r.u32(&v) || !r.u32(&s))
        return -1;
    *id = v;
    *seconds = s;
    return r.result();
}

int smpte_parse_get_status_request(const uint8_t *data, size_t len, uint32_t *id)
{
    return parseBare(data, len, SMPTE_GET_STATUS_REQUEST, id);
}

int smpte_parse_set_location_request(const uint8_t *data, size_t len, uint32_t *id,
                                     uint32_t *playout, char **location)
{
    // Lenient: if less data arrived than declared, the location ends where the data ends. As
    // above, the text that allocates is read last.
    Reader r(data, len, SMPTE_SET_LOCATION_REQUEST, false);
    uint32_t v = 0, p = 0;
    if (!r.u32(&v) || !r.u32(&p) || !r.trailingText(location))
        return -1;
    *id = v;
    *playout = p;
    return r.result();
}

int smpte_parse_output_mode_request(const uint8_t *data, size_t len, uint32_t *id, uint8_t *mode)
{
    Reader r(data, len, SMPTE_OUTPUT_MODE_REQUEST, false);
    uint32_t v = 0;
    uint64_t m = 0;
    if (!r.u32(&v) || !r.big(&m, 1))
        return -1;
    *id = v;
    *mode = static_cast<uint8_t>(m);
    return r.result();
}

int smpte_parse_update_timeline_request(const uint8_t *data, size_t len, uint32_t *id,
                                        uint32_t *playout, uint64_t *position, int32_t *numerator,
                                        int32_t *denominator, uint8_t *extension)
{
    Reader r(data, len, SMPTE_UPDATE_TIMELINE_REQUEST, false);
    uint32_t v = 0, p = 0, count = 0;
    uint64_t pos = 0, num = 0, den = 0;
    if (!r.u32(&v) || !r.u32(&p) || !r.big(&pos, 8) || !r.big(&num, 8) || !r.big(&den, 8) || !r.u32(&count))
        return -1;
    // Cleared first, so the caller finds zeros when no item matches. A later item can still fail
    // the parse, so the contents count only when the result is not -1.
    if (extension != nullptr)
        memset(extension, 0, SMPTE_EXTENSION_LENGTH);
    // count comes from the message, but each item needs at least 8 bytes of data, so a large count
    // ends at the first item that is not there.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t kind = 0;
        uint64_t form = 0, n = 0;
        if (!r.u32(&kind) || !r.big(&form, 1) || form != SMPTE_LONG_FORM || !r.big(&n, 3))
            return -1;
        // The last 16-byte item of kind 0 is the one handed out; others are passed over.
        bool wanted = kind == 0 && n == SMPTE_EXTENSION_LENGTH && extension != nullptr;
        if (!r.skip(static_cast<size_t>(n), wanted ? extension : nullptr))
            return -1;
    }
    *id = v;
    *playout = p;
    *position = pos;
    *numerator = static_cast<int32_t>(static_cast<uint32_t>(num));
    *denominator = static_cast<int32_t>(static_cast<uint32_t>(den));
    return r.result();
}

int smpte_parse_terminate_lease_request(const uint8_t *data, size_t len, uint32_t *id)
{
    return parseBare(data, len, SMPTE_TERMINATE_LEASE_REQUEST, id);
}

// ---- response parsers ----

int smpte_parse_announce_response(const uint8_t *data, size_t len, uint32_t id, int32_t *time,
                                  char **description)
{
    Reader r(data, len, SMPTE_ANNOUNCE_RESPONSE, true);
    uint64_t t = 0;
    char *desc = nullptr;
    uint8_t code = 0;
    // desc starts as null, so one free() serves each failure, whether it comes before the
    // description was copied or after it.
    if (!expect(r, id) || !r.big(&t, 8) || !r.countedText(&desc) || !r.codeAndText(&code, nullptr, 0)) {
        free(desc);
        return -1;
    }
    if (time != nullptr)
        *time = static_cast<int32_t>(static_cast<uint32_t>(t));
    // The description is handed over before the code is judged. A call that returns a negated code
    // such as -10 has therefore still given the caller a text to free.
    if (description != nullptr)
        *description = desc;
    else
        free(desc);
    return responseResult(r, code);
}

int smpte_parse_new_lease_response(const uint8_t *data, size_t len, uint32_t id)
{
    // Strict, and the response text is checked but dropped.
    return parseResult(data, len, SMPTE_NEW_LEASE_RESPONSE, id, nullptr, 0, true);
}

int smpte_parse_get_status_response(const uint8_t *data, size_t len, uint32_t id, char *text, size_t room)
{
    // Lenient by parseResult's default: the declared value may be longer than the data, but the
    // identifier, code and whole text must be there. The text must also fit room, or the parse
    // fails.
    return parseResult(data, len, SMPTE_GET_STATUS_RESPONSE, id, text, room);
}

int smpte_parse_set_location_response(const uint8_t *data, size_t len, uint32_t id, char *text, size_t room)
{
    return parseResult(data, len, SMPTE_SET_LOCATION_RESPONSE, id, text, room);
}

int smpte_parse_output_mode_response(const uint8_t *data, size_t len, uint32_t id, char *text, size_t room)
{
    return parseResult(data, len, SMPTE_OUTPUT_MODE_RESPONSE, id, text, room);
}

int smpte_parse_update_timeline_response(const uint8_t *data, size_t len, uint32_t id, char *text, size_t room)
{
    return parseResult(data, len, SMPTE_UPDATE_TIMELINE_RESPONSE, id, text, room);
}

int smpte_parse_terminate_lease_response(const uint8_t *data, size_t len, uint32_t id, char *text, size_t room)
{
    return parseResult(data, len, SMPTE_TERMINATE_LEASE_RESPONSE, id, text, room);
}
