// The main-storage configuration file and the hidden password form.
#include "nas/main_storage.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <sys/stat.h>

#include "dcinema-toolkit/base64.h"
#include "dcinema-toolkit/xml_parser.h"
#include "nas_settings.h"

namespace {

// Kept when the file has no Interface element; main_storage_load writes it first and then
// overwrites it.
constexpr const char *DEFAULT_INTERFACE = "eth1";
// Room for 255 password bytes and a zero; longer clear text is cut when hidden. The same size
// bounds the Base64 decoding.
constexpr size_t HIDE_WORK_SIZE = 256;

// Copies at most size - 1 bytes of text into a zero-filled field.
void copy_field(char *field, size_t size, const char *text)
{
    // Zeroing the whole field first matters: strncpy adds no terminator when it fills its limit,
    // so the last byte stays zero from here. A null text leaves the field empty.
    memset(field, 0, size);
    if (text)
        strncpy(field, text, size - 1);
}

// Owns a parsed tree.
struct Tree {
    xml_parser_node *root;
    explicit Tree(xml_parser_node *node) : root(node) {}
    // Runs on every return path of load and save, so their early returns need no cleanup of the
    // tree. Copying is deleted because two owners would delete the same root twice.
    ~Tree() { xml_parser_node_delete(root); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
};

// Rotates the chain of bytes at start, start + 2, ... (below n) by 3 bits: left when
// hiding, right when clearing. Reads from the bytes as they were.
void rotate_chain(const unsigned char *in, unsigned char *out, size_t n, size_t start, bool left)
{
    // Without this check n - 1 - start would wrap around for an empty text, or for one byte with
    // start 1.
    if (start >= n)
        return;
    // Highest index below n with the parity of start: for n = 5 it is 4 when start is 0, and 3
    // when start is 1.
    size_t last = start + (n - 1 - start) / 2 * 2;
    for (size_t i = start; i <= last; i += 2) {
        if (left) {
            // The chain is a ring: the last byte takes its low bits from the first. For "abc" (61
            // 62 63 hex), byte 0 becomes 08 | 03 = 0b, byte 2 becomes 1b, and byte 1, alone in its
            // chain, feeds itself and becomes 13.
            size_t next = i == last ? start : i + 2;
            out[i] = static_cast<unsigned char>((in[i] << 3) | (in[next] >> 5));
        } else {
            // Undoes the left step by taking the 3 bits back from the previous byte: 0b with 1b
            // before it in the ring gives 60 | 01 = 61 hex.
            size_t prev = i == start ? last : i - 2;
            out[i] = static_cast<unsigned char>(((in[prev] & 0x07) << 5) | (in[i] >> 3));
        }
    }
}

} // namespace

// Zeroed memory makes both directory pointers null and every text empty, so main_storage_free
// accepts a storage that is only partly filled.
extern "C" main_storage_t *main_storage_new(void)
{
    return static_cast<main_storage_t *>(calloc(1, sizeof(main_storage_t)));
}

extern "C" int main_storage_free(main_storage_t *storage)
{
    if (!storage)
        return 0;
    free(storage->main_directory);
    free(storage->opt_directory);
    free(storage);
    return 0;
}

// The caller owns the result and releases it with main_storage_free. Only the hidden password is
// filled; the clear one stays empty until main_storage_clear_password runs.
extern "C" main_storage_t *main_storage_load(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return nullptr;
    Tree tree(xml_parser_deserialize_from_file(path));
    if (!tree.root || !tree.root->name || strcmp(tree.root->name, "MainStorage") != 0)
        return nullptr;
    const char *type = xml_parser_get_value(tree.root, "Type");
    int32_t type_code;
    // The type is matched without regard to case, so "nas" is accepted, while the root name must
    // match exactly.
    if (type && strcasecmp(type, "NAS") == 0)
        type_code = MAIN_STORAGE_TYPE_NAS;
    else if (type && strcasecmp(type, "RAID") == 0)
        type_code = MAIN_STORAGE_TYPE_RAID;
    else
        return nullptr;
    // Both directories are required, and they are checked before the allocation so that a refusal
    // has nothing to free.
    const char *main_dir = xml_parser_get_value(tree.root, "MainDirectory");
    const char *opt_dir = xml_parser_get_value(tree.root, "OptDirectory");
    if (!main_dir || !opt_dir)
        return nullptr;

    main_storage_t *storage = main_storage_new();
    if (!storage)
        return nullptr;
    storage->type = type_code;
    // Defaults go in first; an element found below replaces them.
    copy_field(storage->interface, sizeof storage->interface, DEFAULT_INTERFACE);
    copy_field(storage->ip, sizeof storage->ip, nas::load_settings().default_address.c_str());
    if (const char *v = xml_parser_get_value(tree.root, "Interface"))
        copy_field(storage->interface, sizeof storage->interface, v);
    if (const char *v = xml_parser_get_value(tree.root, "IP"))
        copy_field(storage->ip, sizeof storage->ip, v);
    // These are separate heap copies owned by the storage. If just one strdup fails,
    // main_storage_free still releases the other.
    storage->main_directory = strdup(main_dir);
    storage->opt_directory = strdup(opt_dir);
    if (!storage->main_directory || !storage->opt_directory) {
        main_storage_free(storage);
        return nullptr;
    }
    // Password, Port and Protocol are optional and stay empty when absent.
    if (const char *v = xml_parser_get_value(tree.root, "Password"))
        copy_field(storage->password_hidden, sizeof storage->password_hidden, v);
    if (const char *v = xml_parser_get_value(tree.root, "Port"))
        copy_field(storage->port, sizeof storage->port, v);
    if (const char *v = xml_parser_get_value(tree.root, "Protocol"))
        copy_field(storage->protocol, sizeof storage->protocol, v);
    return storage;
}

// Writes the hidden password only, so after changing the clear one call main_storage_hide_password
// before saving.
extern "C" int main_storage_save(const main_storage_t *storage, const char *path)
{
    if (!storage || !path)
        return -1;
    Tree tree(xml_parser_node_create(nullptr, "MainStorage", nullptr));
    if (!tree.root)
        return -1;
    const char *type = storage->type == MAIN_STORAGE_TYPE_NAS    ? "NAS"
                       : storage->type == MAIN_STORAGE_TYPE_RAID ? "RAID"
                                                                 : "Unknown";
    const char *children[][2] = {
        {"Type", type},
        {"Interface", storage->interface},
        {"IP", storage->ip},
        {"MainDirectory", storage->main_directory ? storage->main_directory : ""},
        {"OptDirectory", storage->opt_directory ? storage->opt_directory : ""},
        {"Password", storage->password_hidden},
    };
    // A node that cannot be created ends the save before the file is written.
    for (const auto &child : children)
        if (!xml_parser_node_create(tree.root, child[0], child[1]))
            return -1;
    return xml_parser_serialize_to_file(tree.root, path) > 0 ? 0 : -1;
}

// The output must hold NAS_PASSWORD_SIZE bytes, since all of them are cleared. "abc" rotates to 0b
// 13 1b hex and comes out as "CxMb". A null clear text is treated as empty.
extern "C" int nas_password_hide(const char *clear, char *output)
{
    if (!output)
        return 0;
    memset(output, 0, NAS_PASSWORD_SIZE);
    unsigned char work[HIDE_WORK_SIZE] = {0};
    if (clear)
        strncpy(reinterpret_cast<char *>(work), clear, HIDE_WORK_SIZE - 1);
    // The length is taken before rotating, because a rotated byte may be zero and would end a
    // later strlen early.
    size_t n = strlen(reinterpret_cast<char *>(work));
    unsigned char rotated[HIDE_WORK_SIZE] = {0};
    // Starts 0 and 1 cover the even and odd positions, so together they fill every byte once.
    rotate_chain(work, rotated, n, 0, true);
    rotate_chain(work, rotated, n, 1, true);
    char *text = base64_encode_alloc(rotated, n);
    if (text) {
        strncpy(output, text, NAS_PASSWORD_SIZE - 1);
        free(text);
    }
    return 0;
}

// Reverses nas_password_hide: "CxMb" gives "abc". The return value is 0 even when decoding fails,
// so callers can only see an empty output.
extern "C" int nas_password_clear(const char *hidden, char *output)
{
    if (!output)
        return 0;
    memset(output, 0, NAS_PASSWORD_SIZE);
    unsigned char decoded[HIDE_WORK_SIZE] = {0};
    size_t n = 0;
    // A text that is not Base64 clears to an empty password, which then fails at the NAS.
    if (!hidden || base64_decode_n(decoded, &n, hidden, sizeof decoded) != 0)
        return 0;
    unsigned char cleared[HIDE_WORK_SIZE] = {0};
    rotate_chain(decoded, cleared, n, 0, false);
    rotate_chain(decoded, cleared, n, 1, false);
    // Stops at the first zero byte and copies at most NAS_PASSWORD_SIZE - 1, which leaves the
    // final zero from the memset as terminator.
    memcpy(output, cleared, strnlen(reinterpret_cast<char *>(cleared), NAS_PASSWORD_SIZE - 1));
    return 0;
}

extern "C" void main_storage_hide_password(main_storage_t *storage)
{
    if (storage)
        nas_password_hide(storage->password_clear, storage->password_hidden);
}

extern "C" void main_storage_clear_password(main_storage_t *storage)
{
    if (storage)
        nas_password_clear(storage->password_hidden, storage->password_clear);
}
