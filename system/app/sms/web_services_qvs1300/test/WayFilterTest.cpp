// The loudspeaker way and filter documents: way parameters, way count and deletion, the four
// filter records, the filter list response and the filter set request.
#include "BindingFixture.h"

#include <cmath>

#include "adb_deleteWayFilterRequest.h"
#include "adb_getWayFiltersResponse.h"
#include "adb_getWayParamsResponse.h"
#include "adb_setWayFilterRequest.h"
#include "adb_setWayParamsRequest.h"

namespace bindingtest {
namespace {

// Feeds small XML documents to the generated adb types and checks three things: the values read,
// the log lines of a failed read and the text written back. A reading test wraps inner XML in a
// request or response element, deserializes it with an expected status, looks at it through
// getters and frees it. A writing test builds the object by create and set calls, which hand their
// parts to the parent, then compares the serialized text. Log lines add up within a test, so cases
// that compare them call clearLog in between. The strings below hold the children of one record of
// each filter kind, in the order the readers demand.
const std::string kCrossover = "<n0:id>x1</n0:id><n0:frequency>80</n0:frequency><n0:slope>24dB</n0:slope>"
                               "<n0:filterType>Linkwitzriley</n0:filterType><n0:type>HighPass</n0:type>";
// The frequency is in exponent form on purpose: 1e3 must come back as 1000.
const std::string kShelf = "<n0:id>s1</n0:id><n0:frequency>1e3</n0:frequency><n0:bw>1</n0:bw><n0:gain>-3.5</n0:gain>"
                           "<n0:type>Low</n0:type>";
// The gain is not a number on purpose: the record is still accepted and the gain reads as 0.
const std::string kParametric = "<n0:id>p1</n0:id><n0:frequency>1000</n0:frequency><n0:bw>2</n0:bw>"
                                "<n0:gain>abc</n0:gain>";
// The order has a fraction on purpose: it is an integer property, so 2.9 reads as 2.
const std::string kAllPass = "<n0:id>a1</n0:id><n0:frequency>500</n0:frequency><n0:bw>0.5</n0:bw><n0:order>2.9</n0:order>";

// Each reader ties a create and deserialize pair to its root element name, so a test passes only
// the inner XML and the status it expects. The object comes back after a failed read too, and the
// test has to free it in both cases.
class WayFilterTest : public BindingTest {
protected:
    adb_setWayParamsRequest_t* readParams(const std::string& inner, axis2_status_t expected) {
        return readNew(adb_setWayParamsRequest_create, adb_setWayParamsRequest_deserialize,
                       doc("setWayParamsRequest", SMI_NS_V1_1, inner), expected);
    }
    adb_getWayFiltersResponse_t* readFilters(const std::string& inner, axis2_status_t expected) {
        return readNew(adb_getWayFiltersResponse_create, adb_getWayFiltersResponse_deserialize,
                       doc("getWayFiltersResponse", SMI_NS_V1_1, inner), expected);
    }
    adb_setWayFilterRequest_t* readSet(const std::string& inner, axis2_status_t expected) {
        return readNew(adb_setWayFilterRequest_create, adb_setWayFilterRequest_deserialize,
                       doc("setWayFilterRequest", SMI_NS_V1_1, inner), expected);
    }
};

// Number text is read leniently, while order, presence and nil are strict. Bad digits never fail
// the read here, but a misplaced or empty element does.
TEST_F(WayFilterTest, WayParametersReadNumbersAsTheCLibraryDoes) {
    // Conversion stops at the first character that does not fit: "3.7" gives channel 3, " 4" skips
    // the blank and gives 4, "x" gives 0. For the gain, "1e2" gives 100 and "abc" gives 0. "1e999"
    // is beyond the range of a float and becomes infinity, so the last gainValue is not compared.
    const struct {
        const char* channel;
        const char* gain;
        int channelValue;
        float gainValue;
    } cases[] = {{"3.7", "abc", 3, 0.0f}, {"2", "1e2", 2, 100.0f}, {" 4", " -3.5", 4, -3.5f}, {"x", "1e999", 0, 0}};
    for (const auto& c : cases) {
        // The extra element after polarity, the last one expected, is ignored and the read still
        // succeeds.
        auto* r = readParams(std::string("<channel>") + c.channel + "</channel><way>1</way><gainDB>" + c.gain +
                                 "</gainDB><delayMs>1.25</delayMs><polarity>Normal</polarity><extra/>",
                             AXIS2_SUCCESS);
        EXPECT_EQ(adb_setWayParamsRequest_get_channel(r, env), c.channelValue);
        if (std::string(c.gain) == "1e999") {
            EXPECT_TRUE(std::isinf(adb_setWayParamsRequest_get_gainDB(r, env)));
        } else {
            EXPECT_FLOAT_EQ(adb_setWayParamsRequest_get_gainDB(r, env), c.gainValue);
        }
        // Enum text is case-sensitive: "Normal" is accepted as text but matches no value, so the
        // lookup gives -1 instead of the read failing.
        EXPECT_EQ(adb_polarity_get_polarity_enum(adb_setWayParamsRequest_get_polarity(r, env), env), -1);
        adb_setWayParamsRequest_free(r, env);
    }
    // Here delayMs stands where gainDB is due. The reader does not search ahead, so it reports
    // gainDB missing although it follows one element later.
    auto* r = readParams("<channel>1</channel><way>1</way><delayMs>1</delayMs><gainDB>2</gainDB><polarity>normal</polarity>",
                         AXIS2_FAILURE);
    EXPECT_EQ(messages(), Lines{"non nillable or minOuccrs != 0 element gainDB missing"});
    adb_setWayParamsRequest_free(r, env);
    clearLog();
    // An empty number element counts as NULL, which differs from an absent one: the setter refuses
    // it, and the caller adds its own line. Reading stops there, so the missing way is not
    // reported.
    r = readParams("<channel/>", AXIS2_FAILURE);
    EXPECT_EQ(messages(), (Lines{"NULL value is set to a non nillable element channel",
                                 "failed in setting the value for channel "}));
    adb_setWayParamsRequest_free(r, env);
    clearLog();
    // The nil attribute counts without a prefix and in capitals. Polarity is an object of its own,
    // so the failure passes through three levels, each adding a line: the type, the building of
    // the element, the setting of the property.
    r = readParams("<channel>1</channel><way>1</way><gainDB>2</gainDB><delayMs>1</delayMs><polarity nil=\"TRUE\"/>",
                   AXIS2_FAILURE);
    EXPECT_EQ(messages(), (Lines{"NULL value is set to a non nillable element polarity",
                                 "failed in building adb object for element polarity",
                                 "failed in setting the value for polarity "}));
    adb_setWayParamsRequest_free(r, env);
}

TEST_F(WayFilterTest, WayParametersWriteFloatsWithSixDecimals) {
    adb_polarity_t* polarity = adb_polarity_create(env);
    adb_polarity_set_polarity_enum(polarity, env, POLARITY_INVERTED);
    // The response takes over the polarity object. The test keeps the pointer only to change the
    // value from outside, and must not free it.
    auto* r = adb_getWayParamsResponse_create_with_values(env, -3.5f, 1.25f, polarity);
    EXPECT_EQ(text(adb_getWayParamsResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)),
              "<n:getWayParamsResponse xmlns:n=\"" SMI_NS_V1_1 "\"><gainDB>-3.500000</gainDB><delayMs>1.250000</delayMs>"
              "<polarity>inverted</polarity></n:getWayParamsResponse>");
    // The refused value 5 also wipes the earlier "inverted": the next serialization writes an
    // empty polarity element, without failing and without a log line of its own.
    EXPECT_EQ(adb_polarity_set_polarity_enum(polarity, env, static_cast<adb_polarity_enum_t>(5)), AXIS2_FAILURE);
    EXPECT_NE(text(adb_getWayParamsResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr))
                  .find("<polarity></polarity>"),
              std::string::npos);
    EXPECT_EQ(adb_getWayParamsResponse_set_polarity(r, env, polarity), AXIS2_SUCCESS);  // the one held: kept
    EXPECT_EQ(adb_getWayParamsResponse_set_gainDB(r, env, -3.5f), AXIS2_SUCCESS);
    // Reset marks the property nil. In this response a nil property makes the whole serialization
    // return NULL, whereas a filter record keeps what it has already written.
    adb_getWayParamsResponse_reset_delayMs(r, env);
    EXPECT_TRUE(adb_getWayParamsResponse_is_delayMs_nil(r, env));
    EXPECT_EQ(adb_getWayParamsResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr), nullptr);
    EXPECT_EQ(messages(), (Lines{"Error setting polarity: undefined enum value",
                                 "Nil value found in non-nillable property delayMs"}));
    // Popping frees the response with its polarity and hands back the first property, gainDB. That
    // is why nothing is freed separately before the leak check.
    EXPECT_FLOAT_EQ(adb_getWayParamsResponse_free_popping_value(r, env), -3.5f);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(WayFilterTest, DeletionIdentifierTakesTheFirstTextChild) {
    // An empty id is a valid empty string, unlike an empty channel. Only the first child node is
    // looked at, so a comment in front hides "abc" and the value is empty. Entities are already
    // resolved when the value is taken. With nil set to true the text "x" does not count and the
    // read fails.
    const struct {
        const char* id;
        axis2_status_t status;
        const char* value;
    } cases[] = {{"<id/>", AXIS2_SUCCESS, ""},
                 {"<id><!-- c -->abc</id>", AXIS2_SUCCESS, ""},
                 {"<id>a&amp;b&lt;c</id>", AXIS2_SUCCESS, "a&b<c"},
                 {"<id nil=\"true\">x</id>", AXIS2_FAILURE, nullptr}};
    for (const auto& c : cases) {
        clearLog();
        axiom_node_t* node =
            parse(doc("deleteWayFilterRequest", SMI_NS_V1_1, std::string("<channel>1</channel><way>2</way>") + c.id));
        auto* r = adb_deleteWayFilterRequest_create(env);
        EXPECT_EQ(adb_deleteWayFilterRequest_deserialize(r, env, &node, nullptr, AXIS2_FALSE), c.status) << c.id;
        // A null value marks the row that must fail; its lines run from the innermost type
        // outwards to the property of the request.
        if (c.value) {
            EXPECT_STREQ(adb_filterID_get_filterID(adb_deleteWayFilterRequest_get_id(r, env), env), c.value);
        } else {
            EXPECT_EQ(messages(), (Lines{"NULL value is set to a non nillable element filterID",
                                         "failed in building adb object for element id",
                                         "failed in setting the value for id "}));
        }
        adb_deleteWayFilterRequest_free(r, env);
    }
    // Only the ampersand and the less-than sign are escaped on writing; both kinds of quote stay
    // as they are, which is valid in element content.
    auto* r = adb_deleteWayFilterRequest_create_with_values(env, 1, 2, adb_filterID_create_with_values(env, "a&<\"'"));
    EXPECT_EQ(text(adb_deleteWayFilterRequest_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)),
              "<n:deleteWayFilterRequest xmlns:n=\"" SMI_NS_V1_1
              "\"><channel>1</channel><way>2</way><id>a&amp;&lt;\"'</id></n:deleteWayFilterRequest>");
    adb_deleteWayFilterRequest_free(r, env);
    // Without a string no object is made, and the leak count below shows that nothing half built
    // stays behind.
    EXPECT_EQ(adb_filterID_create_with_values(env, nullptr), nullptr);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(WayFilterTest, FilterRecordsReadQualifiedChildrenInOrder) {
    // One record of each kind, in the order the reader expects. The unknown fifth element after
    // the last allPass property is ignored.
    auto* r = readFilters("<crossover>" + kCrossover + "</crossover><shelf>" + kShelf + "</shelf><parametric>" +
                              kParametric + "</parametric><allPass>" + kAllPass + "<n0:fifth/></allPass>",
                          AXIS2_SUCCESS);
    auto* crossover = adb_getWayFiltersResponse_get_crossover_at(r, env, 0);
    EXPECT_FLOAT_EQ(adb_crossoverFilter_get_frequency(crossover, env), 80.0f);
    EXPECT_EQ(adb_crossoverSlope_get_crossoverSlope_enum(adb_crossoverFilter_get_slope(crossover, env), env),
              CROSSOVERSLOPE_24DB_4);
    EXPECT_EQ(adb_crossoverType_get_crossoverType_enum(adb_crossoverFilter_get_type(crossover, env), env),
              CROSSOVERTYPE_HIGHPASS);
    EXPECT_FLOAT_EQ(adb_shelfFilter_get_frequency(adb_getWayFiltersResponse_get_shelf_at(r, env, 0), env), 1000.0f);
    EXPECT_FLOAT_EQ(adb_parametricFilter_get_gain(adb_getWayFiltersResponse_get_parametric_at(r, env, 0), env), 0.0f);
    EXPECT_EQ(adb_allPassFilter_get_order(adb_getWayFiltersResponse_get_allPass_at(r, env, 0), env), 2);
    adb_getWayFiltersResponse_free(r, env);

    // In each row the cause comes first, then one line per enclosing level. The first row has bw
    // where frequency is due. The second has an id without the n0 namespace, which does not match
    // the qualified name. The third has an empty frequency, refused as NULL. In the fourth the
    // slope is nil, so the type, the element and the property each report before the crossover
    // does.
    const struct {
        std::string filter;
        Lines lines;
    } failures[] = {
        {"<parametric><n0:id>p</n0:id><n0:bw>1</n0:bw><n0:frequency>1</n0:frequency><n0:gain>1</n0:gain></parametric>",
         {"non nillable or minOuccrs != 0 element frequency missing", "failed in building element parametric ",
          "failed in setting the value for parametric "}},
        {"<parametric><id>p</id></parametric>",
         {"non nillable or minOuccrs != 0 element id missing", "failed in building element parametric ",
          "failed in setting the value for parametric "}},
        {"<allPass><n0:id>a</n0:id><n0:frequency/></allPass>",
         {"NULL value is set to a non nillable element frequency", "failed in setting the value for frequency ",
          "failed in building element allPass ", "failed in setting the value for allPass "}},
        {"<crossover><n0:id>x</n0:id><n0:frequency>1</n0:frequency><n0:slope nil=\"TRUE\"/></crossover>",
         {"NULL value is set to a non nillable element crossoverSlope", "failed in building adb object for element slope",
          "failed in setting the value for slope ", "failed in building element crossover ",
          "failed in setting the value for crossover "}},
    };
    for (const auto& f : failures) {
        clearLog();
        r = readFilters(f.filter, AXIS2_FAILURE);
        EXPECT_EQ(messages(), f.lines) << f.filter;
        // A record that fails to build is not added to its list. This matters for the last row,
        // the only one that sends a crossover.
        EXPECT_TRUE(adb_getWayFiltersResponse_is_crossover_nil(r, env));
        adb_getWayFiltersResponse_free(r, env);
    }
    EXPECT_EQ(leaked(), 0);
}

