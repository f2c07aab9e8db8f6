// The board access and identity layer over the board device stand-in (linked into this
// test), with keys generated here and the openssl command as the oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "test_process.h"
#include "nerilla_board.h"

extern char **environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Written to the key setting and also passed to the openssl command, so the layer and its oracle
// work with the same key.
const Bytes TRANSFER_KEY = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                            0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const Bytes KEK = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                   0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// Prints lower-case digits, so a comparison with upper-case text must convert first.
std::string hex(const Bytes &b)
{
    std::string s;
    char t[3];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

// Needs an even number of digits; a single one left at the end is ignored.
Bytes unhex(const std::string &s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

// A file that cannot be opened gives an empty result and no error, so callers compare the size or
// content.
Bytes readBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string readText(const std::string &path)
{
    Bytes b = readBytes(path);
    return std::string(b.begin(), b.end());
}

void writeBytes(const std::string &path, const void *data, size_t size)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char *>(data), std::streamsize(size));
}

void writeBytes(const std::string &path, const Bytes &b)
{
    writeBytes(path, b.data(), b.size());
}

// Runs args (argv[0] looked up on PATH) with the test's own output: its exit status, or -1.
int run(const std::vector<std::string> &args)
{
    constexpr int RUN_LIMIT_MS = 60000;  // openssl making a key takes the longest
    testsupport::ChildOptions options;
    options.inheritOut = true;
    return testsupport::run(args, RUN_LIMIT_MS, options).status;
}

// Captures what a call writes on standard error.
template <typename F>
std::string stderrOf(F body)
{
    // Text still buffered from before must leave through the real standard error, or it would be
    // captured too.
    fflush(stderr);
    char path[] = "/tmp/stderr.XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    // Redirecting descriptor 2 itself catches whatever the layer prints through stderr without any
    // help from the layer.
    dup2(fd, 2);
    body();
    // The stream has to be flushed while descriptor 2 still leads to the temporary file; otherwise
    // the text would appear after the restore and the result would lack it.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string text = readText(path);
    unlink(path);
    return text;
}

// The unwrapped key: the DER data followed by the zero padding of the last block.
Bytes padded(Bytes der)
{
    // Rounds up to whole 8-byte blocks: 21 bytes become 24, and 24 stay 24.
    der.resize((der.size() + 7) / 8 * 8);
    return der;
}

class NerillaBoard : public ::testing::Test {
protected:
    // Declared before dir, because members are built in this order and dir takes its path from it.
    testsupport::TempDir state_{"nerilla"};  // the fake device's state, removed after the test
    std::string dir = state_.path();

    void SetUp() override
    {
        setenv("FAKE_NERILLA_STATE", dir.c_str(), 1);
        unsetenv("FAKE_NERILLA_DEVICE");
        // The device path is process-wide, so one set by an earlier test is dropped here.
        board_set_device_path(nullptr);
        // All 24 info bytes are zero by default: a board without any of the capabilities that need
        // a bit set there.
        setInfo({});
        // The result is not checked, because the directories may remain from an earlier test.
        mkdir("/quorin/etc", 0755);
        mkdir("/quorin/etc/nerilla", 0755);
        writeKeys("transfer_key=" + hex(TRANSFER_KEY) + "\nkey_encryption_key=" + hex(KEK) + "\n", 0600);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Writes the full record with the given bytes set and the rest zero, so each call replaces the
    // earlier settings. board_open fetches the record, so this has to come before the open.
    void setInfo(const std::vector<std::pair<int, uint8_t>> &bytes)
    {
        uint8_t info[24] = {};
        for (auto [at, value] : bytes)
            info[at] = value;
        writeBytes(path("info"), info, sizeof info);
    }

    // The two bits that send identity_rsa_decrypt and identity_rsa_sign to the board for kind 0.
    // They also switch the device key to encrypted transfers.
    void setProtected() { setInfo({{4, 0x02}, {6, 0x01}}); }

    // The mode is set after writing, since an existing file keeps its old mode and a new one
    // depends on the umask.
    static void writeKeys(const std::string &text, mode_t mode)
    {
        writeBytes("/quorin/etc/nerilla/keys", text.data(), text.size());
        chmod("/quorin/etc/nerilla/keys", mode);
    }

    // Each line gives the low byte of a request in hex, the errno to answer and optionally how
    // many times to fail; without a count it keeps failing. An empty text clears the list.
    void fail(const std::string &lines) { writeBytes(path("fail"), lines.data(), lines.size()); }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readText(path("calls.log")));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    // Opening a board makes requests of its own, so tests on an open board compare the count
    // before and after a call.
    size_t ioctlCount() const
    {
        size_t n = 0;
        for (const auto &l : calls())
            n += l.rfind("ioctl", 0) == 0;
        return n;
    }

