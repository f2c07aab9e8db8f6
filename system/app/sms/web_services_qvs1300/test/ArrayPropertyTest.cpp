// Repeated children: the speakerIndex list of ints and the keyValuePair list of records.
#include "BindingFixture.h"

#include "adb_getDeviceInfoResponse.h"
#include "adb_getSystemVersionsResponse.h"
#include "adb_getTestSignalOutputResponse.h"
#include "adb_setTestSignalOutputRequest.h"

namespace bindingtest {
namespace {

// Both kinds of array property are covered: ints, whose cleared slots need a separate nil test,
// and records, which the list owns through pointers.
class ArrayPropertyTest : public BindingTest {
protected:
    // Wraps inner in the request element and expects the given status from the whole read. The
    // record's free function goes along to readOwned, and the tests using this helper do not free
    // the result themselves.
    adb_setTestSignalOutputRequest_t* readOutput(const std::string& inner, axis2_status_t expected) {
        return readOwned(adb_setTestSignalOutputRequest_create, adb_setTestSignalOutputRequest_deserialize,
                         adb_setTestSignalOutputRequest_free, doc("setTestSignalOutputRequest", SMI_NS_V1_0, inner),
                         expected);
    }
    adb_keyValuePair_t* pair(const char* key, const char* value) {
        return adb_keyValuePair_create_with_values(env, key, value);
    }
};

// Number texts are read leniently: leading space is skipped, reading stops at the first character
// that is no digit (12abc gives 12), and a text without digits gives 0. The comment between two
// items does not end the run.
TEST_F(ArrayPropertyTest, SpeakerIndexTextsReadAsInts) {
    auto* r = readOutput("<outputMode>speaker</outputMode><speakerIndex>3</speakerIndex><speakerIndex> 7</speakerIndex>"
                         "<!-- between --><speakerIndex>12abc</speakerIndex><speakerIndex>abc</speakerIndex>"
                         "<speakerIndex>-1</speakerIndex>",
                         AXIS2_SUCCESS);
    ASSERT_EQ(adb_setTestSignalOutputRequest_sizeof_speakerIndex(r, env), 5);
    const int expected[] = {3, 7, 12, 0, -1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(adb_setTestSignalOutputRequest_get_speakerIndex_at(r, env, i), expected[i]);
}

// Children are matched in schema order, and reading does not search past an element that does not
// fit. Leftover elements do not make the read fail.
TEST_F(ArrayPropertyTest, ARunEndsAtTheFirstOtherElement) {
    auto* r = readOutput("<outputMode>speaker</outputMode><speakerIndex>3</speakerIndex><unexpected/>"
                         "<speakerIndex>5</speakerIndex><array>l</array>",
                         AXIS2_SUCCESS);
    // The second speakerIndex and the array element both stand behind the unexpected element, so
    // one item is read and array stays unset.
    EXPECT_EQ(adb_setTestSignalOutputRequest_sizeof_speakerIndex(r, env), 1);
    EXPECT_TRUE(adb_setTestSignalOutputRequest_is_array_nil(r, env));

    // Here array comes first. The optional speakerIndex is passed over as absent, and the one that
    // follows array is no longer looked at.
    r = readOutput("<outputMode>array</outputMode><array>lfe</array><speakerIndex>3</speakerIndex>", AXIS2_SUCCESS);
    EXPECT_TRUE(adb_setTestSignalOutputRequest_is_speakerIndex_nil(r, env));
    EXPECT_EQ(adb_setTestSignalOutputRequest_sizeof_speakerIndex(r, env), 0);
    EXPECT_EQ(adb_bedChannelId_get_bedChannelId_enum(adb_setTestSignalOutputRequest_get_array(r, env), env),
              BEDCHANNELID_LFE);

    r = readOutput("<outputMode>speaker</outputMode>", AXIS2_SUCCESS);
    EXPECT_TRUE(adb_setTestSignalOutputRequest_is_speakerIndex_nil(r, env));
    // A list that was never filled is reported as a null pointer, not as an empty list, so callers
    // must check before walking it.
    EXPECT_EQ(adb_setTestSignalOutputRequest_get_speakerIndex(r, env), nullptr);
    EXPECT_TRUE(messages().empty());
}

// Checking the last index as well as the count shows that the order holds while the list grows:
// item 999 must still be 999.
TEST_F(ArrayPropertyTest, AThousandItemsAreKept) {
    std::string inner = "<outputMode>speaker</outputMode>";
    for (int i = 0; i < 1000; ++i) inner += "<speakerIndex>" + std::to_string(i) + "</speakerIndex>";
    auto* r = readOutput(inner, AXIS2_SUCCESS);
    EXPECT_EQ(adb_setTestSignalOutputRequest_sizeof_speakerIndex(r, env), 1000);
    EXPECT_EQ(adb_setTestSignalOutputRequest_get_speakerIndex_at(r, env, 999), 999);
}

// Each case fails the whole document, and the log lists the causes from the innermost outwards. An
// empty speakerIndex counts as NULL and is refused, unlike the text abc, which reads as 0. A nil
// attribute wins over the element's text, and its value is accepted in upper case too.
TEST_F(ArrayPropertyTest, ReadingFailuresOfItems) {
    const struct {
        const char* inner;
        Lines lines;
    } cases[] = {
        {"<speakerIndex>1</speakerIndex>", {"non nillable or minOuccrs != 0 element outputMode missing"}},
        {"<outputMode>speaker</outputMode><speakerIndex>1</speakerIndex><speakerIndex/>",
         {"NULL value is set to a non nillable element speakerIndex", "failed in setting the value for speakerIndex "}},
        {"<outputMode nil=\"true\">speaker</outputMode>",
         {"NULL value is set to a non nillable element testSignalOutputMode",
          "failed in building adb object for element outputMode", "failed in setting the value for outputMode "}},
        {"<outputMode>speaker</outputMode><objectPath nil=\"TRUE\"/>",
         {"NULL value is set to a non nillable element testSignalObjectPath",
          "failed in building adb object for element objectPath", "failed in setting the value for objectPath "}},
    };
    for (const auto& c : cases) {
        // The messages are compared as a complete list, so those of the previous case have to go
        // first.
        clearLog();
        readOutput(c.inner, AXIS2_FAILURE);
        EXPECT_EQ(messages(), c.lines) << c.inner;
    }
}

// Clearing an item empties its slot without moving the others, so indexes stay stable and the size
// counts slots, not values. The property as a whole is nil once no slot holds a value. The steps
// below build on one another and on the same record.
TEST_F(ArrayPropertyTest, ClearedSlotsStayInTheListAndAreNotWritten) {
    auto* r = adb_getTestSignalOutputResponse_create(env);
    ASSERT_EQ(adb_getTestSignalOutputResponse_add_speakerIndex(r, env, 3), AXIS2_SUCCESS);
    ASSERT_EQ(adb_getTestSignalOutputResponse_add_speakerIndex(r, env, 5), AXIS2_SUCCESS);
    EXPECT_EQ(adb_getTestSignalOutputResponse_remove_speakerIndex_at(r, env, 0), AXIS2_SUCCESS);
    EXPECT_EQ(adb_getTestSignalOutputResponse_sizeof_speakerIndex(r, env), 2);
    // A cleared int slot reads as 0, the same as a stored 0; only the nil test for that index
    // tells them apart.
    EXPECT_EQ(adb_getTestSignalOutputResponse_get_speakerIndex_at(r, env, 0), 0);
    EXPECT_TRUE(adb_getTestSignalOutputResponse_is_speakerIndex_nil_at(r, env, 0));
    EXPECT_FALSE(adb_getTestSignalOutputResponse_is_speakerIndex_nil(r, env));

    // The mode is a required child and is set before writing. The record takes the new object
    // over, so it is not freed here.
    adb_getTestSignalOutputResponse_set_outputMode(r, env, adb_testSignalOutputMode_create_with_values(env, "speaker"));
    EXPECT_EQ(text(adb_getTestSignalOutputResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)),
              "<n:getTestSignalOutputResponse xmlns:n=\"" SMI_NS_V1_0
              "\"><outputMode>speaker</outputMode><speakerIndex>5</speakerIndex></n:getTestSignalOutputResponse>");

    // Slot 0 was cleared earlier, so clearing slot 1 leaves no value: the property becomes nil
    // while the size remains 2.
    EXPECT_EQ(adb_getTestSignalOutputResponse_set_speakerIndex_nil_at(r, env, 1), AXIS2_SUCCESS);
    EXPECT_TRUE(adb_getTestSignalOutputResponse_is_speakerIndex_nil(r, env));
    EXPECT_EQ(adb_getTestSignalOutputResponse_sizeof_speakerIndex(r, env), 2);
    // A slot must exist to be set; items are appended with add.
    EXPECT_EQ(adb_getTestSignalOutputResponse_set_speakerIndex_at(r, env, 1, 9), AXIS2_SUCCESS);
    // With two slots the valid indexes are 0 and 1, so index 2 is refused instead of extending the
    // list.
    EXPECT_EQ(adb_getTestSignalOutputResponse_set_speakerIndex_at(r, env, 2, 9), AXIS2_FAILURE);
    EXPECT_FALSE(adb_getTestSignalOutputResponse_is_speakerIndex_nil(r, env));
    // A missing record gives -1, which keeps it distinct from the 0 of an unset list.
    EXPECT_EQ(adb_getTestSignalOutputResponse_sizeof_speakerIndex(nullptr, env), -1);

    // The list held, handed back, is kept; NULL unsets the property and drops the list.
    axutil_array_list_t* held = adb_getTestSignalOutputResponse_get_speakerIndex(r, env);
    // Setting normally replaces the old list; when both are the same pointer it must not be freed
    // first. The 9 in slot 1 proves that the content survived.
    EXPECT_EQ(adb_getTestSignalOutputResponse_set_speakerIndex(r, env, held), AXIS2_SUCCESS);
    EXPECT_EQ(adb_getTestSignalOutputResponse_get_speakerIndex_at(r, env, 1), 9);
    EXPECT_EQ(adb_getTestSignalOutputResponse_set_speakerIndex(r, env, nullptr), AXIS2_SUCCESS);
    EXPECT_TRUE(adb_getTestSignalOutputResponse_is_speakerIndex_nil(r, env));
    EXPECT_EQ(adb_getTestSignalOutputResponse_get_speakerIndex(r, env), nullptr);
    // Adding after the list was dropped starts a new one, hence the size of 1 and not 3.
    EXPECT_EQ(adb_getTestSignalOutputResponse_add_speakerIndex(r, env, 4), AXIS2_SUCCESS);
    EXPECT_EQ(adb_getTestSignalOutputResponse_sizeof_speakerIndex(r, env), 1);

    // A list of only cleared slots is held but leaves the property unset.
    axutil_array_list_t* empty = axutil_array_list_create(env, 2);
    // A null entry is what a cleared slot looks like inside the list.
    axutil_array_list_add(empty, env, nullptr);
    EXPECT_EQ(adb_getTestSignalOutputResponse_set_speakerIndex(r, env, empty), AXIS2_SUCCESS);
    EXPECT_TRUE(adb_getTestSignalOutputResponse_is_speakerIndex_nil(r, env));
    EXPECT_EQ(adb_getTestSignalOutputResponse_sizeof_speakerIndex(r, env), 1);
    // The record took the handed-in list over, so this one call releases that too, as the leak
    // count confirms.
    adb_getTestSignalOutputResponse_free(r, env);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(leaked(), 0);
}

// Follows three pairs through writing, reading back, clearing and detaching. The record owns each
// pair added to it, until free_popping_value passes the list to the caller.
TEST_F(ArrayPropertyTest, PairsAreWrittenInOrderAndReadBack) {
    auto* r = adb_getDeviceInfoResponse_create(env);
    adb_getDeviceInfoResponse_add_keyValuePair(r, env, pair("model", "Q<1>"));
    adb_getDeviceInfoResponse_add_keyValuePair(r, env, pair("ip", "10.0.0.1"));
    adb_getDeviceInfoResponse_add_keyValuePair(r, env, pair("quote", "\"&"));
    // Adding a null pair succeeds but appends no slot, so the size stays at 3.
    EXPECT_EQ(adb_getDeviceInfoResponse_add_keyValuePair(r, env, nullptr), AXIS2_SUCCESS);
    EXPECT_EQ(adb_getDeviceInfoResponse_sizeof_keyValuePair(r, env), 3);
    std::string written = text(adb_getDeviceInfoResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr));
    // The item element itself is unqualified and names its type through xsi:type, while its key
    // and value children carry the prefix of the types namespace.
    const std::string item = "<keyValuePair xsi:type=\"keyValuePair\">";
    EXPECT_EQ(canonical(written),
              "<n:getDeviceInfoResponse xmlns:n=\"" SMI_NS_V1_0 "\" xmlns:n0=\"" SMI_NS_TYPES "\" xmlns:xsi=\"" SMI_NS_XSI
              "\">" + item + "<n0:key>model</n0:key><n0:value>Q&lt;1&gt;</n0:value></keyValuePair>" + item +
                  "<n0:key>ip</n0:key><n0:value>10.0.0.1</n0:value></keyValuePair>" + item +
                  "<n0:key>quote</n0:key><n0:value>&quot;&amp;</n0:value></keyValuePair></n:getDeviceInfoResponse>");

