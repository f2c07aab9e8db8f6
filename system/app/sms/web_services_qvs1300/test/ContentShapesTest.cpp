// The shapes that no other type shows: audioType (simple content and an attribute), the
// date-time property of getVeltoConfigInfoResponse and the typed children of bitstreamInfo.
#include "BindingFixture.h"

#include "adb_audioType.h"
#include "adb_getBitstreamInfoResponse.h"
#include "adb_getVeltoConfigInfoResponse.h"
#include "adb_setVeltoConfigRequest.h"

namespace bindingtest {
namespace {

// Records are read from XML built by doc, inspected through their accessors, serialized again and
// compared with exact text, and the captured log is compared line by line. The helpers here wrap
// content in a bitstream response and put the written root into canonical form, while DateTimeTest
// does the same job for the configuration response. Records made through the read helpers are
// released by the fixture, so a test may drop the pointer after an expected failure. The log
// accumulates within a test, so it is cleared before a second exact comparison.
class ContentShapesTest : public BindingTest {
protected:
    // The info element is unqualified while its children carry the n0 prefix that doc binds. The
    // record comes back even when reading fails, so what was read before the failure can be
    // inspected.
    adb_getBitstreamInfoResponse_t* readBitstream(const std::string& info, axis2_status_t expected) {
        return readOwned(adb_getBitstreamInfoResponse_create, adb_getBitstreamInfoResponse_deserialize,
                         adb_getBitstreamInfoResponse_free,
                         doc("getBitstreamInfoResponse", SMI_NS_V1_1, "<info>" + info + "</info>"), expected);
    }
    // Returns the object held inside the response; callers change it in place and must not free
    // it.
    adb_audioType_t* audioOf(adb_getBitstreamInfoResponse_t* r) {
        return adb_bitstreamInfo_get_audioType(adb_getBitstreamInfoResponse_get_info(r, env), env);
    }
    // Sorting the root's declarations keeps the comparison independent of the order in which they
    // are written. The record itself is untouched and can be serialized again after a change.
    std::string writeBitstream(adb_getBitstreamInfoResponse_t* r) {
        return canonical(text(adb_getBitstreamInfoResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr,
                                                                     nullptr)));
    }
    // The boolean is given in capitals on purpose: it reads as true and is written back in lower
    // case.
    static std::string counts() {
        return "<n0:nonLfeChannelCount>5</n0:nonLfeChannelCount><n0:lfeChannelCount>1</n0:lfeChannelCount>"
               "<n0:isTavixVelto>TRUE</n0:isTavixVelto>";
    }
};

// Ends inside the open info element, so each expected text must add the children and both closing
// tags.
const std::string kBitstreamShell = "<n:getBitstreamInfoResponse xmlns:n=\"" SMI_NS_V1_1 "\" xmlns:n0=\"" SMI_NS_TYPES
                                    "\" xmlns:xsi=\"" SMI_NS_XSI "\"><info xsi:type=\"bitstreamInfo\">";

TEST_F(ContentShapesTest, AudioTypeReadsItsTextAndExtensionAndWritesThemBack) {
    auto* r = readBitstream("<n0:audioType extension=\"abc\">pcm</n0:audioType>" + counts(), AXIS2_SUCCESS);
    EXPECT_STREQ(adb_audioType_get_audioTypeEnum(audioOf(r), env), "pcm");
    EXPECT_STREQ(adb_audioType_get_extension(audioOf(r), env), "abc");
    EXPECT_TRUE(adb_bitstreamInfo_get_isTavixVelto(adb_getBitstreamInfoResponse_get_info(r, env), env));
    EXPECT_EQ(writeBitstream(r),
              kBitstreamShell + "<n0:audioType extension=\"abc\" xsi:type=\"audioType\">pcm</n0:audioType>"
                                "<n0:nonLfeChannelCount>5</n0:nonLfeChannelCount><n0:lfeChannelCount>1</n0:lfeChannelCount>"
                                "<n0:isTavixVelto>true</n0:isTavixVelto></info></n:getBitstreamInfoResponse>");

    // Without the attribute none is written; an empty one and escaped values are kept.
    r = readBitstream("<n0:audioType>PCM</n0:audioType>" + counts(), AXIS2_SUCCESS);
    // A missing extension is no error when reading, although the setter refuses NULL.
    EXPECT_TRUE(adb_audioType_is_extension_nil(audioOf(r), env));
    EXPECT_NE(writeBitstream(r).find("<n0:audioType xsi:type=\"audioType\">PCM</n0:audioType>"), std::string::npos);
    // An empty string counts as a value, so the attribute is written as extension="" and not left
    // out.
    EXPECT_EQ(adb_audioType_set_extension(audioOf(r), env, ""), AXIS2_SUCCESS);
    EXPECT_NE(writeBitstream(r).find("<n0:audioType extension=\"\" xsi:type=\"audioType\">"), std::string::npos);
    EXPECT_EQ(adb_audioType_set_extension(audioOf(r), env, "a\"&<b>"), AXIS2_SUCCESS);
    EXPECT_EQ(adb_audioType_set_audioTypeEnum(audioOf(r), env, "x<&>\"y"), AXIS2_SUCCESS);
    // Attribute and content are escaped differently: the quote becomes &quot; in the attribute but
    // stays a plain quote in the element text.
    EXPECT_NE(writeBitstream(r).find("<n0:audioType extension=\"a&quot;&amp;&lt;b&gt;\" xsi:type=\"audioType\">"
                                     "x&lt;&amp;&gt;\"y</n0:audioType>"),
              std::string::npos);
    EXPECT_TRUE(messages().empty());
}

TEST_F(ContentShapesTest, AudioTypeRefusesNullAndNilTrueButKeepsTheExtension) {
    // The nil attribute works here without the xsi prefix, and it overrides the text pcm that the
    // element also holds.
    readBitstream("<n0:audioType nil=\"true\" extension=\"kept\">pcm</n0:audioType>" + counts(),
                            AXIS2_FAILURE);
    // Messages run from the innermost element outwards: the refused value first, then a building
    // and a setting line for each enclosing level. The trailing blanks belong to the texts.
    EXPECT_EQ(messages(), (Lines{"NULL value is set to a non nillable element audioType",
                                 "failed in building adb object for element audioType",
                                 "failed in setting the value for audioType ",
                                 "failed in building adb object for element info", "failed in setting the value for info "}));

    clearLog();
    adb_audioType_t* a = adb_audioType_create(env);
    EXPECT_EQ(adb_audioType_set_extension(a, env, nullptr), AXIS2_FAILURE);
    EXPECT_EQ(messages(), Lines{"extension is being set to NULL, but it is not a nullable element"});
    // With a NULL extension the constructor returns no record at all, so nothing is left to free
    // here.
    EXPECT_EQ(adb_audioType_create_with_values(env, "pcm", nullptr), nullptr);
    axiom_node_t* node = parse("<audioType nil=\"true\" extension=\"kept\">pcm</audioType>");
    // Reading straight into the type shows what the failure leaves behind: the extension has been
    // stored, the enumeration text has not.
    EXPECT_EQ(adb_audioType_deserialize(a, env, &node, nullptr, AXIS2_FALSE), AXIS2_FAILURE);
    EXPECT_STREQ(adb_audioType_get_extension(a, env), "kept");
    EXPECT_TRUE(adb_audioType_is_audioTypeEnum_nil(a, env));
    // Made directly by create and not handed to keep, so the test has to free it.
    adb_audioType_free(a, env);
}

TEST_F(ContentShapesTest, BitstreamChildrenAreQualified) {
    // Without its prefix audioType counts as missing, even though a child of that local name is
    // there.
    readBitstream("<audioType>pcm</audioType>" + counts(), AXIS2_FAILURE);
    EXPECT_EQ(messages(), (Lines{"non nillable or minOuccrs != 0 element audioType missing",
                                 "failed in building adb object for element info", "failed in setting the value for info "}));
    clearLog();
    auto* r = readBitstream("<n0:audioType>pcm</n0:audioType><n0:nonLfeChannelCount>5</n0:nonLfeChannelCount>"
                            "<n0:lfeChannelCount>1</n0:lfeChannelCount><n0:isTavixVelto>1</n0:isTavixVelto>",
                            AXIS2_SUCCESS);
    // Only the word true in any case reads as true, so "1" gives false without failing the
    // document.
    EXPECT_FALSE(adb_bitstreamInfo_get_isTavixVelto(adb_getBitstreamInfoResponse_get_info(r, env), env));
}

TEST_F(ContentShapesTest, ABitstreamResponseBuiltByHandWritesItsTypedChildrenInline) {
    // The extension is passed as an empty string because NULL would make the inner constructor
    // return nothing.
    adb_bitstreamInfo_t* info = adb_bitstreamInfo_create_with_values(
        env, adb_audioType_create_with_values(env, "tavixE", ""), 7, 1, AXIS2_FALSE);
    ASSERT_NE(info, nullptr);
    adb_getBitstreamInfoResponse_t* r = adb_getBitstreamInfoResponse_create_with_values(env, info);
    // Only the outer response is registered for release; the nested objects are not freed by the
    // test separately.
    keep(r, adb_getBitstreamInfoResponse_free);
    // Only the inline type marker: the document element carries no stray type attribute.
    EXPECT_EQ(writeBitstream(r),
              kBitstreamShell + "<n0:audioType extension=\"\" xsi:type=\"audioType\">tavixE</n0:audioType>"
                                "<n0:nonLfeChannelCount>7</n0:nonLfeChannelCount><n0:lfeChannelCount>1</n0:lfeChannelCount>"
                                "<n0:isTavixVelto>false</n0:isTavixVelto></info></n:getBitstreamInfoResponse>");
    adb_bitstreamInfo_reset_lfeChannelCount(info, env);
    // Writing the children stops at the first nil property: the channel count 7 is there, but
    // lfeChannelCount and the isTavixVelto after it are both absent. The info element is still
    // closed and the response still written, unlike a nil property directly in a document element,
    // which yields no node.
    EXPECT_EQ(writeBitstream(r), kBitstreamShell.substr(0, kBitstreamShell.find("><info")) + ">" +
                                     "<info xsi:type=\"bitstreamInfo\"><n0:audioType extension=\"\" "
                                     "xsi:type=\"audioType\">tavixE</n0:audioType><n0:nonLfeChannelCount>7"
                                     "</n0:nonLfeChannelCount></info></n:getBitstreamInfoResponse>");
    EXPECT_EQ(messages(), Lines{"Nil value found in non-nillable property lfeChannelCount"});
}

class DateTimeTest : public BindingTest {
protected:
    // Takes only the children and puts them into a fresh document element, so text cut out of a
    // written document can be read again.
    adb_getVeltoConfigInfoResponse_t* read(const std::string& inner, axis2_status_t expected) {
        return readOwned(adb_getVeltoConfigInfoResponse_create, adb_getVeltoConfigInfoResponse_deserialize,
                         adb_getVeltoConfigInfoResponse_free, doc("getVeltoConfigInfoResponse", SMI_NS_V1_0, inner),
                         expected);
    }
};

TEST_F(DateTimeTest, OnlyTheRequiredThreeAreWrittenAndReadBackWithoutMessages) {
    axutil_date_time_t* when = axutil_date_time_create(env);
    axutil_date_time_set_date_time(when, env, 2026, 12, 24, 18, 30, 5, 250);
    // The last three arguments are optional properties; left NULL, they produce no elements and no
    // messages.
    auto* r = adb_getVeltoConfigInfoResponse_create_with_values(env, "u-1", "room", when, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    keep(r, adb_getVeltoConfigInfoResponse_free);
    std::string written =
        text(adb_getVeltoConfigInfoResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr));
    // The milliseconds are written as three digits and the time ends in Z. With a single
    // declaration on the root, the text can be compared without canonical form.
    EXPECT_EQ(written, "<n:getVeltoConfigInfoResponse xmlns:n=\"" SMI_NS_V1_0
                       "\"><uuid>u-1</uuid><name>room</name><lastModifiedDateTime>2026-12-24T18:30:05.250Z"
                       "</lastModifiedDateTime></n:getVeltoConfigInfoResponse>");
    // Cuts out the children: the first "> ends the root's start tag and the last </n: begins its
    // end tag. With those at p and q, the piece starts at p + 2 and is q - p - 2 characters long.
    auto* back = read(written.substr(written.find("\">") + 2, written.rfind("</n:") - written.find("\">") - 2),
                      AXIS2_SUCCESS);
    EXPECT_EQ(axutil_date_time_get_msec(adb_getVeltoConfigInfoResponse_get_lastModifiedDateTime(back, env), env), 250);
    EXPECT_TRUE(adb_getVeltoConfigInfoResponse_is_status_nil(back, env));
    EXPECT_TRUE(adb_getVeltoConfigInfoResponse_is_errorType_nil(back, env));
    EXPECT_TRUE(adb_getVeltoConfigInfoResponse_is_errorMessage_nil(back, env));
    EXPECT_TRUE(messages().empty());

    // Setting the held pointer changes nothing; NULL is refused and keeps it.
    EXPECT_EQ(adb_getVeltoConfigInfoResponse_set_lastModifiedDateTime(r, env, when), AXIS2_SUCCESS);
    EXPECT_EQ(adb_getVeltoConfigInfoResponse_set_lastModifiedDateTime(r, env, nullptr), AXIS2_FAILURE);
    EXPECT_EQ(messages(), Lines{"lastModifiedDateTime is being set to NULL, but it is not a nullable element"});
    // Comparing pointers shows that the record holds the very object it was given, and that the
    // refused NULL did not replace it.
    EXPECT_EQ(adb_getVeltoConfigInfoResponse_get_lastModifiedDateTime(r, env), when);
    clearLog();
    adb_getVeltoConfigInfoResponse_reset_lastModifiedDateTime(r, env);
    // A nil required property directly under the document element makes serialize return no node,
    // so there is nothing to free.
    EXPECT_EQ(adb_getVeltoConfigInfoResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr), nullptr);
    EXPECT_EQ(messages(), Lines{"Nil value found in non-nillable property lastModifiedDateTime"});
}