TEST_F(WayFilterTest, FilterNumbersAndTypes) {
    auto* r = readFilters("<allPass><n0:id>a</n0:id><n0:frequency>1</n0:frequency><n0:bw>1</n0:bw>"
                          "<n0:order>99999999999</n0:order></allPass><allPass><n0:id>b</n0:id><n0:frequency>1</n0:frequency>"
                          "<n0:bw>1</n0:bw><n0:order>-99999999999</n0:order></allPass>",
                          AXIS2_SUCCESS);
    // An order beyond the int range is clamped, not wrapped: 99999999999 gives 2147483647, and its
    // negative gives the lowest int.
    EXPECT_EQ(adb_allPassFilter_get_order(adb_getWayFiltersResponse_get_allPass_at(r, env, 0), env), 2147483647);
    // The lowest int is written as a subtraction because 2147483648 itself does not fit an int.
    EXPECT_EQ(adb_allPassFilter_get_order(adb_getWayFiltersResponse_get_allPass_at(r, env, 1), env), -2147483647 - 1);
    adb_getWayFiltersResponse_free(r, env);
    // A slope typed as another schema type, and a crossover typed as a shelf, keep their declared types.
    r = readFilters("<crossover xsi:type=\"n0:shelfFilter\">" + kCrossover.substr(0, kCrossover.find("<n0:slope")) +
                        "<n0:slope xsi:type=\"n0:parametricFilter\">60dB</n0:slope>" +
                        kCrossover.substr(kCrossover.find("<n0:filterType")) + "</crossover>",
                    AXIS2_SUCCESS);
    auto* crossover = adb_getWayFiltersResponse_get_crossover_at(r, env, 0);
    // The object is viewed as the general adb_type_t to ask for its type name, which shows that
    // the xsi:type in the document did not choose the class.
    EXPECT_STREQ(adb_type_get_type(reinterpret_cast<adb_type_t*>(crossover)), "adb_crossoverFilter");
    // "60dB" is no known slope: the text is kept as sent, and only the enum lookup gives -1.
    EXPECT_STREQ(adb_crossoverSlope_get_crossoverSlope(adb_crossoverFilter_get_slope(crossover, env), env), "60dB");
    EXPECT_EQ(adb_crossoverSlope_get_crossoverSlope_enum(adb_crossoverFilter_get_slope(crossover, env), env), -1);
    adb_getWayFiltersResponse_free(r, env);
}

