// The converters between the SOAP filter records and the bus filter record, both ways, with
// the unknown literals and bus values of every enumeration.
#include <cstring>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "BindingFixture.h"
#include "WebServicesUtils.h"

namespace {

using U = WebServicesUtils;

// Clearing with memset also zeroes any padding between the fields, which expectSameRecord needs
// because it compares raw bytes. The type is set afterwards, or it would be wiped.
ipc::LimiterFilter_10 zeroed(ipc::LimiterFilterType type)
{
    ipc::LimiterFilter_10 f;
    std::memset(&f, 0, sizeof(f));
    f.filterType = type;
    return f;
}

// Comparing all bytes also catches a field that the converter should have left at zero, which a
// check of the expected fields alone would miss. The identifier may fill its 40 bytes without a
// terminator, so the failure message limits its length.
void expectSameRecord(const ipc::LimiterFilter_10& actual, const ipc::LimiterFilter_10& expected)
{
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(actual)), 0)
        << "type " << actual.filterType << " frequency " << actual.frequency << " uuid "
        << std::string(actual.uuid, strnlen(actual.uuid, 40));
}

// Builds SOAP filters for the tests. Each filter is passed to keep() together with its free
// function, so the tests do not free them themselves.
class WayFilterConverterTest : public bindingtest::BindingTest {
protected:
    adb_filterID_t* id(const std::string& text) { return U::adb_filterID_create(env, text); }

    // The enumerations are passed as text, so a test can also give a literal that the schema does
    // not know. The identifier and frequency are fixed, and
    // SoapRecordsBecomeBusRecordsWithOnlyTheirFields repeats them in its expected record.
    adb_crossoverFilter_t* crossover(const char* slope, const char* filterType, const char* type)
    {
        adb_crossoverFilter_t* f = keep(adb_crossoverFilter_create(env), adb_crossoverFilter_free);
        adb_crossoverFilter_set_id(f, env, id("x-1"));
        adb_crossoverFilter_set_frequency(f, env, 120.5f);
        adb_crossoverFilter_set_slope(f, env, adb_crossoverSlope_create_with_values(env, slope));
        adb_crossoverFilter_set_filterType(f, env, adb_crossoverFilterType_create_with_values(env, filterType));
        adb_crossoverFilter_set_type(f, env, adb_crossoverType_create_with_values(env, type));
        return f;
    }
    // The identifier can be replaced so that its length can be tested; frequency, width and gain
    // are the same for each shelf.
    adb_shelfFilter_t* shelf(const char* type, const std::string& identifier = "s-1")
    {
        adb_shelfFilter_t* f = keep(adb_shelfFilter_create(env), adb_shelfFilter_free);
        adb_shelfFilter_set_id(f, env, id(identifier));
        adb_shelfFilter_set_frequency(f, env, 90.0f);
        adb_shelfFilter_set_bw(f, env, 0.75f);
        adb_shelfFilter_set_gain(f, env, -6.0f);
        adb_shelfFilter_set_type(f, env, adb_shelfType_create_with_values(env, type));
        return f;
    }
};

TEST_F(WayFilterConverterTest, CrossoverEnumerationsFromSoapKeepTheirNumberOrFallToTheFirst)
{
    // literal -> bus number; unknown literals give the first bus enumerator.
    const struct {
        // Numbered slopes follow dB / 6 - 1, which leaves gaps: 24dB is 24 / 6 - 1 = 3 and 48dB is
        // 7, with Brickwall next at 8. By that rule 60dB would be 9, but it is no known literal
        // and gives 0. On the bus it then looks the same as 6dB.
        const char* literal;
        int bus;
    } slopes[] = {{"6dB", 0}, {"12dB", 1}, {"24dB", 3}, {"48dB", 7}, {"Brickwall", 8}, {"60dB", 0}},
      filterTypes[] = {{"Bessel", 0}, {"Butterworth", 1}, {"Linkwitzriley", 2}, {"Crosssplit", 3}, {"Linphase", 4},
                       {"Chebyshev", 0}},
      types[] = {{"LowPass", 0}, {"HighPass", 1}, {"BandPass", 2}, {"Notch", 0}};
    // Each loop varies one property and holds the others at literals whose bus number is 0, so a
    // converter reading the wrong property would return 0 for a row that expects more.
    for (const auto& s : slopes)
        EXPECT_EQ(U::crossoverSlope_create(env, crossover(s.literal, "Bessel", "LowPass")), s.bus) << s.literal;
    for (const auto& t : filterTypes)
        EXPECT_EQ(U::crossoverFilterType_create(env, crossover("6dB", t.literal, "LowPass")), t.bus) << t.literal;
    for (const auto& t : types)
        EXPECT_EQ(U::crossoverType_create(env, crossover("6dB", "Bessel", t.literal)), t.bus) << t.literal;
    for (const auto& t : {std::make_pair("Low", 0), std::make_pair("High", 1), std::make_pair("Middle", 0)})
        EXPECT_EQ(U::shelfFilterType_create(env, shelf(t.first)), t.second) << t.first;
}

