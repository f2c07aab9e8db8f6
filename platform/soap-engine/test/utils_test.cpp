// Utility layer: strings and quoting, qualified names, lists, hashes, streams, properties,
// date-times, errors and the log.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "axutil_utils.h"
#include "soap_engine_testkit.h"

using soapengine::testkit::TestEnv;

namespace {

// Frees a string of the environment's allocator when the test ends.
struct Text {
    // Must outlive the text. The tests declare their TestEnv first, so it is destroyed after the
    // texts that use it.
    const axutil_env_t* env;
    char* text;
    ~Text() { AXIS2_FREE(env->allocator, text); }
};

// A null result means that the input can be used as it is, so callers have to tell it apart from a
// quoted copy. Quoting does not recognise entities that are already there: "&amp;" becomes
// "&amp;amp;".
TEST(SoapEngineXmlQuote, ReplacesSpecialCharactersOrReturnsNullWhenNothingNeedsIt) {
    TestEnv env;
    struct Case {
        const char* input;
        // Whether double and single quotes are replaced too. The same text with quotes in it
        // yields null without this flag and a quoted copy with it.
        bool quotes;
        const char* expected;  // nullptr: nothing to quote
    };
    const Case cases[] = {
        {"plain text", true, nullptr},
        {"", true, nullptr},
        {"a<b & c>d", false, "a&lt;b &amp; c&gt;d"},
        {"say \"hi\" 'there'", false, nullptr},
        {"say \"hi\" 'there'", true, "say &quot;hi&quot; &apos;there&apos;"},
        {"<&\">", true, "&lt;&amp;&quot;&gt;"},
        {"&amp;", false, "&amp;amp;"},
    };
    for (const Case& c : cases) {
        // Holds null in the cases without a replacement, which the allocator ignores when freeing.
        Text quoted{env, axutil_xml_quote_string(env, c.input, c.quotes ? AXIS2_TRUE : AXIS2_FALSE)};
        if (!c.expected) {
            EXPECT_EQ(quoted.text, nullptr) << c.input;
        } else {
            ASSERT_NE(quoted.text, nullptr) << c.input;
            EXPECT_STREQ(quoted.text, c.expected);
        }
    }
}

TEST(SoapEngineStrings, CopyJoinTrimAndCompare) {
    TestEnv env;
    // The null pointer ends the argument list. The empty string in the middle adds nothing but
    // does not end it.
    Text joined{env, axutil_strcat(env, "a", "bc", "", "d", static_cast<const char*>(nullptr))};
    EXPECT_STREQ(joined.text, "abcd");
    // A null second part counts as empty, and the result is still a new string that must be freed.
    Text both{env, axutil_stracat(env, "x", nullptr)};
    EXPECT_STREQ(both.text, "x");
    Text trimmed{env, axutil_strtrim(env, " \t value \r\n", nullptr)};
    EXPECT_STREQ(trimmed.text, "value");
    Text cut{env, axutil_strndup(env, "abcdef", 3)};
    EXPECT_STREQ(cut.text, "abc");
    EXPECT_EQ(axutil_strdup(env, nullptr), nullptr);
    EXPECT_EQ(axutil_strcmp("a", "a"), 0);
    // A null on either side gives -1, so the result only says "not equal" and cannot be used for
    // sorting.
    EXPECT_EQ(axutil_strcmp(nullptr, "a"), -1);
    EXPECT_EQ(axutil_strcmp("a", nullptr), -1);
    EXPECT_EQ(axutil_strcasecmp("TRUE", "true"), 0);
    EXPECT_EQ(axutil_strlen(nullptr), 0);
}

TEST(SoapEngineQName, TextFormsAndParsing) {
    TestEnv env;
    struct Case {
        const char *local, *uri, *prefix, *text;
    };
    // The text is the local part, then the URI, then the prefix, separated by bars. An empty URI
    // or prefix counts as missing, and a prefix without a URI is dropped, so "nil" with only the
    // prefix xsi gives just "nil".
    const Case cases[] = {
        {"nil", nullptr, nullptr, "nil"},
        {"nil", "", "xsi", "nil"},
        {"nil", nullptr, "xsi", "nil"},
        {"nil", "urn:x", nullptr, "nil|urn:x"},
        {"nil", "urn:x", "", "nil|urn:x"},
        {"nil", "http://www.w3.org/2001/XMLSchema-instance", "xsi", "nil|http://www.w3.org/2001/XMLSchema-instance|xsi"},
    };
    for (const Case& c : cases) {
        axutil_qname_t* qname = axutil_qname_create(env, c.local, c.uri, c.prefix);
        ASSERT_NE(qname, nullptr);
        EXPECT_STREQ(axutil_qname_to_string(qname, env), c.text);
        // Compares the pointers and not the characters: both calls must return the same buffer,
        // which the caller must not free.
        EXPECT_EQ(axutil_qname_to_string(qname, env), axutil_qname_to_string(qname, env)) << "cached, owned by the name";
        axutil_qname_t* parsed = axutil_qname_create_from_string(env, c.text);
        ASSERT_NE(parsed, nullptr) << c.text;
        // Holds even where the text has lost the prefix, because equality ignores prefixes.
        EXPECT_TRUE(axutil_qname_equals(parsed, env, qname)) << c.text;
        EXPECT_STREQ(axutil_qname_to_string(parsed, env), c.text);
        axutil_qname_free(parsed, env);
        axutil_qname_free(qname, env);
    }
    // A local part is required: an empty text, a text that starts with the bar and a null local
    // part are all refused.
    EXPECT_EQ(axutil_qname_create_from_string(env, ""), nullptr);
    EXPECT_EQ(axutil_qname_create_from_string(env, "|urn:x"), nullptr);
    EXPECT_EQ(axutil_qname_create(env, nullptr, "urn:x", nullptr), nullptr);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM);
}