TEST_F(WayFilterTest, TheFilterListIsWrittenKindByKindAndReadUpToTheFirstElementOutOfOrder) {
    // The reader goes through the kinds once, in fixed order. It finds no crossover at the start,
    // takes the shelf, and by then is past crossovers, so the second element is left unread while
    // the status stays success.
    auto* r = readFilters("<shelf>" + kShelf + "</shelf><crossover>" + kCrossover + "</crossover>", AXIS2_SUCCESS);
    EXPECT_TRUE(adb_getWayFiltersResponse_is_crossover_nil(r, env));
    EXPECT_EQ(adb_getWayFiltersResponse_sizeof_shelf(r, env), 1);
    adb_getWayFiltersResponse_free(r, env);

    // Lists set in any order are written crossover, shelf, parametric, allPass; NULL slots skipped.
    r = adb_getWayFiltersResponse_create(env);
    // This list is never given to the response, so the test frees it itself; the other three
    // belong to the response once they are set.
    axutil_array_list_t* allPass = axutil_array_list_create(env, 1);
    axutil_array_list_t* crossovers = axutil_array_list_create(env, 3);
    axutil_array_list_t* shelves = axutil_array_list_create(env, 1);
    axutil_array_list_t* parametrics = axutil_array_list_create(env, 1);
    // Every nested object passes to the record, so freeing the record is enough.
    auto filter = [&](const char* id) {
        return adb_crossoverFilter_create_with_values(env, adb_filterID_create_with_values(env, id), 80.0f,
                                                      adb_crossoverSlope_create_with_values(env, "24dB"),
                                                      adb_crossoverFilterType_create_with_values(env, "Linkwitzriley"),
                                                      adb_crossoverType_create_with_values(env, "HighPass"));
    };
    axutil_array_list_add(crossovers, env, filter("c1"));
    // The writer skips this slot, but it stays in the list: the size is 3 and "c2" sits at index 2
    // when the list is popped.
    axutil_array_list_add(crossovers, env, nullptr);
    axutil_array_list_add(crossovers, env, filter("c2"));
    axutil_array_list_add(parametrics, env,
                          adb_parametricFilter_create_with_values(env, adb_filterID_create_with_values(env, "p"), 1000.0f,
                                                                  2.0f, -3.5f));
    // The setters run in the reverse of the writing order, so the expected text cannot come from
    // the order of the calls. Neither the NULL allPass nor the empty shelf list leaves an element
    // in it.
    adb_getWayFiltersResponse_set_allPass(r, env, nullptr);
    adb_getWayFiltersResponse_set_parametric(r, env, parametrics);
    adb_getWayFiltersResponse_set_shelf(r, env, shelves);
    adb_getWayFiltersResponse_set_crossover(r, env, crossovers);
    axutil_array_list_free(allPass, env);
    const std::string item = "<crossover xsi:type=\"crossoverFilter\"><n0:id>%</n0:id><n0:frequency>80.000000"
                             "</n0:frequency><n0:slope>24dB</n0:slope><n0:filterType>Linkwitzriley</n0:filterType>"
                             "<n0:type>HighPass</n0:type></crossover>";
    // Works on a copy of the template and puts the id in place of its single percent sign.
    auto with = [&](const char* id) {
        std::string s = item;
        return s.replace(s.find('%'), 1, id);
    };
    EXPECT_EQ(canonical(text(adb_getWayFiltersResponse_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr))),
              "<n:getWayFiltersResponse xmlns:n=\"" SMI_NS_V1_1 "\" xmlns:n0=\"" SMI_NS_TYPES "\" xmlns:xsi=\"" SMI_NS_XSI
              "\">" + with("c1") + with("c2") +
                  "<parametric xsi:type=\"parametricFilter\"><n0:id>p</n0:id><n0:frequency>1000.000000</n0:frequency>"
                  "<n0:bw>2.000000</n0:bw><n0:gain>-3.500000</n0:gain></parametric></n:getWayFiltersResponse>");
    // The first property here is the crossover list, so popping frees the response and its
    // parametric record but leaves this list and its records to the test.
    axutil_array_list_t* popped = adb_getWayFiltersResponse_free_popping_value(r, env);
    ASSERT_EQ(axutil_array_list_size(popped, env), 3);
    EXPECT_STREQ(adb_filterID_get_filterID(
                     adb_crossoverFilter_get_id(static_cast<adb_crossoverFilter_t*>(axutil_array_list_get(popped, env, 2)), env),
                     env),
                 "c2");
    // Freeing an array list does not free what its slots point to, so the records go first, and
    // the NULL slot is passed over.
    for (int i = 0; i < 3; ++i)
        if (void* p = axutil_array_list_get(popped, env, i)) adb_crossoverFilter_free(static_cast<adb_crossoverFilter_t*>(p), env);
    axutil_array_list_free(popped, env);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(leaked(), 0);
}

