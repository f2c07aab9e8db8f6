#include <string>

#include <gtest/gtest.h>

#include "ipc/FieldText.h"

namespace {

// The text of a 6-byte field holding bytes (zero-filled after them).
std::string ofField(const std::string& bytes)
{
    char field[6] = {};
    bytes.copy(field, sizeof field);
    return ipc::fieldText(field);
}

}  // namespace

TEST(FieldText, FullFieldDropsOnlyACharacterItsEndCut)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},                                      // up to the first zero
        {std::string("ab\0cd", 5), "ab"},
        {"abcdef", "abcdef"},                                // full, whole characters
        {"abcde\xc3", "abcde"},                              // a two-byte character cut
        {"SN\xe2\x82\xac\xe2", "SN\xe2\x82\xac"},            // the second euro sign cut
        {"abc\xf0\x9f\x8e", "abc"},                          // a four-byte character cut
        {"a\xe2\x82\xac\xc3\xa9", "a\xe2\x82\xac\xc3\xa9"},  // ends with a whole character
        {"\xe9t\xe9t\xe9\xc3", "\xe9t\xe9t\xe9\xc3"},        // ISO-8859-1: never cut
        {"abc\xc3\x28\xc3", "abc\xc3\x28\xc3"},              // not UTF-8 before the end: kept
        {"abcd\xed\xa0", "abcd\xed\xa0"},                    // a surrogate's start is no character
        {"abcde\xf0", "abcde"},                              // a lone four-byte lead at the end
        {"abcde\xf5", "abcde\xf5"},                          // no lead byte: ISO-8859-1
        {"\x80\x80\x80\x80\x80\x80", "\x80\x80\x80\x80\x80\x80"},  // only continuation bytes
        {"abcd\xe0\x80", "abcd\xe0\x80"},                    // an overlong start is no character
    };
    for (const auto& c : cases)
        EXPECT_EQ(ofField(c.in), c.out) << c.in;
}