    // An RSA key made for the test: its DER form, and its PEM public key on disk.
    Bytes makeKey(const std::string &name, int bits = 2048)
    {
        // The private key goes out in the traditional RSA form that the device key records carry;
        // the public half lets the openssl command encrypt and verify against it.
        std::string pem = path(name + ".pem"), der = path(name + ".der");
        EXPECT_EQ(run({"openssl", "genrsa", "-out", pem, std::to_string(bits)}), 0);
        EXPECT_EQ(run({"openssl", "rsa", "-in", pem, "-outform", "DER", "-traditional", "-out", der}), 0);
        EXPECT_EQ(run({"openssl", "rsa", "-in", pem, "-pubout", "-out", path(name + ".pub")}), 0);
        return readBytes(der);
    }

    // The wrap of data, zero-padded to whole blocks, by the openssl command (RFC 3394
    // with the full counter).
    Bytes opensslWrap(Bytes data)
    {
        // The openssl wrap accepts whole 8-byte blocks only; padding with zeros here matches what
        // key_wrap does to a short last block.
        data.resize((data.size() + 7) / 8 * 8);
        writeBytes(path("wrap.in"), data);
        EXPECT_EQ(run({"openssl", "enc", "-id-aes128-wrap", "-K", hex(KEK), "-iv", "A6A6A6A6A6A6A6A6",
                       "-in", path("wrap.in"), "-out", path("wrap.out")}),
                  0);
        return readBytes(path("wrap.out"));
    }

    // With -nopad the data must be a multiple of 16 bytes, as the 48 and 1536 bytes used here are.
    Bytes opensslEcb(const Bytes &data, bool encrypt)
    {
        writeBytes(path("ecb.in"), data);
        EXPECT_EQ(run({"openssl", "enc", "-aes-128-ecb", encrypt ? "-e" : "-d", "-nopad", "-K",
                       hex(TRANSFER_KEY), "-in", path("ecb.in"), "-out", path("ecb.out")}),
                  0);
        return readBytes(path("ecb.out"));
    }

    // Stores the driver's answer to 0x4E for a selector.
    void setDeviceKey(uint32_t selector, const Bytes &data, bool protect)
    {
        // The data must fit the record's 1536 bytes.
        board_key_rec record = {};
        record.length = uint32_t(data.size());
        memcpy(record.data, data.data(), data.size());
        record.selector = selector;
        if (protect) {
            uint8_t *p = reinterpret_cast<uint8_t *>(&record);
            uint32_t n = record.length;
            // In a protected transfer the length is big-endian inside the encrypted part, unlike
            // the host-order length of a plain record.
            p[0] = uint8_t(n >> 24), p[1] = uint8_t(n >> 16), p[2] = uint8_t(n >> 8), p[3] = uint8_t(n);
            // Encryption covers the first 1536 bytes of the 1544: the length and 1532 data bytes.
            // The last 4 data bytes and the selector stay in the clear.
            Bytes head(p, p + BOARD_KEY_DATA_SIZE);
            Bytes enc = opensslEcb(head, true);
            memcpy(p, enc.data(), enc.size());
        }
        writeBytes(path("key." + std::to_string(selector)), &record, sizeof record);
    }
};