TEST_F(WayFilterConverterTest, SoapRecordsBecomeBusRecordsWithOnlyTheirFields)
{
    // The expected record starts from zeros and gets only the crossover fields, so a converter
    // that also wrote some unrelated field would fail. The chosen enumerators are not the first
    // ones, so a field that was left unset shows up too.
    ipc::LimiterFilter_10 x = zeroed(ipc::LIMITERFILTERTYPE_CROSSOVER);
    std::strcpy(x.uuid, "x-1");
    x.frequency = 120.5f;
    x.crossoverSlope = ipc::CROSSOVERSLOPE_BRICKWALL;
    x.crossoverFilterType = ipc::CROSSOVERFILTERTYPE_LINKWITZRILEY;
    x.crossoverType = ipc::CROSSOVERTYPE_BAND_PASS;
    expectSameRecord(U::crossoverFilter_create(env, crossover("Brickwall", "Linkwitzriley", "BandPass")), x);

    ipc::LimiterFilter_10 s = zeroed(ipc::LIMITERFILTERTYPE_SHELF);
    std::strcpy(s.uuid, "s-1");
    s.frequency = 90.0f;
    s.shelfType = ipc::SHELFFILTERTYPE_HIGH;
    s.shelfBw = 0.75f;
    s.shelfGain = -6.0f;
    expectSameRecord(U::shelfFilter_create(env, shelf("High")), s);

    // Width and gain have their own bus fields for a parametric filter, parametricBw and
    // parametricGain, apart from shelfBw and shelfGain used above.
    adb_parametricFilter_t* p = keep(adb_parametricFilter_create(env), adb_parametricFilter_free);
    adb_parametricFilter_set_id(p, env, id("p-1"));
    adb_parametricFilter_set_frequency(p, env, 1000.0f);
    adb_parametricFilter_set_bw(p, env, 0.5f);
    adb_parametricFilter_set_gain(p, env, 2.5f);
    ipc::LimiterFilter_10 pe = zeroed(ipc::LIMITERFILTERTYPE_PARAMETRIC);
    std::strcpy(pe.uuid, "p-1");
    pe.frequency = 1000.0f;
    pe.parametricBw = 0.5f;
    pe.parametricGain = 2.5f;
    expectSameRecord(U::parametricFilter_create(env, p), pe);

    // An all-pass filter has an order where the others have a gain, so no gain is expected in the
    // record.
    adb_allPassFilter_t* a = keep(adb_allPassFilter_create(env), adb_allPassFilter_free);
    adb_allPassFilter_set_id(a, env, id("a-1"));
    adb_allPassFilter_set_frequency(a, env, 500.0f);
    adb_allPassFilter_set_bw(a, env, 1.5f);
    adb_allPassFilter_set_order(a, env, 4);
    ipc::LimiterFilter_10 ae = zeroed(ipc::LIMITERFILTERTYPE_ALLPASS);
    std::strcpy(ae.uuid, "a-1");
    ae.frequency = 500.0f;
    ae.allPassBw = 1.5f;
    ae.allPassOrder = 4;
    expectSameRecord(U::allPassFilter_create(env, a), ae);
}

TEST_F(WayFilterConverterTest, IdentifiersNeverPassTheFortyCharacters)
{
    const std::string forty(40, 'f');
    // Forty characters fill the identifier exactly and leave no room for a terminator. It is
    // therefore read back with an explicit length, since a plain C string read would run on into
    // the next field.
    ipc::LimiterFilter_10 filled = U::shelfFilter_create(env, shelf("Low", forty));
    EXPECT_EQ(std::string(filled.uuid, 40), forty);
    EXPECT_EQ(filled.filterType, ipc::LIMITERFILTERTYPE_SHELF);  // the field after the id is intact
    // With 8 more letters the text is 48 long. The first 40 are kept and the rest is dropped,
    // without an error and without touching the type behind it.
    ipc::LimiterFilter_10 cut = U::shelfFilter_create(env, shelf("Low", forty + "overflow"));
    EXPECT_EQ(std::string(cut.uuid, 40), forty);
    EXPECT_EQ(cut.filterType, ipc::LIMITERFILTERTYPE_SHELF);
}