TEST_F(DateTimeTest, ADateTimeThatCannotBeReadFailsTheDocument) {
    const std::string head = "<uuid>u</uuid><name>n</name>";
    // An element without text is taken as NULL, and nil="false" does not change that.
    read(head + "<lastModifiedDateTime/>", AXIS2_FAILURE);
    read(head + "<lastModifiedDateTime xsi:nil=\"false\"/>", AXIS2_FAILURE);
    EXPECT_EQ(messages(), (Lines{"NULL value is set to a non nillable element lastModifiedDateTime",
                                 "failed in setting the value for lastModifiedDateTime ",
                                 "NULL value is set to a non nillable element lastModifiedDateTime",
                                 "failed in setting the value for lastModifiedDateTime "}));
    clearLog();
    read(head + "<lastModifiedDateTime>yesterday</lastModifiedDateTime>", AXIS2_FAILURE);
    // Text that is present but not a date-time fails one step earlier, so the first message speaks
    // of building the element and not of a NULL value.
    EXPECT_EQ(messages(), (Lines{"failed in building element lastModifiedDateTime ",
                                 "failed in setting the value for lastModifiedDateTime "}));
}

TEST_F(DateTimeTest, AStatusSetButRefusedItsNumberIsWrittenEmpty) {
    // The time has no fraction here, which the reader also accepts.
    auto* r = read("<uuid>u</uuid><name>n</name><lastModifiedDateTime>2026-01-02T03:04:05Z</lastModifiedDateTime>"
                   "<status>PENDING</status><errorType>VALIDATION_ERROR</errorType><errorMessage>m</errorMessage>",
                   AXIS2_SUCCESS);
    EXPECT_EQ(adb_lastVeltoConfigPushStatus_get_lastVeltoConfigPushStatus_enum(
                  adb_getVeltoConfigInfoResponse_get_status(r, env), env),
              LASTVELTOCONFIGPUSHSTATUS_PENDING);
    adb_lastVeltoConfigPushErrorType_t* errorType = adb_getVeltoConfigInfoResponse_get_errorType(r, env);
    // The value 3 is outside the accepted range, hence the cast. The refusal also discards the
    // VALIDATION_ERROR read before: the property is still set but has no name to write, so its
    // element comes out empty and the document is still written.
    EXPECT_EQ(adb_lastVeltoConfigPushErrorType_set_lastVeltoConfigPushErrorType_enum(
                  errorType, env, static_cast<adb_lastVeltoConfigPushErrorType_enum_t>(3)),
              AXIS2_FAILURE);
    std::string written =
        text(adb_getVeltoConfigInfoResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr));
    EXPECT_NE(written.find("<status>PENDING</status><errorType></errorType><errorMessage>m</errorMessage>"),
              std::string::npos);
}