TEST_F(NerillaBoard, OpensWithTheExtendedRecordOrItsSubstitute)
{
    uint8_t info[24];
    // Every byte differs, so a field copied from the wrong offset shows up.
    for (int i = 0; i < 24; ++i)
        info[i] = uint8_t(0xA0 + i);
    writeBytes(path("info"), info, sizeof info);
    Bytes ext(32, 0x5A);
    writeBytes(path("info_ext"), ext);
    BOARD_T *b = board_open();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bytes(board_info_ext(b), board_info_ext(b) + 32), ext);
    board_close(b);
    // Pins the full sequence: the info record, the extended record, one value request with 5, then
    // the close.
    EXPECT_EQ(calls(), (std::vector<std::string>{"open /dev/nerilla0", "ioctl 0xC0186B38", "ioctl 0xC0206B8C",
                                                 "ioctl 0x40046B00 5", "close"}));

    // With the extended request refused, the substitute takes bytes 0 to 3 from info[4] and bytes
    // 16 to 19 from info[16], and leaves the rest zero.
    fail("8c 22\n");
    b = board_open();
    ASSERT_NE(b, nullptr);
    Bytes expected(32, 0);
    memcpy(&expected[0], info + 4, 4);
    memcpy(&expected[16], info + 16, 4);
    EXPECT_EQ(Bytes(board_info_ext(b), board_info_ext(b) + 32), expected);
    EXPECT_EQ(Bytes(board_info(b), board_info(b) + 24), Bytes(info, info + 24));
    board_close(b);
}

TEST_F(NerillaBoard, RefusedOpens)
{
    fail("00 5\n");
    EXPECT_EQ(board_open(), nullptr);
    fail("38 5\n");
    EXPECT_EQ(board_open(), nullptr);
    // The refused info request comes after the device was opened, so the descriptor has to be
    // closed on that way out.
    EXPECT_EQ(calls().back(), "close");
    // Clears the failures so that the next refusal can come only from the path.
    fail("");
    setenv("FAKE_NERILLA_DEVICE", "/dev/other", 1);
    EXPECT_EQ(board_open(), nullptr);  // the default path is no device now
    board_set_device_path("/dev/other");
    EXPECT_STREQ(board_device_path(), "/dev/other");
    BOARD_T *b = board_open();
    EXPECT_NE(b, nullptr);
    board_close(b);
}

// Every row with a capability is refused with -22 and no driver call on a board that
// lacks it (or, for the rows refused when a bit is set, that has it).
TEST_F(NerillaBoard, EveryCapabilityRowRefusesWithoutItsBit)
{
    for (int row = 0; row < BOARD_ROW_COUNT; ++row) {
        const board_request_row &r = board_request_rows[row];
        if (r.cap_kind == BOARD_CAP_NONE)
            continue;
        // The context is built by hand and no device is opened, so the log shows only what the row
        // itself would send.
        BOARD_T b = {};
        b.descriptor = -1;
        // These rows are refused when their bit is set, so every bit is set for them.
        if (r.cap_negate) {
            memset(b.info, 0xFF, sizeof b.info);
            memset(b.info_ext, 0xFF, sizeof b.info_ext);
        }
        // Larger than the biggest record declared, the device key's 1544 bytes.
        uint8_t record[2048] = {};
        size_t before = ioctlCount();
        EXPECT_EQ(board_request(&b, row, record), -22) << r.name;
        EXPECT_EQ(ioctlCount(), before) << r.name;
    }
    // And the hand-written ones keep to it.
    BOARD_T b = {};
    b.descriptor = -1;
    board_address_rec address = {};
    board_rsa_rec rsa = {};
    EXPECT_EQ(board_sm_address(&b, &address), -22);
    EXPECT_EQ(board_rsa_decrypt(&b, &rsa), -22);
    EXPECT_EQ(board_value_5e(&b, 1), -22);
    // Even with this bit present, 12 for request 54 and a count of 0 for request 53 give the same
    // -22.
    b.info[4] = 0x02;
    EXPECT_EQ(board_value_54(&b, 12), -22);
    EXPECT_EQ(board_counted_53(&b, &rsa, 0), -22);
    // No board was opened in this test, so the count for the whole test must be zero.
    EXPECT_EQ(ioctlCount(), 0u);
}

