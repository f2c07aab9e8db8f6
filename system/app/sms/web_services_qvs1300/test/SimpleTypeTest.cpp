// The simple types: text values, the enumeration numbers of every list, nil, escaping, and
// writing into an open or a closed start tag.
#include "BindingFixture.h"

#include "adb_UUID.h"
#include "adb_audioTypeEnum.h"
#include "adb_bedChannelId.h"
#include "adb_crossoverSlope.h"
#include "adb_crossoverType.h"
#include "adb_lastVeltoConfigPushErrorType.h"
#include "adb_lastVeltoConfigPushStatus.h"
#include "adb_polarity.h"
#include "adb_severity_type0.h"
#include "adb_testSignalObjectPath.h"
#include "adb_testSignalType.h"
#include "adb_type_type0.h"
#include "adb_veltoContentStatus.h"
#include "binding_ops.h"

namespace bindingtest {
namespace {

// Exercises simple types that hold one text value, partly through their own functions and partly
// through the shared descriptor and operation tables, so one loop can cover many types. A value
// goes in as text, as an enumeration number or from a parsed element, and comes back as text,
// number or serialised output. The enumeration number is a view of the stored text, so text
// outside the list is kept but has no number. Objects, nodes and the log all hang on the fixture's
// environment, so tests clear the log just before a step whose messages they compare, and free
// everything before they ask for the leak count.
class SimpleTypeTest : public BindingTest {
protected:
    // Writes an object into a data source under a scratch element; returns the stream's text.
    std::string written(void* object, const adb::TypeOps& ops, int tagClosed) {
        axiom_node_t* node = nullptr;
        axiom_element_create(env, nullptr, "holder", nullptr, &node);
        axiom_node_t* source = nullptr;
        // The data source becomes a child of the holder element, and its stream is where the
        // serializer's output collects.
        axutil_stream_t* stream = axiom_data_source_get_stream(axiom_data_source_create(env, node, &source), env);
        // On success the serializer hands back the node it was given, here the data source.
        EXPECT_EQ(ops.serialize(object, env, source, nullptr, tagClosed, nullptr, nullptr), source);
        // The buffer belongs to the stream, which goes with the tree, so the text is copied before
        // the tree is freed.
        std::string out = axutil_stream_get_buffer(stream, env);
        axiom_node_free_tree(node, env);
        return out;
    }
};

// Number <-> literal for a sample of every enumeration, and the first number past each list.
TEST_F(SimpleTypeTest, EnumNumbersFollowTheSchemaOrder) {
    const struct {
        const adb::SimpleType& type;
        const adb::TypeOps& ops;
        int number;
        const char* literal;
        // The digits ending a constant's name are not its number: CROSSOVERSLOPE_BRICKWALL_9 has
        // to be accepted while 9 itself is refused for the same type.
        int refused;
    } cases[] = {
        {adb::desc_adb_audioTypeEnum, adb::ops_adb_audioTypeEnum, AUDIOTYPEENUM_PCM, "pcm", 7},
        {adb::desc_adb_audioTypeEnum, adb::ops_adb_audioTypeEnum, AUDIOTYPEENUM_TAVIXKORVEX, "tavixKorvex", 7},
        {adb::desc_adb_bedChannelId, adb::ops_adb_bedChannelId, BEDCHANNELID_LC, "lc", 18},
        {adb::desc_adb_bedChannelId, adb::ops_adb_bedChannelId, BEDCHANNELID_CRS, "crs", 18},
        {adb::desc_adb_type_type0, adb::ops_adb_type_type0, TYPE_TYPE0_POWER, "power", 7},
        {adb::desc_adb_severity_type0, adb::ops_adb_severity_type0, SEVERITY_TYPE0_ERROR, "error", 2},
        {adb::desc_adb_testSignalType, adb::ops_adb_testSignalType, TESTSIGNALTYPE_SWEEP, "sweep", 8},
        {adb::desc_adb_testSignalObjectPath, adb::ops_adb_testSignalObjectPath, TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP,
         "allSpeakersSnap", 2},
        {adb::desc_adb_veltoContentStatus, adb::ops_adb_veltoContentStatus, VELTOCONTENTSTATUS_PCMWHENVELTOEXPECTED,
         "pcmWhenVeltoExpected", 3},
        {adb::desc_adb_lastVeltoConfigPushStatus, adb::ops_adb_lastVeltoConfigPushStatus,
         LASTVELTOCONFIGPUSHSTATUS_PENDING, "PENDING", 3},
        {adb::desc_adb_lastVeltoConfigPushErrorType, adb::ops_adb_lastVeltoConfigPushErrorType,
         LASTVELTOCONFIGPUSHERRORTYPE_VALIDATION_ERROR, "VALIDATION_ERROR", 3},
        {adb::desc_adb_polarity, adb::ops_adb_polarity, POLARITY_INVERTED, "inverted", 2},
        {adb::desc_adb_crossoverSlope, adb::ops_adb_crossoverSlope, CROSSOVERSLOPE_24DB_4, "24dB", 9},
        {adb::desc_adb_crossoverSlope, adb::ops_adb_crossoverSlope, CROSSOVERSLOPE_BRICKWALL_9, "Brickwall", 9},
        {adb::desc_adb_crossoverType, adb::ops_adb_crossoverType, CROSSOVERTYPE_HIGHPASS, "HighPass", 3},
    };
    for (const auto& c : cases) {
        void* o = c.ops.create(env);
        EXPECT_EQ(adb::set_enum(c.type, o, env, c.number), AXIS2_SUCCESS);
        EXPECT_STREQ(adb::get_value(c.type, o, env), c.literal);
        // Setting the literal as text must lead back to the number, which covers the opposite
        // direction of the lookup.
        EXPECT_EQ(adb::set_value(c.type, o, env, c.literal), AXIS2_SUCCESS);
        EXPECT_EQ(adb::get_enum(c.type, o, env), c.number) << c.literal;
        // A refused number clears the value held before.
        clearLog();
        EXPECT_EQ(adb::set_enum(c.type, o, env, c.refused), AXIS2_FAILURE);
        EXPECT_TRUE(adb::is_value_nil(c.type, o, env));
        // Compared before the next call, so the list holds only what the refused number logged.
        EXPECT_EQ(messages(), Lines{std::string("Error setting ") + c.type.xml_name + ": undefined enum value"});
        // -1 is what the getter answers for text without a number, so passing that answer back to
        // the setter fails.
        EXPECT_EQ(adb::set_enum(c.type, o, env, -1), AXIS2_FAILURE);
        c.ops.free(o, env);
    }
    EXPECT_EQ(leaked(), 0);
}

// Matching is exact: "PCM" differs from "pcm" in case and "pcm " by a trailing space, so both give
// -1. The text setter does not check the list and reports success, so a caller that needs a listed
// value must look at the number.
TEST_F(SimpleTypeTest, TextsOutsideTheListAreKeptAndAnswerMinusOne) {
    adb_audioTypeEnum_t* o = adb_audioTypeEnum_create(env);
    for (const char* textValue : {"PCM", "pcm ", "", "anything at all"}) {
        EXPECT_EQ(adb_audioTypeEnum_set_audioTypeEnum(o, env, textValue), AXIS2_SUCCESS);
        EXPECT_STREQ(adb_audioTypeEnum_get_audioTypeEnum(o, env), textValue);
        EXPECT_EQ(adb_audioTypeEnum_get_audioTypeEnum_enum(o, env), -1);
    }
    adb_audioTypeEnum_reset_audioTypeEnum(o, env);
    // An unset value gives -1 just as unknown text does; a null object does too, but also sets the
    // environment's error number.
    EXPECT_EQ(adb_audioTypeEnum_get_audioTypeEnum_enum(o, env), -1);
    EXPECT_EQ(adb_audioTypeEnum_get_audioTypeEnum_enum(nullptr, env), -1);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM);
    adb_audioTypeEnum_free(o, env);
}

TEST_F(SimpleTypeTest, SettersCopyKeepTheSamePointerAndRefuseNull) {
    adb_testSignalType_t* o = adb_testSignalType_create_with_values(env, "pinkNoise");
    axis2_char_t* held = adb_testSignalType_get_testSignalType(o, env);
    // Passing the object its own pointer must not release the text before it is read; the
    // unchanged address afterwards shows that no new copy took its place.
    EXPECT_EQ(adb_testSignalType_set_testSignalType(o, env, held), AXIS2_SUCCESS);
    EXPECT_EQ(adb_testSignalType_get_testSignalType(o, env), held);
    EXPECT_EQ(adb_testSignalType_set_testSignalType(o, env, nullptr), AXIS2_FAILURE);
    EXPECT_EQ(messages(), Lines{"testSignalType is being set to NULL, but it is not a nullable element"});
    // A refused null leaves the old text in place, unlike a refused enumeration number, which
    // clears it.
    EXPECT_STREQ(adb_testSignalType_get_testSignalType(o, env), "pinkNoise");
    // This frees the object but hands its text to the caller, who must release it with the
    // environment's allocator; o may not be used afterwards.
    axis2_char_t* popped = adb_testSignalType_free_popping_value(o, env);
    EXPECT_STREQ(popped, "pinkNoise");
    AXIS2_FREE(env.env()->allocator, popped);
    // No object comes back for a null text, and the leak count below also covers whatever was
    // allocated on the way.
    EXPECT_EQ(adb_testSignalType_create_with_values(env, nullptr), nullptr);
    EXPECT_EQ(leaked(), 0);
}

// Only the first child counts: in the third case it is a comment, so the value is empty and "pcm"
// is never reached. An unprefixed nil of "TRUE" refuses the element, while "1" or a namespaced
// xsi:nil does not stop the text being read.
TEST_F(SimpleTypeTest, ReadingTakesTheFirstTextChildAndRefusesNilTrue) {
    const struct {
        const char* xml;
        axis2_status_t status;
        const char* value;  // NULL: left as it was ("before")
    } cases[] = {
        {"<v>tavixKorvex</v>", AXIS2_SUCCESS, "tavixKorvex"},
        {"<v/>", AXIS2_SUCCESS, ""},
        {"<v><!-- c -->pcm</v>", AXIS2_SUCCESS, ""},
        {"<v nil=\"TRUE\">pcm</v>", AXIS2_FAILURE, nullptr},
        {"<v nil=\"1\">pcm</v>", AXIS2_SUCCESS, "pcm"},
        {"<v xmlns:xsi=\"" SMI_NS_XSI "\" xsi:nil=\"true\">pcm</v>", AXIS2_SUCCESS, "pcm"},
        {"<v>a &amp; b</v>", AXIS2_SUCCESS, "a & b"},
    };
    for (const auto& c : cases) {
        // Starting from "before" tells an overwritten value from an untouched one: an empty
        // element must leave "", a refused one must leave "before".
        adb_audioTypeEnum_t* o = adb_audioTypeEnum_create_with_values(env, "before");
        axiom_node_t* node = parse(c.xml);
        clearLog();
        EXPECT_EQ(adb_audioTypeEnum_deserialize(o, env, &node, nullptr, AXIS2_FALSE), c.status) << c.xml;
        EXPECT_STREQ(adb_audioTypeEnum_get_audioTypeEnum(o, env), c.value ? c.value : "before") << c.xml;
        if (c.status == AXIS2_FAILURE) {
            EXPECT_EQ(messages(), Lines{"NULL value is set to a non nillable element audioTypeEnum"});
        }
        adb_audioTypeEnum_free(o, env);
    }
}

// Quotes may stay as they are because the text is written as element content, not inside an
// attribute value.
TEST_F(SimpleTypeTest, WritingEscapesAngleBracketsAndAmpersandButNotQuotes) {
    adb_UUID_t* o = adb_UUID_create_with_values(env, "not <a> uuid & \"so\" 'what'");
    EXPECT_EQ(written(o, adb::ops_adb_UUID, AXIS2_TRUE), "not &lt;a&gt; uuid &amp; \"so\" 'what'");
    // With the start tag still open, the serializer first writes the ">" that ends it; with the
    // tag closed, the output is the text alone.
    EXPECT_EQ(written(o, adb::ops_adb_UUID, AXIS2_FALSE), ">not &lt;a&gt; uuid &amp; \"so\" 'what'");
    adb_UUID_reset_UUID(o, env);
    EXPECT_EQ(adb_UUID_serialize_to_string(o, env, nullptr), nullptr);  // unset: nothing is written
    // Even an unset value has to end the open start tag, or the markup that follows would land
    // inside it.
    EXPECT_EQ(written(o, adb::ops_adb_UUID, AXIS2_FALSE), ">");
    // Without a data source to write into there is no result.
    axiom_node_t* node = nullptr;
    axiom_element_create(env, nullptr, "plain", nullptr, &node);
    // A plain element has no stream to write to, so the result is null rather than the node; the
    // element remains the test's to free.
    EXPECT_EQ(adb_UUID_serialize(o, env, node, nullptr, AXIS2_FALSE, nullptr, nullptr), nullptr);
    axiom_node_free_tree(node, env);
    adb_UUID_free(o, env);
    EXPECT_EQ(leaked(), 0);
}

}  // namespace
}  // namespace bindingtest