TEST(SoapEngineQName, EqualityComparesLocalPartAndUriOnly) {
    TestEnv env;
    axutil_qname_t* a = axutil_qname_create(env, "x", "urn:a", "p");
    axutil_qname_t* b = axutil_qname_create(env, "x", "urn:a", "q");
    axutil_qname_t* c = axutil_qname_create(env, "x", "urn:b", "p");
    // A null and an empty URI both mean "no namespace", so this name and the next must be equal.
    // The one after differs only in the case of its local part, which does count.
    axutil_qname_t* plain = axutil_qname_create(env, "x", nullptr, nullptr);
    axutil_qname_t* empty = axutil_qname_create(env, "x", "", nullptr);
    axutil_qname_t* other = axutil_qname_create(env, "X", nullptr, nullptr);
    EXPECT_TRUE(axutil_qname_equals(a, env, b));
    EXPECT_FALSE(axutil_qname_equals(a, env, c));
    EXPECT_TRUE(axutil_qname_equals(plain, env, empty));
    EXPECT_FALSE(axutil_qname_equals(plain, env, other));
    EXPECT_FALSE(axutil_qname_equals(plain, env, nullptr));
    for (axutil_qname_t* q : {a, b, c, plain, empty, other}) axutil_qname_free(q, env);
}

TEST(SoapEngineArrayList, GrowsReplacesRemovesAndRefusesOutOfRange) {
    TestEnv env;
    // Starts with room for two, so that adding 50 entries forces the list to grow.
    axutil_array_list_t* list = axutil_array_list_create(env, 2);
    // The values are never read; the list stores the addresses, which serve as distinct entries.
    int items[50];
    for (int& item : items) ASSERT_EQ(axutil_array_list_add(list, env, &item), AXIS2_SUCCESS);
    ASSERT_EQ(axutil_array_list_size(list, env), 50);
    EXPECT_EQ(axutil_array_list_get(list, env, 49), &items[49]);
    // Returns the entry that was replaced. Null is a valid entry and leaves the size as it is.
    EXPECT_EQ(axutil_array_list_set(list, env, 0, nullptr), &items[0]);
    EXPECT_EQ(axutil_array_list_get(list, env, 0), nullptr);
    EXPECT_EQ(axutil_array_list_size(list, env), 50) << "a cleared slot stays";
    // Unlike clearing a slot, removing closes the gap: items[2] moves from index 2 to 1 and the
    // size drops to 49.
    EXPECT_EQ(axutil_array_list_remove(list, env, 1), &items[1]);
    EXPECT_EQ(axutil_array_list_get(list, env, 1), &items[2]);
    EXPECT_EQ(axutil_array_list_index_of(list, env, &items[2]), 1);
    // Inserting at the front moves the rest up by one and brings the size back to 50.
    EXPECT_EQ(axutil_array_list_add_at(list, env, 0, &items[1]), AXIS2_SUCCESS);
    EXPECT_EQ(axutil_array_list_get(list, env, 0), &items[1]);
    env.resetError();
    // The two indexes just outside the valid range of 0 to 49.
    for (int index : {-1, 50}) {
        EXPECT_EQ(axutil_array_list_get(list, env, index), nullptr);
        EXPECT_EQ(axutil_array_list_set(list, env, index, &items[3]), nullptr);
        // A cleared slot also reads as null, so it is the error number that marks an index out of
        // range.
        EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INDEX_OUT_OF_BOUNDS);
    }
    EXPECT_EQ(axutil_array_list_size(list, env), 50);
    axutil_array_list_free(list, env);
    EXPECT_EQ(axutil_array_list_size(nullptr, env), 0);
}