TEST_F(NerillaBoard, AddressAnswersRetriesAndChecksum)
{
    setInfo({{19, 0x20}});  // security-manager address known
    BOARD_T *b = board_open();
    ASSERT_NE(b, nullptr);
    // A first word of all ones is the driver's way of saying that no address is set; the request
    // succeeds, yet the layer must answer -19.
    uint32_t none[4] = {0xFFFFFFFFu, 0, 0, 0};
    writeBytes(path("sm_address"), none, sizeof none);
    writeBytes(path("sm_address.0"), none, sizeof none);
    board_address_rec address = {};
    EXPECT_EQ(board_sm_address(b, &address), -19);
    EXPECT_EQ(board_sm_address_sel(b, &address, 0), -19);
    EXPECT_EQ(board_sm_address_sel(b, &address, 1), -22);  // no second address
    uint8_t unsealed[20] = {};
    EXPECT_EQ(board_unsealed_80(b, unsealed), -22);

    uint8_t record[16] = {};
    writeBytes(path("req_48"), record, sizeof record);
    // Request 48 fails with errno 4 three times and then works; request 82 fails with it every
    // time.
    fail("48 4 3\n82 4\n");
    size_t before = ioctlCount();
    EXPECT_EQ(board_retry_48(b, record), 0);
    // Three failures and the success make four calls.
    EXPECT_EQ(ioctlCount() - before, 4u);
    before = ioctlCount();
    EXPECT_EQ(board_retry_82(b, record), -4);
    // The retry gives up after ten calls and passes on the last error.
    EXPECT_EQ(ioctlCount() - before, 10u);

    uint8_t sum[32];
    // The values wrap within a byte: i = 29 gives 261, stored as 5.
    for (int i = 0; i < 32; ++i)
        sum[i] = uint8_t(i * 9);
    writeBytes(path("req_50"), sum, sizeof sum);
    EXPECT_EQ(board_checksummed(b, sum), 0);
    Bytes sent = readBytes(path("written_50"));
    uint8_t expected = 0;
    // Adds the first 31 bytes modulo 256: 9 * 465 = 4185, which leaves 89. Byte 31 started as 23,
    // so the check fails if the layer does not replace it.
    for (int i = 0; i < 31; ++i)
        expected = uint8_t(expected + i * 9);
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_EQ(sent[31], expected);
    board_close(b);
}

TEST_F(NerillaBoard, TransferCipherAndItsKeySetting)
{
    // Three whole AES blocks; the length of 20 tried later is not a multiple of 16 and is refused.
    Bytes plain(48);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 3);
    Bytes out(48);
    ASSERT_EQ(board_encipher(plain.data(), out.data(), out.size()), 0);
    EXPECT_EQ(out, opensslEcb(plain, true));
    ASSERT_EQ(board_decipher(out.data(), out.data(), out.size()), 0);  // in place
    EXPECT_EQ(out, plain);
    EXPECT_EQ(board_encipher(plain.data(), out.data(), 20), -1);

    // In order: readable by the group, readable by others, too few digits, a digit that is not
    // hex, and a file that lacks the name asked for.
    struct Case {
        std::string text;
        mode_t mode;
    } refused[] = {
        {"transfer_key=" + hex(TRANSFER_KEY) + "\n", 0640},
        {"transfer_key=" + hex(TRANSFER_KEY) + "\n", 0604},
        {"transfer_key=0011\n", 0600},
        {"transfer_key=" + hex(TRANSFER_KEY).replace(0, 1, "g") + "\n", 0600},
        {"key_encryption_key=" + hex(KEK) + "\n", 0600},
    };
    for (const Case &c : refused) {
        // The setting changes between calls in one process and each change takes effect, so the
        // key must be read anew for every call.
        writeKeys(c.text, c.mode);
        std::string err = stderrOf([&] { EXPECT_EQ(board_encipher(plain.data(), out.data(), 16), -1); });
        EXPECT_EQ(err, "board: no usable transfer_key in /quorin/etc/nerilla/keys\n") << c.text;
    }
    unlink("/quorin/etc/nerilla/keys");
    EXPECT_EQ(board_decipher(plain.data(), out.data(), 16), -1);
}

