// The complex pattern on setMuteRequest and its neighbours: reading booleans, ints and strings,
// the name check, missing, empty and out-of-order children, writing and the accessors.
#include "BindingFixture.h"

#include "adb_getGainResponse.h"
#include "adb_getMuteRequest.h"
#include "adb_getSerialNumberResponse.h"
#include "adb_getSiteInfoResponse.h"
#include "adb_setGainRequest.h"
#include "adb_setMuteRequest.h"
#include "adb_setMuteResponse.h"

namespace bindingtest {
namespace {

// Small documents are read into records, the accessors and the exact log lines are checked, and
// records are serialized back to text. The cases fix the reading rules: the root must match by
// name and namespace, children are taken in sequence by local name, and a required child that is
// missing or empty fails the document with a message. Other cases cover who owns strings and
// popped values, and how NULL records are reported through the environment's error number. Tests
// that count leaked blocks free their records by hand first, while the others may leave them to
// the fixture.
class DocumentPatternTest : public BindingTest {
protected:
    // Reads a setMuteRequest around inner; the record is freed with the fixture.
    adb_setMuteRequest_t* readMute(const std::string& inner, axis2_status_t expected,
                                   axis2_bool_t dontCare = AXIS2_FALSE, const std::string& ns = SMI_NS_V1_0) {
        // The namespace is a parameter so that a test can present the right element name in the
        // wrong namespace.
        return readOwned(adb_setMuteRequest_create, adb_setMuteRequest_deserialize, adb_setMuteRequest_free,
                         doc("setMuteRequest", ns, inner), expected, dontCare);
    }
};

TEST_F(DocumentPatternTest, BooleanIsTrueOnlyForTrueInAnyCase) {
    // The whole text is compared without trimming, so " true" with its leading blank is false.
    // Unknown words are false too, and never a reading error.
    const struct {
        const char* text;
        axis2_bool_t value;
    } cases[] = {{"true", 1}, {"TRUE", 1}, {"True", 1}, {"1", 0}, {"yes", 0}, {"false", 0}, {" true", 0}};
    for (const auto& c : cases) {
        auto* r = readMute(std::string("<shouldBeMuted>") + c.text + "</shouldBeMuted>", AXIS2_SUCCESS);
        EXPECT_EQ(adb_setMuteRequest_get_shouldBeMuted(r, env), c.value) << c.text;
        // A value read as false is still a set value; nil means that none was stored.
        EXPECT_FALSE(adb_setMuteRequest_is_shouldBeMuted_nil(r, env));
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(DocumentPatternTest, ChildrenMatchByLocalNameInAnyNamespacePastBlanksAndComments) {
    auto* r = readMute("\n  <!-- c --> <x:shouldBeMuted xmlns:x=\"urn:other\">true</x:shouldBeMuted>\n", AXIS2_SUCCESS);
    EXPECT_TRUE(adb_setMuteRequest_get_shouldBeMuted(r, env));
    // An unknown element after the last expected child is ignored, whereas one standing before it
    // makes the child count as missing.
    r = readMute("<n0:shouldBeMuted>TRUE</n0:shouldBeMuted><unexpected/>", AXIS2_SUCCESS);
    EXPECT_TRUE(adb_setMuteRequest_get_shouldBeMuted(r, env));
}

TEST_F(DocumentPatternTest, ReadingFailuresLogTheirTexts) {
    // A missing child logs one line and an empty one logs two. In the second case the expected
    // element exists, but the reader finds another in its place and does not search further.
    const struct {
        const char* inner;
        Lines lines;
    } cases[] = {
        {"", {"non nillable or minOuccrs != 0 element shouldBeMuted missing"}},
        {"<unexpected/><shouldBeMuted>true</shouldBeMuted>",
         {"non nillable or minOuccrs != 0 element shouldBeMuted missing"}},
        {"<shouldBeMuted/>",
         {"NULL value is set to a non nillable element shouldBeMuted", "failed in setting the value for shouldBeMuted "}},
    };
    for (const auto& c : cases) {
        // Each row is compared with the complete log, so lines from the row before must go.
        clearLog();
        auto* r = readMute(c.inner, AXIS2_FAILURE);
        EXPECT_EQ(messages(), c.lines) << c.inner;
        EXPECT_TRUE(adb_setMuteRequest_is_shouldBeMuted_nil(r, env));
    }
}

TEST_F(DocumentPatternTest, DontCareMinoccursSkipsAMissingChild) {
    // With the last flag true the missing child is neither logged nor an error; the property just
    // stays nil.
    auto* r = readMute("<other/>", AXIS2_SUCCESS, AXIS2_TRUE);
    EXPECT_TRUE(adb_setMuteRequest_is_shouldBeMuted_nil(r, env));
    EXPECT_TRUE(messages().empty());
}

TEST_F(DocumentPatternTest, TheDocumentElementMustBeTheTypesQualifiedName) {
    readMute("<shouldBeMuted>true</shouldBeMuted>", AXIS2_FAILURE, AXIS2_FALSE, SMI_NS_V1_1);
    // The name found is reported as local name, namespace and prefix, joined by bars.
    EXPECT_EQ(messages(), Lines{"Failed in building adb object for setMuteRequest : Expected setMuteRequest|" SMI_NS_V1_0
                                " but returned setMuteRequest|" SMI_NS_V1_1 "|n"});

    clearLog();
    axiom_node_t* node = parse("<setMuteRequest><shouldBeMuted>true</shouldBeMuted></setMuteRequest>");
    adb_setMuteRequest_t* r = adb_setMuteRequest_create(env);
    EXPECT_EQ(adb_setMuteRequest_deserialize(r, env, &node, nullptr, AXIS2_FALSE), AXIS2_FAILURE);
    // An element in no namespace is reported by its local name alone, without bars.
    EXPECT_EQ(messages(), Lines{"Failed in building adb object for setMuteRequest : Expected setMuteRequest|" SMI_NS_V1_0
                                " but returned setMuteRequest"});
    clearLog();
    // The pointer to the node is valid but the node is NULL, which has a message of its own.
    axiom_node_t* none = nullptr;
    EXPECT_EQ(adb_setMuteRequest_deserialize(r, env, &none, nullptr, AXIS2_FALSE), AXIS2_FAILURE);
    EXPECT_EQ(messages(),
              Lines{"Failed in building adb object for setMuteRequest : NULL element can not be passed to deserialize"});
    adb_setMuteRequest_free(r, env);
}

TEST_F(DocumentPatternTest, WritesUnqualifiedChildrenUnderPrefixN) {
    adb_setMuteRequest_t* r = adb_setMuteRequest_create_with_values(env, AXIS2_TRUE);
    EXPECT_EQ(canonical(text(adb_setMuteRequest_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr))),
              "<n:setMuteRequest xmlns:n=\"" SMI_NS_V1_0 "\"><shouldBeMuted>true</shouldBeMuted></n:setMuteRequest>");
    // Reset makes the required property nil, so the next serialize returns no node and logs why.
    adb_setMuteRequest_reset_shouldBeMuted(r, env);
    EXPECT_EQ(adb_setMuteRequest_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr), nullptr);
    EXPECT_EQ(messages(), Lines{"Nil value found in non-nillable property shouldBeMuted"});
    // Popping frees the record as well as returning its value; a nil boolean comes back as false.
    EXPECT_EQ(adb_setMuteRequest_free_popping_value(r, env), AXIS2_FALSE);

    adb_getGainResponse_t* g = adb_getGainResponse_create_with_values(env, 70);
    EXPECT_EQ(text(adb_getGainResponse_serialize(g, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)),
              "<n:getGainResponse xmlns:n=\"" SMI_NS_V1_0 "\"><gain>70</gain></n:getGainResponse>");
    // The int is returned by value, so nothing remains to be freed once the record is gone.
    EXPECT_EQ(adb_getGainResponse_free_popping_value(g, env), 70);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(DocumentPatternTest, IntTextReadsAsTheCLibraryReadsIt) {
    // Reading stops at the first character that does not fit: "12abc" gives 12, "3.7" gives 3 and
    // "abc" gives 0. Values beyond the int range are held at its ends. The minimum is written as
    // -2147483647 - 1 because 2147483648 does not fit an int literal.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"150", 150}, {"-7", -7}, {"  42", 42}, {"12abc", 12}, {"abc", 0}, {"3.7", 3},
                 {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases) {
        axiom_node_t* node = parse(doc("setGainRequest", SMI_NS_V1_0, std::string("<gain>") + c.text + "</gain>"));
        adb_setGainRequest_t* r = adb_setGainRequest_create(env);
        // Even text without digits succeeds, so a caller cannot tell "abc" from a real 0.
        EXPECT_EQ(adb_setGainRequest_deserialize(r, env, &node, nullptr, AXIS2_FALSE), AXIS2_SUCCESS);
        EXPECT_EQ(adb_setGainRequest_get_gain(r, env), c.value) << c.text;
        adb_setGainRequest_free(r, env);
    }
}

TEST_F(DocumentPatternTest, EmptyDocumentsReadAnyElementAndWriteTheBareElement) {
    adb_getMuteRequest_t* r = adb_getMuteRequest_create(env);
    // Neither the name, the namespace nor the child matters, because a type without properties
    // checks nothing in the element.
    axiom_node_t* node = parse("<other xmlns=\"urn:x\"><child/></other>");
    EXPECT_EQ(adb_getMuteRequest_deserialize(r, env, &node, nullptr, AXIS2_FALSE), AXIS2_SUCCESS);
    // The node is valid, so the failure and the error number below come from the NULL record
    // alone.
    EXPECT_EQ(adb_getMuteRequest_deserialize(nullptr, env, &node, nullptr, AXIS2_FALSE), AXIS2_FAILURE);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM);
    // Releases the record; with no property to hand over, the result is NULL.
    EXPECT_EQ(adb_getMuteRequest_free_popping_value(r, env), nullptr);
    adb_setMuteResponse_t* s = adb_setMuteResponse_create_with_values(env);
    EXPECT_EQ(text(adb_setMuteResponse_serialize(s, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)),
              "<n:setMuteResponse xmlns:n=\"" SMI_NS_V1_0 "\"/>");
    adb_setMuteResponse_free(s, env);
    EXPECT_TRUE(messages().empty());
}

TEST_F(DocumentPatternTest, NullRecordsSetTheNullParamError) {
    // Clearing the error before a check makes sure that the number seen comes from the calls that
    // follow.
    env.resetError();
    EXPECT_EQ(adb_setMuteRequest_set_shouldBeMuted(nullptr, env, AXIS2_TRUE), AXIS2_FAILURE);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM);
    EXPECT_EQ(env.statusCode(), AXIS2_FAILURE);
    env.resetError();
    // A NULL record reports its property as nil, and the error number tells this apart from a real
    // record without a value.
    EXPECT_TRUE(adb_setMuteRequest_is_shouldBeMuted_nil(nullptr, env));
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM);
    env.resetError();
    // The getter's false looks like a stored false. The error number is checked only once, after
    // the last of these three calls.
    EXPECT_EQ(adb_setMuteRequest_get_shouldBeMuted(nullptr, env), AXIS2_FALSE);
    EXPECT_EQ(adb_setMuteRequest_free(nullptr, env), AXIS2_FAILURE);
    EXPECT_EQ(adb_setMuteRequest_serialize(nullptr, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr), nullptr);
    EXPECT_EQ(env.errorNumber(), AXIS2_ERROR_INVALID_NULL_PARAM);
    adb_setMuteRequest_t* r = adb_setMuteRequest_create(env);
    EXPECT_EQ(adb_setMuteRequest_set_shouldBeMuted(r, env, AXIS2_TRUE), AXIS2_SUCCESS);
    // The successful setter puts the status back to success after the failures above.
    EXPECT_EQ(env.statusCode(), AXIS2_SUCCESS);
    EXPECT_FALSE(adb_setMuteRequest_is_particle());
    adb_setMuteRequest_free(r, env);
}