// The text of an enumeration object, or "(none)" when it holds no value.
template <typename T>
std::string literal(const axutil_env_t* env, T* object, axis2_char_t* (*get)(T*, const axutil_env_t*),
                    axis2_status_t (*release)(T*, const axutil_env_t*))
{
    // The getter returns a pointer into the object, so the text is copied before the object is
    // released. A null pointer stands for an object without a value.
    const axis2_char_t* text = get(object, env);
    std::string out = text ? text : "(none)";
    release(object, env);
    return out;
}

TEST_F(WayFilterConverterTest, BusEnumeratorsBecomeLiteralsOrObjectsWithoutValue)
{
    const struct {
        // Unlike the way from SOAP, an unknown number does not fall to the first enumerator. Slope
        // 9, just past Brickwall at 8, gives an object that holds no value, so the reader can tell
        // it from 6dB.
        int bus;
        const char* literal;
    } slopes[] = {{0, "6dB"}, {3, "24dB"}, {8, "Brickwall"}, {9, "(none)"}, {12, "(none)"}, {-1, "(none)"}},
      filterTypes[] = {{0, "Bessel"}, {2, "Linkwitzriley"}, {4, "Linphase"}, {5, "(none)"}},
      types[] = {{0, "LowPass"}, {1, "HighPass"}, {2, "BandPass"}, {3, "(none)"}},
      shelves[] = {{0, "Low"}, {1, "High"}, {2, "(none)"}};
    // The getter and the free function are passed in, which lets one template serve all four
    // enumeration types. It also releases the object, so these are not handed to keep().
    for (const auto& s : slopes)
        EXPECT_EQ(literal(env, U::adb_crossoverSlope_create(env, static_cast<ipc::CrossoverSlope>(s.bus)),
                          adb_crossoverSlope_get_crossoverSlope, adb_crossoverSlope_free),
                  s.literal)
            << s.bus;
    for (const auto& t : filterTypes)
        EXPECT_EQ(literal(env, U::adb_crossoverFilterType_create(env, static_cast<ipc::CrossoverFilterType>(t.bus)),
                          adb_crossoverFilterType_get_crossoverFilterType, adb_crossoverFilterType_free),
                  t.literal)
            << t.bus;
    for (const auto& t : types)
        EXPECT_EQ(literal(env, U::adb_crossoverType_create(env, static_cast<ipc::CrossoverType>(t.bus)),
                          adb_crossoverType_get_crossoverType, adb_crossoverType_free),
                  t.literal)
            << t.bus;
    for (const auto& t : shelves)
        EXPECT_EQ(literal(env, U::adb_shelfType_create(env, static_cast<ipc::ShelfFilterType>(t.bus)),
                          adb_shelfType_get_shelfType, adb_shelfType_free),
                  t.literal)
            << t.bus;
}