TEST_F(NerillaBoard, KeyWrapVectorsAndCounterModes)
{
    struct Vector {
        const char *kek, *data, *wrapped;
    } vectors[] = {
        // RFC 3394 4.1
        {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
         "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
    };
    // Checks the wrap against the published result and then its inverse against the input, so an
    // error made equally in both directions is still caught.
    for (const Vector &v : vectors) {
        Bytes kek = unhex(v.kek), data = unhex(v.data);
        int n = 0;
        uint8_t *w = key_wrap(kek.data(), data.data(), int(data.size()), &n);
        ASSERT_NE(w, nullptr);
        std::string got = hex(Bytes(w, w + n));
        for (auto &c : got)
            c = char(toupper(c));
        EXPECT_EQ(got, v.wrapped);
        uint8_t *u = key_unwrap(kek.data(), w, n, &n);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(Bytes(u, u + n), data);
        free(w);
        free(u);
    }
    // Up to 42 blocks the two counter modes agree with the full one of openssl; from
    // 43 blocks (t above 255) only the full mode does.
    for (size_t blocks : {42u, 43u}) {
        // 42 blocks end at t = 252, while 43 reach 258. This needs the 8-bit mode still in force:
        // once a test in the same process has switched to the full counter, 43 blocks would unwrap
        // here too.
        Bytes data(blocks * 8);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i ^ 0x5C);
        Bytes oracle = opensslWrap(data);
        int n = 0;
        uint8_t *u = key_unwrap(KEK.data(), oracle.data(), int(oracle.size()), &n);
        if (blocks == 42) {
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(Bytes(u, u + n), data);
            uint8_t *w = key_wrap(KEK.data(), data.data(), int(data.size()), &n);
            EXPECT_EQ(Bytes(w, w + n), oracle);
            free(w);
        } else {
            // From t = 256 the short counter loses the carry, so the integrity check fails.
            EXPECT_EQ(u, nullptr);
        }
        free(u);
    }
    std::string err = stderrOf([] {
        uint8_t eight[8] = {};
        EXPECT_EQ(key_unwrap(KEK.data(), eight, 8, nullptr), nullptr);
    });
    // The message carries a source line number after the colon, so only the parts around it are
    // compared.
    EXPECT_NE(err.find("src/lib/common/key_wrapper:"), std::string::npos);
    EXPECT_NE(err.find("  Input size 8 is too small\n"), std::string::npos);
}

TEST_F(NerillaBoard, DeviceKeysPlainAndWrapped)
{
    // A 1024-bit key takes about 600 bytes in DER, well over the 344 bytes of 43 blocks, so the
    // two counter modes give different wraps.
    Bytes der = makeKey("device", 1024);
    setDeviceKey(1, der, false);
    BOARD_T *b = board_open();
    ASSERT_NE(b, nullptr);
    board_key_rec record;
    ASSERT_EQ(board_device_key(b, &record, 1), 0);
    EXPECT_EQ(Bytes(record.data, record.data + record.length), der);

    // Wrapped with the 8-bit counter mode (the layer's own wrap before any fallback).
    int n = 0;
    uint8_t *w = key_wrap(KEK.data(), der.data(), int(der.size()), &n);
    setDeviceKey(2, Bytes(w, w + n), false);
    free(w);
    ASSERT_EQ(board_device_key(b, &record, 2), 0);
    // An unwrapped key keeps its zero padding and the record's length counts it, unlike the plain
    // key above.
    EXPECT_EQ(Bytes(record.data, record.data + record.length), padded(der));

    // Wrapped with the full counter (more than 42 blocks): the second unwrap succeeds,
    // and the mode stays full.
    setDeviceKey(3, opensslWrap(der), false);
    ASSERT_EQ(board_device_key(b, &record, 3), 0);
    EXPECT_EQ(Bytes(record.data, record.data + record.length), padded(der));
    w = key_wrap(KEK.data(), der.data(), int(der.size()), &n);
    // Shows the lasting effect: after the fallback, key_wrap itself produces the full-counter
    // form.
    EXPECT_EQ(Bytes(w, w + n), opensslWrap(der));
    free(w);

    // Garbage, a missing key, a length of -1, no key-encryption key.
    setDeviceKey(4, Bytes(64, 0x33), false);
    EXPECT_EQ(board_device_key(b, &record, 4), -1);
    // With no key.5 file the request itself fails, and the driver's error is passed on instead of
    // a plain -1.
    EXPECT_EQ(board_device_key(b, &record, 5), -ENODATA);
    board_key_rec none = {};
    none.length = 0xFFFFFFFFu;
    writeBytes(path("key.6"), &none, sizeof none);
    EXPECT_EQ(board_device_key(b, &record, 6), -1);
    writeKeys("transfer_key=" + hex(TRANSFER_KEY) + "\n", 0600);
    // The text on standard error tells this -1, a missing key, from the -1 of a failed unwrap.
    std::string err = stderrOf([&] { EXPECT_EQ(board_device_key(b, &record, 2), -1); });
    EXPECT_EQ(err, "board: no usable key_encryption_key in /quorin/etc/nerilla/keys\n");

    // Stored without protected transfers: the record as it is.
    memset(&record, 0, sizeof record);
    record.length = uint32_t(der.size());
    memcpy(record.data, der.data(), der.size());
    EXPECT_EQ(board_store_device_key(b, &record, 7), 0);
    Bytes sent = readBytes(path("written_4d"));
    EXPECT_EQ(sent, Bytes(reinterpret_cast<uint8_t *>(&record), reinterpret_cast<uint8_t *>(&record) + 1544));
    board_close(b);
}