TEST_F(DocumentPatternTest, StringSettersCopyRefuseNullAndKeepTheSamePointer) {
    adb_getSerialNumberResponse_t* r = adb_getSerialNumberResponse_create(env);
    std::string serial = "SN-1";
    EXPECT_EQ(adb_getSerialNumberResponse_set_serialNumber(r, env, serial.c_str()), AXIS2_SUCCESS);
    // Changing the source afterwards shows that the setter took a copy.
    serial[0] = 'X';
    axis2_char_t* held = adb_getSerialNumberResponse_get_serialNumber(r, env);
    EXPECT_STREQ(held, "SN-1");
    // Setting the pointer already held must leave the string in place, as freeing it first would
    // destroy the new value.
    EXPECT_EQ(adb_getSerialNumberResponse_set_serialNumber(r, env, held), AXIS2_SUCCESS);
    EXPECT_EQ(adb_getSerialNumberResponse_get_serialNumber(r, env), held);
    // The new text lies inside the old one, so it must be copied before the old string is
    // released. From here on held may no longer be used, and the getter is asked again.
    EXPECT_EQ(adb_getSerialNumberResponse_set_serialNumber(r, env, held + 1), AXIS2_SUCCESS);  // overlapping text
    EXPECT_STREQ(adb_getSerialNumberResponse_get_serialNumber(r, env), "N-1");
    EXPECT_EQ(adb_getSerialNumberResponse_set_serialNumber(r, env, nullptr), AXIS2_FAILURE);
    EXPECT_EQ(messages(), Lines{"serialNumber is being set to NULL, but it is not a nullable element"});
    EXPECT_STREQ(adb_getSerialNumberResponse_get_serialNumber(r, env), "N-1");
    EXPECT_EQ(adb_getSerialNumberResponse_set_serialNumber(r, env, "a<b&c\"d'"), AXIS2_SUCCESS);
    EXPECT_EQ(text(adb_getSerialNumberResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)),
              "<n:getSerialNumberResponse xmlns:n=\"" SMI_NS_V1_1
              "\"><serialNumber>a&lt;b&amp;c&quot;d&apos;</serialNumber></n:getSerialNumberResponse>");
    // The record is gone but its string now belongs to the caller, who returns it to the same
    // allocator; otherwise the leak count below would not be 0.
    axis2_char_t* popped = adb_getSerialNumberResponse_free_popping_value(r, env);
    EXPECT_STREQ(popped, "a<b&c\"d'");
    AXIS2_FREE(env.env()->allocator, popped);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(DocumentPatternTest, AnEmptyStringChildIsEmptyUnlessItsNilAttributeHoldsOne) {
    // For a string child an empty element is an empty value and not NULL. Only a nil attribute of
    // "1", with or without the prefix, turns it into a refused NULL; "true" does not.
    const struct {
        const char* state;
        bool ok;
    } cases[] = {{"<state/>", true},
                 {"<state xsi:nil=\"true\"/>", true},
                 {"<state xsi:nil=\"1\"/>", false},
                 {"<state nil=\"1\"/>", false},
                 {"<state nil=\"0\"/>", true}};
    // These children come before state in the sequence and must be present, or reading would fail
    // before it got there.
    const std::string before = "<exhibitor>e</exhibitor><theaterName>t</theaterName><auditorium>a</auditorium>"
                               "<city>c</city>";
    for (const auto& c : cases) {
        clearLog();
        axiom_node_t* node = parse(doc("getSiteInfoResponse", SMI_NS_V1_1,
                                       before + c.state + "<country>x</country>"));
        adb_getSiteInfoResponse_t* r = adb_getSiteInfoResponse_create(env);
        EXPECT_EQ(adb_getSiteInfoResponse_deserialize(r, env, &node, nullptr, AXIS2_FALSE) == AXIS2_SUCCESS, c.ok)
            << c.state;
        if (c.ok) {
            // Empty and nil are kept apart: the getter gives "" and the property counts as set.
            EXPECT_STREQ(adb_getSiteInfoResponse_get_state(r, env), "");
            EXPECT_FALSE(adb_getSiteInfoResponse_is_state_nil(r, env));
        } else {
            EXPECT_EQ(messages(), (Lines{"NULL value is set to a non nillable element state",
                                         "failed in setting the value for state "}));
        }
        adb_getSiteInfoResponse_free(r, env);
    }
}

TEST_F(DocumentPatternTest, AChildOutOfOrderMakesTheDisplacedPropertyMissing) {
    // After theaterName the reader expects auditorium but meets city. It reports auditorium as
    // missing at once, although that element follows, and goes no further.
    axiom_node_t* node = parse(doc("getSiteInfoResponse", SMI_NS_V1_1,
                                   "<exhibitor>e</exhibitor><theaterName>t</theaterName><city>c</city>"
                                   "<auditorium>a</auditorium><state>s</state><country>x</country>"));
    adb_getSiteInfoResponse_t* r = adb_getSiteInfoResponse_create(env);
    EXPECT_EQ(adb_getSiteInfoResponse_deserialize(r, env, &node, nullptr, AXIS2_FALSE), AXIS2_FAILURE);
    EXPECT_EQ(messages(), Lines{"non nillable or minOuccrs != 0 element auditorium missing"});
    // A failed read does not roll back, so the record keeps the properties stored so far and still
    // has to be freed.
    EXPECT_STREQ(adb_getSiteInfoResponse_get_theaterName(r, env), "t");  // read before the failure
    adb_getSiteInfoResponse_free(r, env);
}

}  // namespace
}  // namespace bindingtest