TEST(SoapEngineHash, SetsGetsRemovesAndIteratesInInsertionOrder) {
    TestEnv env;
    long baseline = env.allocator().liveBlocks();
    axutil_hash_t* ht = axutil_hash_make(env);
    std::vector<std::string> keys;
    // The list of keys is complete before the table sees any of them. Growing the vector later
    // would move the strings and leave the stored value pointers dangling.
    for (int i = 0; i < 500; ++i) keys.push_back("key" + std::to_string(i));
    for (const std::string& key : keys) axutil_hash_set(ht, key.c_str(), AXIS2_HASH_KEY_STRING, key.c_str());
    EXPECT_EQ(axutil_hash_count(ht), 500u);
    EXPECT_EQ(axutil_hash_get(ht, "key321", AXIS2_HASH_KEY_STRING), keys[321].c_str());
    // The length counts the characters without the terminator, so 4 covers all of "key3".
    EXPECT_EQ(axutil_hash_get(ht, "key3", 4), keys[3].c_str()) << "explicit key length";
    EXPECT_EQ(axutil_hash_get(ht, "missing", AXIS2_HASH_KEY_STRING), nullptr);
    // Setting a null value removes the entry, so null cannot be stored as a value.
    axutil_hash_set(ht, "key0", AXIS2_HASH_KEY_STRING, nullptr);
    EXPECT_FALSE(axutil_hash_contains_key(ht, env, "key0"));

    // Iteration in insertion order; removing the current entry is allowed.
    int expected = 1;
    for (axutil_hash_index_t* hi = axutil_hash_first(ht, env); hi; hi = axutil_hash_next(env, hi), ++expected) {
        const void* key = nullptr;
        void* value = nullptr;
        axutil_hash_this(hi, &key, nullptr, &value);
        ASSERT_EQ(std::string(static_cast<const char*>(key)), keys[expected]);
        // Removes key1, key3 and so on while the index still stands on them; axutil_hash_next must
        // go on from there.
        if (expected % 2) axutil_hash_set(ht, key, AXIS2_HASH_KEY_STRING, nullptr);
    }
    // 499 entries were visited, which takes the counter from 1 to 500. Of these, 250 had odd
    // numbers and were removed, which leaves 249.
    EXPECT_EQ(expected, 500);
    EXPECT_EQ(axutil_hash_count(ht), 249u) << "key1 to key499 less the odd ones";

    // Stopping early and iterating again (also nested) is fine; indexes belong to the table.
    for (int round = 0; round < 20; ++round) {
        // Two indexes are made per round and none is freed by hand, 40 in all. The block count at
        // the end shows that freeing the table releases them.
        axutil_hash_index_t* outer = axutil_hash_first(ht, env);
        axutil_hash_index_t* inner = axutil_hash_first(ht, env);
        ASSERT_NE(outer, inner);
        axutil_hash_next(env, inner);
    }
    axutil_hash_free(ht, env);
    EXPECT_EQ(env.allocator().liveBlocks(), baseline);
}

TEST(SoapEngineStream, KeepsWrittenBytesForReading) {
    TestEnv env;
    axutil_stream_t* stream = axutil_stream_create_basic(env);
    std::string big(10000, 'x');
    EXPECT_EQ(axutil_stream_write(stream, env, "<a>", 3), 3);
    EXPECT_EQ(axutil_stream_write(stream, env, big.data(), big.size()), 10000);
    EXPECT_EQ(axutil_stream_get_len(stream, env), 10003);
    EXPECT_EQ(std::string(axutil_stream_get_buffer(stream, env), 3), "<a>");
    char head[3];
    EXPECT_EQ(axutil_stream_read(stream, env, head, 3), 3);
    // Reading consumes: the 3 bytes read no longer count, and the buffer now starts at the first
    // unread byte.
    EXPECT_EQ(axutil_stream_get_len(stream, env), 10000);
    // No length is given here, so this also needs a terminator right behind the last byte.
    EXPECT_EQ(std::string(axutil_stream_get_buffer(stream, env)), big);
    axutil_stream_free(stream, env);
}