TEST_F(NerillaBoard, DeviceKeysWithProtectedTransfers)
{
    // Set before board_open, which reads the info record once for the context.
    setProtected();
    Bytes der = makeKey("device", 1024);
    setDeviceKey(1, der, true);
    BOARD_T *b = board_open();
    ASSERT_NE(b, nullptr);
    board_key_rec record;
    size_t before = ioctlCount();
    // Selector 0 is refused for this board before any request is made.
    EXPECT_EQ(board_device_key(b, &record, 0), -22);
    EXPECT_EQ(ioctlCount(), before);
    ASSERT_EQ(board_device_key(b, &record, 1), 0);
    EXPECT_EQ(Bytes(record.data, record.data + record.length), der);

    EXPECT_EQ(board_store_device_key(b, &record, 1), 0);
    // Protected transfers store through request 56, where the plain case used 4d.
    Bytes sent = readBytes(path("written_56"));
    ASSERT_EQ(sent.size(), 1544u);
    // Decrypting with the openssl command shows that the length went out big-endian and that the
    // data follows it directly.
    Bytes head = opensslEcb(Bytes(sent.begin(), sent.begin() + 1536), false);
    EXPECT_EQ(head[0] << 24 | head[1] << 16 | head[2] << 8 | head[3], int(der.size()));
    EXPECT_EQ(Bytes(head.begin() + 4, head.begin() + 4 + 64), Bytes(der.begin(), der.begin() + 64));
    unlink("/quorin/etc/nerilla/keys");
    before = ioctlCount();
    EXPECT_EQ(board_store_device_key(b, &record, 1), -1);  // fails closed, the driver not asked
    EXPECT_EQ(ioctlCount(), before);
    board_close(b);
}

TEST_F(NerillaBoard, SecurityManagerEndpoint)
{
    char buffer[32];
    // A missing buffer or a size of zero leaves no room even for the terminator.
    EXPECT_EQ(board_sm_endpoint(nullptr, 10), nullptr);
    EXPECT_EQ(board_sm_endpoint(buffer, 0), nullptr);
    // Without a board or an address setting the built-in endpoint is used; once the setting exists
    // it takes over, with its line break removed.
    unsetenv("FAKE_NERILLA_STATE");  // no device
    EXPECT_STREQ(board_sm_endpoint(buffer, sizeof buffer), "127.0.0.1:11730");
    writeBytes("/quorin/etc/nerilla/sm_address", "10.20.30.40\n", 12);
    EXPECT_STREQ(board_sm_endpoint(buffer, sizeof buffer), "10.20.30.40:11730");
    // A size of 8 leaves room for seven characters and the terminator, so the text is cut, not
    // refused.
    EXPECT_STREQ(board_sm_endpoint(buffer, 8), "10.20.3");
    setenv("FAKE_NERILLA_STATE", dir.c_str(), 1);

    setInfo({{19, 0x20}});
    // On a little-endian host the lowest byte of the word is the first octet in memory.
    uint32_t first[4] = {0x0100A8C0u, 0, 0, 0};  // 192.168.0.1 in network order
    writeBytes(path("sm_address"), first, sizeof first);
    EXPECT_STREQ(board_sm_endpoint(buffer, sizeof buffer), "192.168.0.1:11730");
    // Bit 0x80 of info[6] makes the second address available; it is preferred over the first and
    // goes with a different port.
    setInfo({{19, 0x20}, {6, 0x80}});
    uint32_t second[4] = {0x0200000Au, 0, 0, 0};  // 10.0.0.2
    writeBytes(path("sm_address.1"), second, sizeof second);
    EXPECT_STREQ(board_sm_endpoint(buffer, sizeof buffer), "10.0.0.2:43750");
    // When the request for the second address fails, the result comes from the setting file and
    // not from the first address.
    fail("7e 5\n");
    EXPECT_STREQ(board_sm_endpoint(buffer, sizeof buffer), "10.20.30.40:11730");
}

