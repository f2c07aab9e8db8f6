// Certificate list over PEM files made with the openssl command at test time, and the
// plain list head.
#include "dcinema-toolkit/dbcert.h"
#include "dcinema-toolkit/list_head.h"
#include "dcinema-toolkit/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>
#include "test_files.h"

namespace {

// Checks the certificate list against the openssl command itself. The fixture makes two
// self-signed certificates and joins them with a private key into one chain file; the tests load
// it and compare each stored SHA-1 thumbprint with the fingerprint openssl prints. Every openssl
// call runs as a child process whose output comes through this callback, which appends because
// output may arrive in several pieces. The list is circular around a separate head, so a walk ends
// when it is back at the head.
void append_output(const char *data, size_t length, void *user)
{
    static_cast<std::string *>(user)->append(data, length);
}

// Runs openssl with the arguments; returns its standard output.
template <typename... Args>
std::string openssl(Args... args)
{
    PROCESS_T *p = process_create();
    std::string out;
    process_set_output_callbacks(p, append_output, nullptr, &out);
    // The null pointer ends the argument list. The arguments go through C varargs, so callers must
    // pass C strings and not std::string objects.
    EXPECT_EQ(process_add_argument_list(p, "openssl", args..., static_cast<const char *>(nullptr)), 0);
    // Zero here does not prove that openssl succeeded, because the child's exit status is not
    // reported; SetUp() checks the written file for that reason.
    EXPECT_EQ(process_exec(p), 0);
    process_delete(p);
    return out;
}

// The SHA-1 fingerprint openssl reports, as bytes.
std::string openssl_thumbprint(const std::string &cert)
{
    std::string line = openssl("x509", "-in", cert.c_str(), "-noout", "-fingerprint", "-sha1");
    std::string bytes;
    // Starts behind the '=' and moves three characters a time, two hex digits and a colon: "AB:CD"
    // gives the bytes 0xAB and 0xCD.
    for (size_t at = line.find('=') + 1; at + 1 < line.size() && line[at] != '\n'; at += 3)
        bytes += char(std::stoi(line.substr(at, 2), nullptr, 16));
    return bytes;
}

using testsupport::readFile;

class TkDbcert : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"one", "two"}) {
            std::string cert = dir_ + "/" + name + ".pem", key = dir_ + "/" + name + ".key";
            std::string subject = std::string("/CN=") + name;
            openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key.c_str(), "-out", cert.c_str(), "-subj", subject.c_str(), "-days", "1");
            // A fatal failure in SetUp() keeps the test body from running on missing certificates.
            ASSERT_NE(readFile(cert).find("BEGIN CERTIFICATE"), std::string::npos);
        }
        // A chain file: text, a certificate, a private key, another certificate.
        std::ofstream(dir_ + "/chain.pem") << "issued for tests\n"
                                           << readFile(dir_ + "/one.pem") << readFile(dir_ + "/one.key")
                                           << readFile(dir_ + "/two.pem");
        std::ofstream(dir_ + "/none.pem") << readFile(dir_ + "/one.key");
    }

    // Must stay declared before dir_, which is initialised from it.
    testsupport::TempDir tmp_{"tk_cert"};  // removed with all it holds after the test
    std::string dir_ = tmp_.path();
};

int list_length(const struct list_head *head)
{
    int n = 0;
    for (const struct list_head *e = head->next; e != head; e = e->next)
        ++n;
    return n;
}

TEST_F(TkDbcert, LoadsEveryCertificateWithOpensslThumbprint)
{
    struct list_head *list = list_head_create();
    ASSERT_NE(list, nullptr);
    DBCERT_T *first = dbcert_list_load_pem_file(list, (dir_ + "/chain.pem").c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list_length(list), 2);
    // The cast relies on the list links being at the very start of DBCERT_T.
    EXPECT_EQ(reinterpret_cast<struct list_head *>(first), list->next);  // appended in file order

    unsigned char buffer[256];
    ASSERT_EQ(dbcert_copy_thumbprint(first, buffer), DBCERT_THUMBPRINT_SHA1_LENGTH);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 20), openssl_thumbprint(dir_ + "/one.pem"));
    auto *second = reinterpret_cast<DBCERT_T *>(list->next->next);
    ASSERT_EQ(dbcert_copy_thumbprint(second, buffer), 20);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 20), openssl_thumbprint(dir_ + "/two.pem"));

    // A second file appends behind the first; its first certificate is returned.
    DBCERT_T *more = dbcert_list_load_pem_file(list, (dir_ + "/two.pem").c_str());
    ASSERT_NE(more, nullptr);
    // two.pem holds a single certificate, so the first one added is also the last in the list.
    EXPECT_EQ(reinterpret_cast<struct list_head *>(more), list->prev);
    EXPECT_EQ(list_length(list), 3);
    dbcert_list_delete(list);
}

TEST_F(TkDbcert, FilesWithoutCertificatesGiveNone)
{
    struct list_head *list = list_head_create();
    EXPECT_EQ(dbcert_list_load_pem_file(list, (dir_ + "/none.pem").c_str()), nullptr);
    EXPECT_EQ(dbcert_list_load_pem_file(list, (dir_ + "/missing.pem").c_str()), nullptr);
    EXPECT_EQ(dbcert_list_load_pem_file(nullptr, (dir_ + "/one.pem").c_str()), nullptr);
    EXPECT_EQ(list_length(list), 0);
    unsigned char buffer[64];
    // A null certificate has a thumbprint of zero bytes.
    EXPECT_EQ(dbcert_copy_thumbprint(nullptr, buffer), 0);
    dbcert_list_delete(list);
    dbcert_list_delete(nullptr);
}

TEST(TkListHead, EmptyHeadPointsAtItself)
{
    struct list_head *head = list_head_create();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->next, head);
    EXPECT_EQ(head->prev, head);
    // An empty head is one allocation without entries, so plain free() is enough.
    free(head);
}

}  // namespace
