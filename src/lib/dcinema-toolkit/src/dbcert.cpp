// Certificate list read from PEM files.
#include "dcinema-toolkit/dbcert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

struct dbcert {
    struct list_head link;                   // first member: the list entry is the record
    X509 *certificate = nullptr;
    unsigned char thumbprint[EVP_MAX_MD_SIZE];
    unsigned thumbprint_length = 0;
    ~dbcert() { X509_free(certificate); }
};

namespace {

// Turns a list entry back into its record, which works only while link sits at offset 0; the
// static_assert below holds that.
DBCERT_T *from_link(struct list_head *link)
{
    return reinterpret_cast<DBCERT_T *>(link);
}

// Inserts before the head, which is the end of a circular list, so file order is kept. The old
// last entry must be linked before list->prev is overwritten; in an empty list that entry is the
// head itself.
void append(struct list_head *list, struct list_head *entry)
{
    entry->prev = list->prev;
    entry->next = list;
    list->prev->next = entry;
    list->prev = entry;
}

// Owns one stdio stream.
struct File {
    FILE *f;
    explicit File(const char *path) : f(path ? fopen(path, "rb") : nullptr) {}
    ~File()
    {
        if (f)
            fclose(f);
    }
};

}  // namespace

static_assert(offsetof(dbcert, link) == 0, "a certificate's list entry opens its record");

// Returns the first certificate added, which stays owned by the list; nullptr means that none was
// added.
extern "C" DBCERT_T *dbcert_list_load_pem_file(struct list_head *list, const char *path)
{
    if (!list)
        return nullptr;
    File file(path);
    if (!file.f)
        return nullptr;
    DBCERT_T *first = nullptr;
    while (X509 *x509 = PEM_read_X509(file.f, nullptr, nullptr, nullptr)) {
        auto *cert = new (std::nothrow) dbcert;
        if (!cert) {
            X509_free(x509);
            break;
        }
        cert->certificate = x509;
        // A certificate without a digest is dropped and reading goes on. The record already owns
        // the X509, so delete frees both.
        if (X509_digest(x509, EVP_sha1(), cert->thumbprint, &cert->thumbprint_length) != 1) {
            delete cert;
            continue;
        }
        append(list, &cert->link);
        if (!first)
            first = cert;
    }
    ERR_clear_error();  // the end of the file shows as a PEM error
    return first;
}

// The buffer must have room for the 20 bytes of a SHA-1 digest; the result is the count written, 0
// for a null argument.
extern "C" int dbcert_copy_thumbprint(const DBCERT_T *certificate, unsigned char *buffer)
{
    if (!certificate || !buffer)
        return 0;
    memcpy(buffer, certificate->thumbprint, certificate->thumbprint_length);
    return int(certificate->thumbprint_length);
}

extern "C" void dbcert_list_delete(struct list_head *list)
{
    if (!list)
        return;
    struct list_head *entry = list->next;
    while (entry && entry != list) {
        // Read before the delete, because the entry lies inside the record being freed.
        struct list_head *next = entry->next;
        delete from_link(entry);
        entry = next;
    }
    // The head must come from malloc, as the one from list_head_create does.
    free(list);
}