TEST_F(NerillaBoard, SerialAndProductName)
{
    uint8_t serial[32] = {};
    // Twenty characters, so the cut after 16 is visible.
    memcpy(serial, "ABCDEFGHIJKLMNOPQRST", 20);
    writeBytes(path("serial"), serial, sizeof serial);
    IDENTITY_T *id = identity_open_board();
    ASSERT_NE(id, nullptr);
    char *text = identity_serial(id);
    EXPECT_STREQ(text, "ABCDEFGHIJKLMNOP");
    free(text);
    // A serial that starts with FF counts as absent.
    serial[0] = 0xFF;
    writeBytes(path("serial"), serial, sizeof serial);
    EXPECT_EQ(identity_serial(id), nullptr);
    fail("4f 5\n");
    uint8_t record[32];
    memset(record, 'x', sizeof record);
    EXPECT_EQ(board_serial(identity_board(id), record), -5);
    // The record was filled with 'x', so a zero here shows that the buffer is cleared even when
    // the request fails.
    EXPECT_EQ(record[15], 0);
    identity_close(id);

    mkdir("/quorin/etc/oem", 0755);
    // An empty file and an empty first line both fall back to the built-in name. Otherwise the
    // first line counts, without its line end, and it need not be one of the known names.
    struct {
        const char *content;  // none: no file
        const char *name;
    } cases[] = {{nullptr, "QVS1300"},        {"", "QVS1300"},          {"\nLMX480\n", "QVS1300"},
                 {"RVX-M4\nmore\n", "RVX-M4"}, {"ReelHaven\r\n", "ReelHaven"}, {"Custom", "Custom"}};
    for (const auto &c : cases) {
        unlink("/quorin/etc/oem/product_name");
        if (c.content)
            writeBytes("/quorin/etc/oem/product_name", c.content, strlen(c.content));
        // A new identity for each case, since the product name is cached in it.
        id = identity_open_board();
        ASSERT_NE(id, nullptr);
        char *name = identity_product_name(id);
        EXPECT_STREQ(name, c.name);
        free(name);
        identity_close(id);
    }
}