    // The document just written serves as input. Items 0 and 2 hold the characters that had to be
    // escaped, so comparing their values shows that escaping is undone exactly once.
    axiom_node_t* node = parse(written);
    auto* back = adb_getDeviceInfoResponse_create(env);
    ASSERT_EQ(adb_getDeviceInfoResponse_deserialize(back, env, &node, nullptr, AXIS2_FALSE), AXIS2_SUCCESS);
    ASSERT_EQ(adb_getDeviceInfoResponse_sizeof_keyValuePair(back, env), 3);
    EXPECT_STREQ(adb_keyValuePair_get_value(adb_getDeviceInfoResponse_get_keyValuePair_at(back, env, 0), env), "Q<1>");
    EXPECT_STREQ(adb_keyValuePair_get_value(adb_getDeviceInfoResponse_get_keyValuePair_at(back, env, 2), env), "\"&");

    // A cleared middle slot keeps the size and is left out.
    EXPECT_EQ(adb_getDeviceInfoResponse_remove_keyValuePair_at(r, env, 1), AXIS2_SUCCESS);
    EXPECT_EQ(adb_getDeviceInfoResponse_sizeof_keyValuePair(r, env), 3);
    written = text(adb_getDeviceInfoResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr));
    EXPECT_EQ(written.find("10.0.0.1"), std::string::npos);
    EXPECT_NE(written.find("model"), std::string::npos);
    EXPECT_NE(written.find("quote"), std::string::npos);

