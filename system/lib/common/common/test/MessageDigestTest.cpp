#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/MessageDigest.h"

namespace {

std::string sha1Of(const std::string& bytes)
{
    std::istringstream in(bytes);
    return common::MessageDigest::getSha1ForStream(in);
}

std::string counting(size_t length)
{
    std::string bytes;
    for (size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<char>(i & 0xff));
    return bytes;
}

// Inputs around the 256-byte read block: a final empty block and a final full block must
// both give the digest of exactly the stream's bytes.
TEST(MessageDigest, Sha1OfKnownInputs)
{
    EXPECT_EQ(sha1Of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Of(std::string(256, 'a')), "9c78512ad150c8b5d8918395ad0e5169397d2b62");
    EXPECT_EQ(sha1Of(counting(512)), "dbe649daba340bce7a44b809016d914839b99f10");
}

TEST(MessageDigest, ReadsOnlyTheRemainingBytes)
{
    std::istringstream in("xxabc");
    in.seekg(2);
    EXPECT_EQ(common::MessageDigest::getSha1ForStream(in), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