TEST_F(NerillaBoard, SoftwareRsaAgainstTheOpensslCommand)
{
    Bytes der = makeKey("device");
    // The info record is all zero, so the capability bits are missing and both operations run in
    // the crypto library with this key.
    setDeviceKey(0, der, false);
    IDENTITY_T *id = identity_open_board();
    ASSERT_NE(id, nullptr);

    std::string message = "the show starts at eight";
    writeBytes(path("msg"), message.data(), message.size());
    ASSERT_EQ(run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", path("device.pub"), "-pkeyopt",
                   "rsa_padding_mode:oaep", "-in", path("msg"), "-out", path("msg.enc")}),
              0);
    Bytes enc = readBytes(path("msg.enc"));
    uint8_t *out = nullptr;
    int n = 0;
    ASSERT_EQ(identity_rsa_decrypt(id, enc.data(), int(enc.size()), &out, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(n)), message);
    free(out);

    ASSERT_EQ(identity_rsa_sign(id, reinterpret_cast<const uint8_t *>(message.data()), int(message.size()), &out, &n),
              0);
    // A 2048-bit modulus gives a 256-byte signature whatever the message length.
    EXPECT_EQ(n, 256);
    writeBytes(path("sig"), out, size_t(n));
    free(out);
    // Recovering the signed content instead of only verifying it shows that the message was padded
    // as it is, with no digest around it.
    ASSERT_EQ(run({"openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", path("device.pub"), "-pkeyopt",
                   "rsa_padding_mode:pkcs1", "-in", path("sig"), "-out", path("recovered")}),
              0);
    EXPECT_EQ(readText(path("recovered")), message);

    Bytes garbage(256, 0x42);
    testing::internal::CaptureStdout();
    EXPECT_EQ(identity_rsa_decrypt(id, garbage.data(), int(garbage.size()), &out, &n), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Err: ", 0), 0u);
    unlink(path("key.0").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(identity_rsa_sign(id, garbage.data(), 10, &out, &n), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to extract key");
    identity_close(id);
}

TEST_F(NerillaBoard, BoardRsaPaths)
{
    setProtected();
    board_rsa_rec answer = {};
    answer.length = 5;
    memcpy(answer.data, "plain", 5);
    writeBytes(path("req_51"), &answer, sizeof answer);
    answer.length = 256;
    memset(answer.data, 0x77, 256);
    writeBytes(path("req_52"), &answer, sizeof answer);
    IDENTITY_T *id = identity_open_board();
    ASSERT_NE(id, nullptr);

    Bytes input(400, 0x11);
    uint8_t *out = nullptr;
    int n = 0;
    ASSERT_EQ(identity_rsa_decrypt(id, input.data(), int(input.size()), &out, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(n)), "plain");
    free(out);
    Bytes sent = readBytes(path("written_51"));
    // The record starts with its length, low byte first: the 400 input bytes were cut to 300.
    EXPECT_EQ(sent[0] | sent[1] << 8, 300);

    // The longest input that still gets padding, with the minimum of eight FF bytes.
    ASSERT_EQ(identity_rsa_sign(id, input.data(), 245, &out, &n), 0);
    EXPECT_EQ(n, 256);
    free(out);
    sent = readBytes(path("written_52"));
    EXPECT_EQ(sent[0] | sent[1] << 8, 256);
    // The data starts after the 4-byte length, so index k of the block is at sent[4 + k]: the
    // separator at index 10 is sent[14] and the message starts at sent[15].
    EXPECT_EQ(sent[4], 0x00);
    EXPECT_EQ(sent[5], 0x01);
    EXPECT_EQ(Bytes(sent.begin() + 6, sent.begin() + 14), Bytes(8, 0xFF));
    EXPECT_EQ(sent[4 + 10], 0x00);
    EXPECT_EQ(Bytes(sent.begin() + 15, sent.begin() + 260), Bytes(245, 0x11));

    // 246 bytes would leave room for only seven FF bytes, one fewer than the padding needs.
    EXPECT_EQ(identity_rsa_sign(id, input.data(), 246, &out, &n), -1);
    ASSERT_EQ(identity_rsa_sign(id, input.data(), 300, &out, &n), 0);  // the first 256 bytes
    free(out);
    sent = readBytes(path("written_52"));
    EXPECT_EQ(Bytes(sent.begin() + 4, sent.begin() + 260), Bytes(256, 0x11));
    identity_close(id);
}

TEST_F(NerillaBoard, IdentityLibraryKinds)
{
    EXPECT_EQ(identity_open(4), nullptr);
    EXPECT_EQ(identity_open(2), nullptr);  // no library
    mkdir("/quorin/bin", 0755);
    // Only the library for kind 3 is put in place, so kind 2 must still fail; this catches a
    // mix-up of the two paths.
    ASSERT_EQ(run({"cp", QRNLIB_TEST_BLOCK, "/quorin/bin/libqrnlib-mt.x86.so"}), 0);
    EXPECT_EQ(identity_open(2), nullptr);
    IDENTITY_T *id = identity_open(3);
    ASSERT_NE(id, nullptr);
    const uint8_t *block = identity_block(id);
    EXPECT_EQ(block[0], 1);
    // The last byte, 250, shows that the block was copied to its full 40960 bytes.
    EXPECT_EQ(block[40959], uint8_t(40959 * 7 + 1));
    EXPECT_EQ(identity_board(id), nullptr);
    EXPECT_EQ(identity_serial(id), nullptr);
    char buffer[64];
    EXPECT_EQ(identity_read_serial_block(id, buffer), -1);
    identity_close(id);
    // A library without the symbol.
    ASSERT_EQ(run({"cp", "/lib/x86_64-linux-gnu/libdl.so.2", "/quorin/bin/libqrnlib.x86.so"}), 0);
    // This library loads but has no qrnlib_get_pointer, so the failure comes from the symbol
    // lookup and not from the load.
    EXPECT_EQ(identity_open(2), nullptr);
}

}  // namespace