TEST_F(DateTimeTest, AConfigurationTextOfManyKilobytesTravelsWholeAndEscaped) {
    // Each line is 50 bytes, so the loop stops after 4096 of them, at exactly 204,800 bytes. The
    // &amp; in it is literal text and must be escaped once more to come back unchanged.
    std::string config;
    while (config.size() < 200 * 1024) config += "<speaker id=\"1\" gain='2'>&amp; < > \" ' </speaker>\n";
    auto* r = adb_setVeltoConfigRequest_create_with_values(env, "velto_config.xml", config.c_str());
    std::string written = text(adb_setVeltoConfigRequest_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr));
    // No raw start tag may survive, or the configuration would be parsed as child elements instead
    // of text.
    EXPECT_EQ(written.find("<speaker"), std::string::npos);
    adb_setVeltoConfigRequest_free(r, env);
    axiom_node_t* node = parse(written);
    auto* back = adb_setVeltoConfigRequest_create(env);
    // Stops the test on failure, since the getter's result is turned into a std::string next.
    ASSERT_EQ(adb_setVeltoConfigRequest_deserialize(back, env, &node, nullptr, AXIS2_FALSE), AXIS2_SUCCESS);
    EXPECT_EQ(std::string(adb_setVeltoConfigRequest_get_config(back, env)), config);
    adb_setVeltoConfigRequest_free(back, env);

    // The name is required although the handler reads only the configuration.
    node = parse(doc("setVeltoConfigRequest", SMI_NS_V1_0, "<config>c</config>"));
    back = adb_setVeltoConfigRequest_create(env);
    // Fails on the missing name although config itself is present, because name is looked for
    // first.
    EXPECT_EQ(adb_setVeltoConfigRequest_deserialize(back, env, &node, nullptr, AXIS2_FALSE), AXIS2_FAILURE);
    EXPECT_EQ(messages(), Lines{"non nillable or minOuccrs != 0 element name missing"});
    adb_setVeltoConfigRequest_free(back, env);
}

}  // namespace
}  // namespace bindingtest