    // Frees the record but not its list, so r must not be used after this line.
    axutil_array_list_t* popped = adb_getDeviceInfoResponse_free_popping_value(r, env);
    ASSERT_NE(popped, nullptr);
    EXPECT_EQ(axutil_array_list_size(popped, env), 3);
    // All three slots are visited, and the middle one is null because it was cleared above. The
    // pairs are freed before the list, since freeing the list does not free what its entries point
    // to.
    for (int i = 0; i < 3; ++i)
        if (void* p = axutil_array_list_get(popped, env, i)) adb_keyValuePair_free(static_cast<adb_keyValuePair_t*>(p), env);
    axutil_array_list_free(popped, env);
    adb_getDeviceInfoResponse_free(back, env);
    EXPECT_EQ(leaked(), 0);
}

// An unset required value does not stop the writing: the pair appears without its value element,
// and the only trace is one logged message.
TEST_F(ArrayPropertyTest, APairWithAnUnsetValueIsWrittenWithItsKeyOnly) {
    auto* r = adb_getSystemVersionsResponse_create(env);
    auto* p = adb_keyValuePair_create(env);
    adb_keyValuePair_set_key(p, env, "kernel");
    adb_getSystemVersionsResponse_add_keyValuePair(r, env, p);
    EXPECT_EQ(canonical(text(adb_getSystemVersionsResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr,
                                                                     nullptr))),
              "<n:getSystemVersionsResponse xmlns:n=\"" SMI_NS_V1_1 "\" xmlns:n0=\"" SMI_NS_TYPES "\" xmlns:xsi=\""
              SMI_NS_XSI "\"><keyValuePair xsi:type=\"keyValuePair\"><n0:key>kernel</n0:key></keyValuePair>"
              "</n:getSystemVersionsResponse>");
    EXPECT_EQ(messages(), Lines{"Nil value found in non-nillable property value"});
    adb_getSystemVersionsResponse_free(r, env);

    // Without any pair the element is written empty, and the types and xsi namespaces are not
    // declared because nothing uses them.
    auto* none = adb_getSystemVersionsResponse_create(env);
    EXPECT_EQ(text(adb_getSystemVersionsResponse_serialize(none, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)),
              "<n:getSystemVersionsResponse xmlns:n=\"" SMI_NS_V1_1 "\"></n:getSystemVersionsResponse>");
    adb_getSystemVersionsResponse_free(none, env);
}