TEST(SoapEngineDateTime, RoundTripsAndRefusesImpossibleTexts) {
    TestEnv env;
    struct Case {
        const char* input;
        const char* output;  // nullptr: refused
    };
    // Output is in UTC with three digits of milliseconds, and a text without a zone is taken as
    // UTC. A fraction is padded or cut, so ".5" gives 500 and ".123456" gives 123. An offset is
    // subtracted: midnight on 29 February at +01:30 becomes 22:30 on the 28th, and 23:30 on 31
    // December at -01:00 falls into the next year. 29 February 2023, month 13 and hour 24 are
    // refused.
    const Case cases[] = {
        {"2026-12-25T23:47:32.123Z", "2026-12-25T23:47:32.123Z"},
        {"2026-12-25T23:47:32Z", "2026-12-25T23:47:32.000Z"},
        {"2026-12-25T23:47:32", "2026-12-25T23:47:32.000Z"},
        {"2026-12-25T23:47:32.5Z", "2026-12-25T23:47:32.500Z"},
        {"2026-12-25T23:47:32.123456Z", "2026-12-25T23:47:32.123Z"},
        {"2024-02-29T00:00:00+01:30", "2024-02-28T22:30:00.000Z"},
        {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00.000Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2026-13-01T00:00:00Z", nullptr},
        {"2026-12-25T24:00:00Z", nullptr},
        {"2026-12-25 23:47:32Z", nullptr},
        {"2026-12-25T23:47:32Zjunk", nullptr},
        {"2026-12-25T23:47:32.Z", nullptr},
        {"", nullptr},
        {"yesterday", nullptr},
    };
    for (const Case& c : cases) {
        axutil_date_time_t* value = axutil_date_time_create(env);
        // A known value to start from, so that a refused text that changed some of the fields
        // would be noticed.
        axutil_date_time_set_date_time(value, env, 2000, 1, 2, 3, 4, 5, 6);
        // Clears the number so that an error from the previous text cannot pass for one from this
        // text.
        env.resetError();
        axis2_status_t status = axutil_date_time_deserialize_date_time(value, env, c.input);
        Text text{env, axutil_date_time_serialize_date_time(value, env)};
        if (c.output) {
            EXPECT_EQ(status, AXIS2_SUCCESS) << c.input;
            EXPECT_STREQ(text.text, c.output) << c.input;
        } else {
            EXPECT_EQ(status, AXIS2_FAILURE) << c.input;
            EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_DATE_TIME) << c.input;
            EXPECT_STREQ(text.text, "2000-01-02T03:04:05.006Z") << "a refused text leaves the value: " << c.input;
        }
        axutil_date_time_free(value, env);
    }
}

TEST(SoapEngineDateTime, CreateHoldsTheCurrentTime) {
    TestEnv env;
    axutil_date_time_t* value = axutil_date_time_create(env);
    ASSERT_NE(value, nullptr);
    // Depends on the clock of the machine, so this only sets a lower bound.
    EXPECT_GE(axutil_date_time_get_year(value, env), 2024);
    axutil_date_time_free(value, env);
}

// Shared between the callback and the test, because the callback has no other way to report. The
// test sets it to 0 before use.
int freedValues = 0;
// Stands in for the default way of freeing a value, so it has to release the block itself or the
// block count would not return to the baseline.
void countingFree(void* value, const axutil_env_t* env) {
    ++freedValues;
    AXIS2_FREE(env->allocator, value);
}