TEST_F(WayFilterConverterTest, BusRecordsBecomeSoapRecordsWithEveryProperty)
{
    ipc::LimiterFilter_10 x = zeroed(ipc::LIMITERFILTERTYPE_CROSSOVER);
    std::memset(x.uuid, 'u', sizeof(x.uuid));  // 40 characters, no terminator
    x.frequency = 80.0f;
    x.crossoverSlope = ipc::CROSSOVERSLOPE_BRICKWALL;
    x.crossoverFilterType = ipc::CROSSOVERFILTERTYPE_BUTTERWORTH;
    x.crossoverType = ipc::CROSSOVERTYPE_HIGH_PASS;
    adb_crossoverFilter_t* c = keep(U::adb_crossoverFilter_create(env, x), adb_crossoverFilter_free);
    // The identifier has no terminator, so a result of exactly 40 letters shows that the converter
    // stops at the field's size and not at the first zero byte.
    EXPECT_EQ(U::filterIdText(env, adb_crossoverFilter_get_id(c, env)), std::string(40, 'u'));
    EXPECT_FLOAT_EQ(adb_crossoverFilter_get_frequency(c, env), 80.0f);
    // The inner enumeration object belongs to the filter. It is only read here and is released
    // along with the filter.
    EXPECT_STREQ(adb_crossoverSlope_get_crossoverSlope(adb_crossoverFilter_get_slope(c, env), env), "Brickwall");
    EXPECT_STREQ(adb_crossoverFilterType_get_crossoverFilterType(adb_crossoverFilter_get_filterType(c, env), env),
                 "Butterworth");
    EXPECT_STREQ(adb_crossoverType_get_crossoverType(adb_crossoverFilter_get_type(c, env), env), "HighPass");

    ipc::LimiterFilter_10 s = zeroed(ipc::LIMITERFILTERTYPE_SHELF);
    std::strcpy(s.uuid, "shelf");
    s.frequency = 100.0f;
    s.shelfType = ipc::SHELFFILTERTYPE_HIGH;
    s.shelfBw = 1.0f;
    s.shelfGain = -3.0f;
    // The shelf identifier is shorter than its field, so here the text ends at the terminator and
    // the zero bytes after it do not show.
    adb_shelfFilter_t* sh = keep(U::adb_shelfFilter_create(env, s), adb_shelfFilter_free);
    EXPECT_EQ(U::filterIdText(env, adb_shelfFilter_get_id(sh, env)), "shelf");
    EXPECT_FLOAT_EQ(adb_shelfFilter_get_bw(sh, env), 1.0f);
    EXPECT_FLOAT_EQ(adb_shelfFilter_get_gain(sh, env), -3.0f);
    EXPECT_STREQ(adb_shelfType_get_shelfType(adb_shelfFilter_get_type(sh, env), env), "High");

    ipc::LimiterFilter_10 p = zeroed(ipc::LIMITERFILTERTYPE_PARAMETRIC);
    p.frequency = 1000.0f;
    p.parametricBw = 0.5f;
    p.parametricGain = 2.0f;
    adb_parametricFilter_t* pa = keep(U::adb_parametricFilter_create(env, p), adb_parametricFilter_free);
    // The identifier was left all zeros in this record, and the result is an empty text, not a
    // failure.
    EXPECT_EQ(U::filterIdText(env, adb_parametricFilter_get_id(pa, env)), "");
    EXPECT_FLOAT_EQ(adb_parametricFilter_get_bw(pa, env), 0.5f);
    EXPECT_FLOAT_EQ(adb_parametricFilter_get_gain(pa, env), 2.0f);

    // Order and width are given different values, 2 and 1.25, so that swapping them in the
    // converter would be noticed.
    ipc::LimiterFilter_10 a = zeroed(ipc::LIMITERFILTERTYPE_ALLPASS);
    a.frequency = 500.0f;
    a.allPassOrder = 2;
    a.allPassBw = 1.25f;
    adb_allPassFilter_t* al = keep(U::adb_allPassFilter_create(env, a), adb_allPassFilter_free);
    EXPECT_EQ(adb_allPassFilter_get_order(al, env), 2);
    EXPECT_FLOAT_EQ(adb_allPassFilter_get_bw(al, env), 1.25f);
    EXPECT_FLOAT_EQ(adb_allPassFilter_get_frequency(al, env), 500.0f);
}

TEST(CountFiltersType, CountsOneKind)
{
    std::list<ipc::LimiterFilter_10> filters;
    // Two crossovers with a shelf between them show that the count covers the whole list and does
    // not stop at the first run. The null entry adds to none of the counts below.
    for (ipc::LimiterFilterType t : {ipc::LIMITERFILTERTYPE_CROSSOVER, ipc::LIMITERFILTERTYPE_SHELF,
                                     ipc::LIMITERFILTERTYPE_CROSSOVER, ipc::LIMITERFILTERTYPE_NULL})
        filters.push_back(zeroed(t));
    EXPECT_EQ(U::countFiltersType(filters, ipc::LIMITERFILTERTYPE_CROSSOVER), 2);
    EXPECT_EQ(U::countFiltersType(filters, ipc::LIMITERFILTERTYPE_SHELF), 1);
    // A kind that is absent and a list that is empty both give 0.
    EXPECT_EQ(U::countFiltersType(filters, ipc::LIMITERFILTERTYPE_ALLPASS), 0);
    EXPECT_EQ(U::countFiltersType({}, ipc::LIMITERFILTERTYPE_CROSSOVER), 0);
}

}  // namespace
