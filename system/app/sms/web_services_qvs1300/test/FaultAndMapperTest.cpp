// The fault detail (adb_fault, adb_faultE0) and the extension mapper's table and dispatch.
#include "BindingFixture.h"

#include <cstring>

#include "adb_fault.h"
#include "adb_faultE0.h"
#include "adb_getTestSignalModeResponse.h"
#include "adb_keyValuePair.h"
#include "adb_testSignalOutputMode.h"
#include "axis2_extension_mapper.h"
#include "binding_ops.h"

namespace bindingtest {
namespace {

// Fixture for the fault element and the extension mapper. Tests go through writeFault when only
// the written text matters, and create their own records when ownership, reading or dispatch is
// being checked. The env, the message log and the leak count come from the base fixture, so a test
// that expects a leak count of zero must free all it creates before asking.
class FaultAndMapperTest : public BindingTest {
protected:
    // The mapper's name parameters are mutable axis2_char_t pointers, so a string literal needs
    // this cast. It only satisfies the parameter type; the literal itself must not be written
    // through.
    static axis2_char_t* name(const char* s) { return const_cast<axis2_char_t*>(s); }
    // Builds a fault, wraps it in its element and returns the written text. A null reason skips
    // the setter, which leaves the reason unset, a different case from an empty string. The
    // element takes over the fault when set, so freeing the element releases both.
    std::string writeFault(const char* reason) {
        adb_fault_t* fault = adb_fault_create(env);
        if (reason) adb_fault_set_reason(fault, env, reason);
        adb_faultE0_t* element = adb_faultE0_create(env);
        EXPECT_EQ(adb_faultE0_set_fault(element, env, fault), AXIS2_SUCCESS);
        std::string out = text(adb_faultE0_serialize(element, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr));
        adb_faultE0_free(element, env);
        return out;
    }
};

// Three reasons are written: plain text, text with characters XML must escape, and none. Then an
// element without any fault is written, which is refused.
TEST_F(FaultAndMapperTest, AFaultIsOneElementTypedFaultWithItsReason) {
    // One type attribute, in the XML Schema instance namespace, on the element the type fills.
    EXPECT_EQ(canonical(writeFault("Invalid Argument(s)")),
              "<n:fault xmlns:n=\"" SMI_NS_V1_0 "\" xmlns:n0=\"" SMI_NS_TYPES "\" xmlns:xsi=\"" SMI_NS_XSI
              "\" xsi:type=\"fault\"><n0:reason>Invalid Argument(s)</n0:reason></n:fault>");
    // The less-than sign, ampersand and double quotes must come out as entities, even though
    // quotes would be legal in element text.
    EXPECT_EQ(canonical(writeFault("a<b & \"c\"")),
              "<n:fault xmlns:n=\"" SMI_NS_V1_0 "\" xmlns:n0=\"" SMI_NS_TYPES "\" xmlns:xsi=\"" SMI_NS_XSI
              "\" xsi:type=\"fault\"><n0:reason>a&lt;b &amp; &quot;c&quot;</n0:reason></n:fault>");
    // With an unset reason the fault is still written with its type attribute, but has no reason
    // child.
    EXPECT_EQ(canonical(writeFault(nullptr)), "<n:fault xmlns:n=\"" SMI_NS_V1_0 "\" xmlns:n0=\"" SMI_NS_TYPES
                                              "\" xmlns:xsi=\"" SMI_NS_XSI "\" xsi:type=\"fault\"></n:fault>");
    // Checked here because the next step logs a message on purpose.
    EXPECT_TRUE(messages().empty());

    // An element that was given no fault differs from a fault without a reason: the property is
    // required, so serialize returns null and logs one line. Setting a null fault is refused as
    // well, and the element can still be freed.
    adb_faultE0_t* empty = adb_faultE0_create(env);
    EXPECT_EQ(adb_faultE0_serialize(empty, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr), nullptr);
    EXPECT_EQ(messages(), Lines{"Nil value found in non-nillable property fault"});
    EXPECT_EQ(adb_faultE0_set_fault(empty, env, nullptr), AXIS2_FAILURE);
    adb_faultE0_free(empty, env);
    EXPECT_EQ(leaked(), 0);
}

// Writes a fault, reads it into a new element and writes it again. The second text must equal the
// first exactly, so it is compared without canonical.
TEST_F(FaultAndMapperTest, AWrittenFaultReadsBackAndARoundTripIsStable) {
    std::string first = writeFault("I/O Error");
    axiom_node_t* node = parse(first);
    adb_faultE0_t* element = adb_faultE0_create(env);
    ASSERT_EQ(adb_faultE0_deserialize(element, env, &node, nullptr, AXIS2_FALSE), AXIS2_SUCCESS);
    EXPECT_STREQ(adb_fault_get_reason(adb_faultE0_get_fault(element, env), env), "I/O Error");
    EXPECT_EQ(text(adb_faultE0_serialize(element, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)), first);
    // This call frees the element but hands its fault to the caller. The reason is still readable
    // afterwards, and the fault then needs its own free for the leak count to reach zero.
    adb_fault_t* popped = adb_faultE0_free_popping_value(element, env);
    EXPECT_STREQ(adb_fault_get_reason(popped, env), "I/O Error");
    adb_fault_free(popped, env);
    EXPECT_EQ(leaked(), 0);
}

// Runs a table of fault documents through deserialize and checks the status, the logged lines and,
// on success, the reason.
TEST_F(FaultAndMapperTest, ReadingAFault) {
    // In a successful row a null reason means the field must read as nil, while an empty string
    // means it was present but empty. An unqualified reason, or one that follows another element,
    // is passed over without an error. A reason marked nil fails, and its four lines run from the
    // inner field out to the fault property. The last row fails because the element's own
    // namespace differs from the expected one.
    const struct {
        std::string xml;
        axis2_status_t status;
        const char* reason;
        Lines lines;
    } cases[] = {
        {doc("fault", SMI_NS_V1_0, "<reason>unqualified</reason>"), AXIS2_SUCCESS, nullptr, {}},
        {doc("fault", SMI_NS_V1_0, "<n0:other/><n0:reason>late</n0:reason>"), AXIS2_SUCCESS, nullptr, {}},
        {doc("fault", SMI_NS_V1_0, "<n0:reason/>"), AXIS2_SUCCESS, "", {}},
        {doc("fault", SMI_NS_V1_0, "<n0:reason nil=\"1\"/>"), AXIS2_FAILURE, nullptr,
         {"NULL value is set to a non nillable element reason", "failed in setting the value for reason ",
          "failed in building adb object for element fault", "failed in setting the value for fault "}},
        {doc("fault", SMI_NS_V1_1, "<n0:reason>x</n0:reason>"), AXIS2_FAILURE, nullptr,
         {"Failed in building adb object for fault : Expected fault|" SMI_NS_V1_0 " but returned fault|" SMI_NS_V1_1
          "|n"}},
    };
    for (const auto& c : cases) {
        // The log gathers lines across cases, so it is emptied before each one to compare only
        // that case's lines.
        clearLog();
        axiom_node_t* node = parse(c.xml);
        adb_faultE0_t* element = adb_faultE0_create(env);
        EXPECT_EQ(adb_faultE0_deserialize(element, env, &node, nullptr, AXIS2_FALSE), c.status) << c.xml;
        EXPECT_EQ(messages(), c.lines) << c.xml;
        if (c.status == AXIS2_SUCCESS) {
            adb_fault_t* fault = adb_faultE0_get_fault(element, env);
            ASSERT_NE(fault, nullptr);
            if (c.reason) {
                EXPECT_STREQ(adb_fault_get_reason(fault, env), c.reason);
            } else {
                // Success alone does not show that a reason was found, so a skipped reason is
                // confirmed through its nil flag.
                EXPECT_TRUE(adb_fault_is_reason_nil(fault, env));
            }
        }
        adb_faultE0_free(element, env);
    }
}

// Pins the names, the order and the count of the mapper's table, so adding, removing or moving a
// row must be matched in this list.
TEST_F(FaultAndMapperTest, TheMapperHoldsTheTwentyFiveNamedTypesInOrder) {
    const char* expected[] = {"testSignalType", "audioTypeEnum", "lastVeltoConfigPushErrorType", "UUID",
                              "lastVeltoConfigPushStatus", "crossoverFilter", "polarity", "filterID",
                              "allPassFilter", "crossoverFilterType", "veltoContentStatus", "testSignalOutputMode",
                              "keyValuePair", "type_type0", "crossoverType", "bitstreamInfo", "fault", "audioType",
                              "severity_type0", "shelfFilter", "testSignalObjectPath", "parametricFilter",
                              "shelfType", "bedChannelId", "crossoverSlope"};
    size_t count = 0;
    const adb::MapperRow* rows = adb::mapper_rows(&count);
    // A fatal check, because the loop below indexes the expected list with the table's count.
    ASSERT_EQ(count, std::size(expected));
    for (size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(rows[i].schema_name, expected[i]);
        // The binding name is the schema name behind a fixed prefix, so the row for fault must
        // carry adb_fault.
        EXPECT_EQ(std::string(rows[i].ops->binding), std::string("adb_") + expected[i]);
        // Each row creates an empty record that records its own binding name.
        void* o = rows[i].ops->create(env);
        EXPECT_STREQ(adb_type_get_type(static_cast<adb_type_t*>(o)), rows[i].ops->binding);
        // The default name is adb_fault for all rows, yet each record is released properly,
        // because the free is chosen by the name the record carries.
        EXPECT_EQ(axis2_extension_mapper_free(static_cast<adb_type_t*>(o), env, name("adb_fault")), AXIS2_SUCCESS);
    }
    EXPECT_EQ(adb_type_get_type(nullptr), nullptr);
    EXPECT_EQ(leaked(), 0);
}

// The type attribute in a document has no say in which record is created; the name passed by the
// caller decides. The elements cover no attribute, an unrelated one, prefixed and bare type names,
// a type attribute from another namespace, an unknown name and the name of a different mapped
// type.
TEST_F(FaultAndMapperTest, CreateFromNodeAlwaysMakesTheDeclaredType) {
    const char* elements[] = {
        "<outputMode/>",
        "<outputMode a=\"1\"/>",
        "<outputMode xmlns:xsi=\"" SMI_NS_XSI "\" xsi:type=\"n0:testSignalOutputMode\"/>",
        "<outputMode xmlns:xsi=\"" SMI_NS_XSI "\" xsi:type=\"testSignalOutputMode\"/>",
        "<outputMode xmlns:o=\"urn:other\" o:type=\"x:testSignalOutputMode\"/>",
        "<outputMode xmlns:xsi=\"" SMI_NS_XSI "\" xsi:type=\"noSuchType\"/>",
        "<outputMode xmlns:xsi=\"" SMI_NS_XSI "\" xsi:type=\"keyValuePair\"/>",
    };
    for (const char* xml : elements) {
        axiom_node_t* node = parse(xml);
        adb_type_t* o = axis2_extension_mapper_create_from_node(env, &node, name("adb_testSignalOutputMode"));
        ASSERT_NE(o, nullptr) << xml;
        EXPECT_STREQ(adb_type_get_type(o), "adb_testSignalOutputMode") << xml;
        axis2_extension_mapper_free(o, env, name("adb_testSignalOutputMode"));
    }
    axiom_node_t* node = parse("<outputMode xmlns:xsi=\"" SMI_NS_XSI "\" xsi:type=\"n0:testSignalOutputMode\"/>");
    // The attribute can still be asked for on its own. The prefix is dropped, so
    // n0:testSignalOutputMode gives testSignalOutputMode.
    EXPECT_STREQ(axis2_extension_mapper_type_from_node(env, &node), "testSignalOutputMode");
    // Names without a row give null and log nothing. The match is case-sensitive: adb_fault has a
    // row, adb_Fault has none.
    EXPECT_EQ(axis2_extension_mapper_create_from_node(env, &node, name("adb_setMuteRequest")), nullptr);
    EXPECT_EQ(axis2_extension_mapper_create_from_node(env, &node, name("adb_Fault")), nullptr);
    EXPECT_TRUE(messages().empty());

    // A null node is logged as a failure, but a record of the declared type is still returned. A
    // caller can't detect this failure by testing for null, and still has to free the record.
    axiom_node_t* none = nullptr;
    adb_type_t* o = axis2_extension_mapper_create_from_node(env, &none, name("adb_fault"));
    EXPECT_EQ(messages(), Lines{"Failed in building adb object : NULL elemenet can not be passed to deserialize"});
    EXPECT_STREQ(adb_type_get_type(o), "adb_fault");
    axis2_extension_mapper_free(o, env, name("adb_fault"));
}

// The same rule seen through a whole response: signalType claims to be a keyValuePair, but its
// text is read as the declared enumeration and gives the THUMP value.
TEST_F(FaultAndMapperTest, AnElementTypedAsAnotherTypeIsReadAsTheDeclaredOne) {
    axiom_node_t* node = parse(doc("getTestSignalModeResponse", SMI_NS_V1_0,
                                   "<signalType xsi:type=\"n0:keyValuePair\">thump</signalType>"));
    adb_getTestSignalModeResponse_t* r = adb_getTestSignalModeResponse_create(env);
    ASSERT_EQ(adb_getTestSignalModeResponse_deserialize(r, env, &node, nullptr, AXIS2_FALSE), AXIS2_SUCCESS);
    EXPECT_EQ(adb_testSignalType_get_testSignalType_enum(adb_getTestSignalModeResponse_get_signalType(r, env), env),
              TESTSIGNALTYPE_THUMP);
    adb_getTestSignalModeResponse_free(r, env);
}

// Covers the three ways of choosing a row: by the record's own name, by the default when there is
// no record, and by the default when the record's name is unknown.
TEST_F(FaultAndMapperTest, DispatchUsesTheRecordsNameThenTheDefault) {
    adb_fault_t* fault = adb_fault_create(env);
    // The record's own name wins over any default.
    EXPECT_EQ(axis2_extension_mapper_free(reinterpret_cast<adb_type_t*>(fault), env, name("adb_keyValuePair")),
              AXIS2_SUCCESS);
    env.resetError();
    // With a null record the default picks the row. adb_fault has one, so its free function is
    // reached and reports the null parameter.
    EXPECT_EQ(axis2_extension_mapper_free(nullptr, env, name("adb_fault")), AXIS2_FAILURE);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM);
    // The error is cleared so that the later check for no error speaks only for the three calls
    // that follow, whose defaults have no row.
    env.resetError();
    EXPECT_EQ(axis2_extension_mapper_serialize(nullptr, env, nullptr, nullptr, AXIS2_FALSE, nullptr, nullptr,
                                               name("adb_setMuteRequest")),
              nullptr);
    EXPECT_EQ(axis2_extension_mapper_free(nullptr, env, name("adb_Fault")), AXIS2_FAILURE);
    EXPECT_EQ(axis2_extension_mapper_deserialize(nullptr, env, nullptr, nullptr, AXIS2_FALSE, name("noSuchType")),
              AXIS2_FAILURE);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_NONE);  // no row: silent
    EXPECT_TRUE(messages().empty());

    // A record whose name is in no row goes to the default's functions.
    adb_keyValuePair_t* pair = adb_keyValuePair_create_with_values(env, "k", "v");
    // The record's own name pointer is kept aside because the next line replaces it with a name no
    // row has.
    axis2_char_t* own = pair->property_Type;
    pair->property_Type = name("adb_unknown");
    axiom_node_t* node = parse("<x xmlns:n0=\"" SMI_NS_TYPES "\"><n0:key>a</n0:key><n0:value>b</n0:value></x>");
    EXPECT_EQ(axis2_extension_mapper_deserialize(reinterpret_cast<adb_type_t*>(pair), env, &node, nullptr, AXIS2_FALSE,
                                                 name("adb_keyValuePair")),
              AXIS2_SUCCESS);
    // The key changed from k to a, which shows that the default's deserialize really filled this
    // record.
    EXPECT_STREQ(adb_keyValuePair_get_key(pair, env), "a");
    // The original name goes back before the free, so the record is released as its create
    // function left it.
    pair->property_Type = own;
    adb_keyValuePair_free(pair, env);
    EXPECT_EQ(leaked(), 0);
}

}  // namespace
}  // namespace bindingtest