TEST_F(WayFilterTest, AnUnsetFilterPropertyStopsTheRecordAfterWhatItWrote) {
    auto* f = adb_crossoverFilter_create_with_values(env, adb_filterID_create_with_values(env, "c"), 80.0f,
                                                     adb_crossoverSlope_create_with_values(env, "6dB"),
                                                     adb_crossoverFilterType_create_with_values(env, "Bessel"),
                                                     adb_crossoverType_create_with_values(env, "LowPass"));
    // The type is the last property of the record, so everything before it is already written when
    // the nil is found.
    adb_crossoverFilter_reset_type(f, env);
    auto* r = adb_setWayFilterRequest_create_with_values(env, 1, 2, f, nullptr, nullptr, nullptr);
    // The request is still written whole, with the crossover and the root element closed; only the
    // type is absent. The sole trace of it is the one log line checked below.
    std::string written = text(adb_setWayFilterRequest_serialize(r, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr));
    EXPECT_NE(written.find("<channel>1</channel><way>2</way><crossover xsi:type=\"crossoverFilter\"><n0:id>c</n0:id>"
                           "<n0:frequency>80.000000</n0:frequency><n0:slope>6dB</n0:slope><n0:filterType>Bessel"
                           "</n0:filterType></crossover></n:setWayFilterRequest>"),
              std::string::npos);
    EXPECT_EQ(messages(), Lines{"Nil value found in non-nillable property type"});
    adb_setWayFilterRequest_free(r, env);
}