// The children of a pair must be in the types namespace. Here key and value have none, so the key
// counts as missing although an element of that local name is present.
TEST_F(ArrayPropertyTest, APairWithUnqualifiedChildrenFailsTheDocument) {
    axiom_node_t* node = parse(doc("getDeviceInfoResponse", SMI_NS_V1_0,
                                   "<keyValuePair><key>k</key><value>v</value></keyValuePair>"));
    auto* r = adb_getDeviceInfoResponse_create(env);
    EXPECT_EQ(adb_getDeviceInfoResponse_deserialize(r, env, &node, nullptr, AXIS2_FALSE), AXIS2_FAILURE);
    // The failure is reported at three levels: the key, the pair that needed it, and the list
    // property that should have taken the pair.
    EXPECT_EQ(messages(), (Lines{"non nillable or minOuccrs != 0 element key missing",
                                 "failed in building element keyValuePair ",
                                 "failed in setting the value for keyValuePair "}));
    // The failed pair is not added, so the property stays unset. The record can still be freed
    // normally, and the leak count shows that the half-read pair was released.
    EXPECT_TRUE(adb_getDeviceInfoResponse_is_keyValuePair_nil(r, env));
    adb_getDeviceInfoResponse_free(r, env);
    EXPECT_EQ(leaked(), 0);
}

}  // namespace
}  // namespace bindingtest