TEST(SoapEngineProperty, FreesOnlyValuesItOwns) {
    TestEnv env;
    long baseline = env.allocator().liveBlocks();
    axutil_property_t* owning = axutil_property_create_with_args(env, AXIS2_SCOPE_REQUEST, AXIS2_TRUE, nullptr,
                                                                 axutil_strdup(env, "127.0.0.2"));
    EXPECT_STREQ(static_cast<char*>(axutil_property_get_value(owning, env)), "127.0.0.2");
    // Replacing an owned value must free the old one. The test no longer holds a pointer to it, so
    // a leak would show up in the block count at the end.
    axutil_property_set_value(owning, env, axutil_strdup(env, "10.0.0.1"));
    axutil_property_free(owning, env);

    freedValues = 0;
    axutil_property_t* custom = axutil_property_create_with_args(env, AXIS2_SCOPE_REQUEST, AXIS2_TRUE, countingFree,
                                                                 axutil_strdup(env, "x"));
    axutil_property_free(custom, env);
    EXPECT_EQ(freedValues, 1);

    // Not from the allocator, so freeing it would be an error. AXIS2_FALSE tells the property to
    // leave it alone.
    static char borrowed[] = "borrowed";
    axutil_property_t* lending = axutil_property_create_with_args(env, AXIS2_SCOPE_REQUEST, AXIS2_FALSE, nullptr, borrowed);
    axutil_property_free(lending, env);
    EXPECT_EQ(env.allocator().liveBlocks(), baseline);
}

// The check returns from the function it stands in when the object is null, so it needs a function
// of its own with a status as its result.
axis2_status_t checked(const axutil_env_t* env, const void* object) {
    AXIS2_PARAM_CHECK(env->error, object, AXIS2_FAILURE);
    return AXIS2_SUCCESS;
}

TEST(SoapEngineError, ParamCheckSetsNumberAndStatus) {
    TestEnv env;
    EXPECT_EQ(checked(env, nullptr), AXIS2_FAILURE);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM);
    EXPECT_EQ(env.statusCode(), AXIS2_FAILURE);
    EXPECT_EQ(checked(env, &env), AXIS2_SUCCESS);
    EXPECT_EQ(env.statusCode(), AXIS2_SUCCESS);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM) << "success leaves the number";

    AXIS2_ERROR_SET(env.env()->error, AXIS2_ERROR_NO_MEMORY, AXIS2_FAILURE);
    EXPECT_STREQ(axutil_error_get_message(env.env()->error), "Out of memory");
    // A number without a text of its own gives the general message. A message set by hand then
    // takes precedence and leaves the number unchanged.
    axutil_error_set_error_number(env.env()->error, 2757);
    EXPECT_STREQ(axutil_error_get_message(env.env()->error), "Unknown error");
    axutil_error_set_error_message(env.env()->error, "own text");
    EXPECT_STREQ(axutil_error_get_message(env.env()->error), "own text");
    EXPECT_EQ(axutil_error_get_error_number(env.env()->error), 2757);
}

TEST(SoapEngineLog, WritesFormattedLinesWithSourceAndFiltersByLevel) {
    TestEnv env;
    AXIS2_LOG_ERROR(env.env()->log, AXIS2_LOG_SI, "non nillable or minOuccrs != 0 element %s missing", "gain");
    // Must arrive whole, so formatting may not cut a line at a shorter fixed length.
    std::string long_text(3000, 'y');
    AXIS2_LOG_ERROR(env.env()->log, AXIS2_LOG_SI, "%s", long_text.c_str());
    auto lines = env.log().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, AXIS2_LOG_LEVEL_ERROR);
    EXPECT_EQ(lines[0].message, "non nillable or minOuccrs != 0 element gain missing");
    EXPECT_NE(lines[0].file.find("utils_test.cpp"), std::string::npos);
    EXPECT_GT(lines[0].line, 0);
    EXPECT_EQ(lines[1].message, long_text);

    // The capturing log starts at the trace level and lets everything through until here. With the
    // level at error, critical messages still pass while info and debug are dropped.
    env.env()->log->level = AXIS2_LOG_LEVEL_ERROR;
    AXIS2_LOG_DEBUG(env.env()->log, AXIS2_LOG_SI, "dropped");
    AXIS2_LOG_INFO(env.env()->log, AXIS2_LOG_SI, "dropped");
    AXIS2_LOG_CRITICAL(env.env()->log, AXIS2_LOG_SI, "kept");
    EXPECT_FALSE(env.log().has("dropped"));
    EXPECT_TRUE(env.log().has("kept"));
    // Logging without a log must do nothing, so code can log before one exists.
    AXIS2_LOG_ERROR(nullptr, AXIS2_LOG_SI, "no log is no fault");
}

}  // namespace