TEST_F(WayFilterTest, TheFilterSetRequestReadsFiltersInSchemaOrderOnly) {
    // All four filters are optional, and each has one slot, tried once in schema order. After
    // allPass, the last kind, a crossover comes too late. After a shelf it is passed over as well.
    // An unknown element in front blocks all that follows. A second crossover is never parsed, so
    // its bad content raises no error.
    const struct {
        std::string filters;
        bool crossover, shelf, allPass;
    } cases[] = {
        {"", false, false, false},
        {"<crossover>" + kCrossover + "</crossover><allPass>" + kAllPass + "</allPass>", true, false, true},
        {"<allPass>" + kAllPass + "</allPass><crossover>" + kCrossover + "</crossover>", false, false, true},
        {"<shelf>" + kShelf + "</shelf><crossover>" + kCrossover + "</crossover>", false, true, false},
        {"<other/><crossover>" + kCrossover + "</crossover>", false, false, false},
        {"<crossover>" + kCrossover + "</crossover><crossover>bad</crossover>", true, false, false},
    };
    for (const auto& c : cases) {
        auto* r = readSet("<channel>3</channel><way>2</way>" + c.filters, AXIS2_SUCCESS);
        EXPECT_EQ(!adb_setWayFilterRequest_is_crossover_nil(r, env), c.crossover) << c.filters;
        EXPECT_EQ(!adb_setWayFilterRequest_is_shelf_nil(r, env), c.shelf) << c.filters;
        EXPECT_EQ(!adb_setWayFilterRequest_is_allPass_nil(r, env), c.allPass) << c.filters;
        EXPECT_TRUE(adb_setWayFilterRequest_is_parametric_nil(r, env));
        adb_setWayFilterRequest_free(r, env);
    }
    // Elements left unread are silent: none of the rows may log a line.
    EXPECT_TRUE(messages().empty());

    // Reading ends at the missing way, so the empty crossover behind it adds no line.
    auto* r = readSet("<channel>3</channel><crossover/>", AXIS2_FAILURE);
    EXPECT_EQ(messages(), Lines{"non nillable or minOuccrs != 0 element way missing"});
    adb_setWayFilterRequest_free(r, env);
    clearLog();
    // A filter may be absent, but one that is present must be complete: a shelf with only an id
    // fails the whole request.
    r = readSet("<channel>3</channel><way>1</way><shelf><n0:id>s</n0:id></shelf>", AXIS2_FAILURE);
    EXPECT_EQ(messages(), (Lines{"non nillable or minOuccrs != 0 element frequency missing",
                                 "failed in building adb object for element shelf", "failed in setting the value for shelf "}));
    // Setting the filter held changes nothing; another one frees it; NULL clears without error.
    auto* shelf = adb_shelfFilter_create(env);
    // The request from the failed read is used on, as its setters still work. The second call
    // passes the pointer already held, which must not be freed, or the request would be left with
    // a dead object.
    EXPECT_EQ(adb_setWayFilterRequest_set_shelf(r, env, shelf), AXIS2_SUCCESS);
    EXPECT_EQ(adb_setWayFilterRequest_set_shelf(r, env, shelf), AXIS2_SUCCESS);
    EXPECT_EQ(adb_setWayFilterRequest_set_shelf(r, env, adb_shelfFilter_create(env)), AXIS2_SUCCESS);
    EXPECT_EQ(adb_setWayFilterRequest_set_shelf(r, env, nullptr), AXIS2_SUCCESS);
    EXPECT_TRUE(adb_setWayFilterRequest_is_shelf_nil(r, env));
    // The popped value is channel, read before the shelf failed: a failed read keeps the
    // properties it had already set.
    EXPECT_EQ(adb_setWayFilterRequest_free_popping_value(r, env), 3);
    EXPECT_EQ(leaked(), 0);
}

}  // namespace
}  // namespace bindingtest
