// Between the SOAP filter records and the bus filter record LimiterFilter_10. Inside the class
// the converters' names hide the bindings' functions of the same name, which are therefore
// called with the global scope named.
#include <algorithm>
#include <cstring>

#include "WebServicesUtils.h"

namespace {

// The number when it lies in [first, last], else the fallback.
int within(int value, int first, int last, int fallback)
{
    // Both ends count as inside. With the range 1 to 4, the value 4 is kept, while 5 and the -1
    // that callers use for a missing record give the fallback.
    return value >= first && value <= last ? value : fallback;
}

// Common start of the four SOAP to bus converters. Each fills only the fields of its own filter
// type, so the fields of the other types must already hold a defined value, which is zero.
ipc::LimiterFilter_10 zeroedFilter(ipc::LimiterFilterType type)
{
    ipc::LimiterFilter_10 filter;
    // Must run before the type is stored, since it wipes the whole record. It also requires the
    // record to stay plain data: a member such as std::string would be corrupted by it.
    std::memset(&filter, 0, sizeof(filter));
    filter.filterType = type;
    return filter;
}

// Writes an identifier into the fixed bus field. Taking the array by reference keeps its length in
// the type; with a plain pointer, sizeof would give the size of the pointer.
void copyId(const std::string& id, char (&field)[ipc::UUID_LENGTH])
{
    // Clearing first pads a short identifier with zeros, which is how uuidText finds its end. One
    // of exactly UUID_LENGTH characters fills the field with no terminator, and whatever lies
    // beyond that length is not copied.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, id.data(), std::min(id.size(), sizeof(field)));
}

std::string uuidText(const ipc::LimiterFilter_10& filter)
{
    // The bounded length is needed because a full field has no terminating zero. The text ends at
    // the first zero or at the end of the field, whichever comes first.
    return std::string(filter.uuid, strnlen(filter.uuid, sizeof(filter.uuid)));
}

}  // namespace

// Gives an empty string both for a missing record and for a record without text. The test on text
// matters because building a std::string from a null pointer is undefined.
std::string WebServicesUtils::filterIdText(const axutil_env_t* env, adb_filterID_t* id)
{
    const axis2_char_t* text = id ? adb_filterID_get_filterID(id, env) : nullptr;
    return text ? std::string(text) : std::string();
}

// ---------------------------------------------------------------- SOAP to bus

ipc::CrossoverFilterType WebServicesUtils::crossoverFilterType_create(const axutil_env_t* env,
                                                                       adb_crossoverFilter_t* filter)
{
    adb_crossoverFilterType_t* type = adb_crossoverFilter_get_filterType(filter, env);
    const int value = type ? adb_crossoverFilterType_get_crossoverFilterType_enum(type, env) : -1;
    // The number is carried over by a cast, so the bindings and the bus have to number these types
    // alike from 1 to 4. A missing record reads as -1 and becomes Bessel.
    return static_cast<ipc::CrossoverFilterType>(within(value, 1, 4, ipc::CROSSOVERFILTERTYPE_BESSEL));
}

ipc::CrossoverSlope WebServicesUtils::crossoverSlope_create(const axutil_env_t* env, adb_crossoverFilter_t* filter)
{
    adb_crossoverSlope_t* slope = adb_crossoverFilter_get_slope(filter, env);
    const int value = slope ? adb_crossoverSlope_get_crossoverSlope_enum(slope, env) : -1;
    // Same scheme with eight slopes: 1 to 8 pass unchanged, and anything else, a missing record
    // included, becomes the 6 dB slope.
    return static_cast<ipc::CrossoverSlope>(within(value, 1, 8, ipc::CROSSOVERSLOPE_6DB));
}

ipc::CrossoverType WebServicesUtils::crossoverType_create(const axutil_env_t* env, adb_crossoverFilter_t* filter)
{
    adb_crossoverType_t* type = adb_crossoverFilter_get_type(filter, env);
    const int value = type ? adb_crossoverType_get_crossoverType_enum(type, env) : -1;
    // Only 1 and 2 pass through; every other number and a missing record give low pass.
    return static_cast<ipc::CrossoverType>(within(value, 1, 2, ipc::CROSSOVERTYPE_LOW_PASS));
}

ipc::ShelfFilterType WebServicesUtils::shelfFilterType_create(const axutil_env_t* env, adb_shelfFilter_t* filter)
{
    adb_shelfType_t* type = adb_shelfFilter_get_type(filter, env);
    const int value = type ? adb_shelfType_get_shelfType_enum(type, env) : -1;
    // Compares with the named value instead of casting, so the two enums need not share numbers
    // here. Whatever is not high, a missing record included, becomes low.
    return value == SHELFTYPE_HIGH ? ipc::SHELFFILTERTYPE_HIGH : ipc::SHELFFILTERTYPE_LOW;
}

// Combines the frequency and identifier, which all filter types share, with the three crossover
// fields. The helpers replace unusable enum values by fallbacks, so the caller gets no sign that
// one was replaced. The filter must not be null; setWayFilter calls this only for one that is
// present.
ipc::LimiterFilter_10 WebServicesUtils::crossoverFilter_create(const axutil_env_t* env, adb_crossoverFilter_t* filter)
{
    ipc::LimiterFilter_10 out = zeroedFilter(ipc::LIMITERFILTERTYPE_CROSSOVER);
    out.frequency = adb_crossoverFilter_get_frequency(filter, env);
    out.crossoverFilterType = crossoverFilterType_create(env, filter);
    out.crossoverSlope = crossoverSlope_create(env, filter);
    out.crossoverType = crossoverType_create(env, filter);
    copyId(filterIdText(env, adb_crossoverFilter_get_id(filter, env)), out.uuid);
    return out;
}

// Bandwidth and gain go to the shelf's own fields. The parametric and all-pass fields of the same
// record stay zero, so a reader has to look at filterType before choosing which ones to use.
ipc::LimiterFilter_10 WebServicesUtils::shelfFilter_create(const axutil_env_t* env, adb_shelfFilter_t* filter)
{
    ipc::LimiterFilter_10 out = zeroedFilter(ipc::LIMITERFILTERTYPE_SHELF);
    out.shelfBw = adb_shelfFilter_get_bw(filter, env);
    out.frequency = adb_shelfFilter_get_frequency(filter, env);
    out.shelfGain = adb_shelfFilter_get_gain(filter, env);
    out.shelfType = shelfFilterType_create(env, filter);
    copyId(filterIdText(env, adb_shelfFilter_get_id(filter, env)), out.uuid);
    return out;
}

// Built like the shelf filter but with the parametric bandwidth and gain fields; there is no
// subtype to convert.
ipc::LimiterFilter_10 WebServicesUtils::parametricFilter_create(const axutil_env_t* env, adb_parametricFilter_t* filter)
{
    ipc::LimiterFilter_10 out = zeroedFilter(ipc::LIMITERFILTERTYPE_PARAMETRIC);
    out.parametricBw = adb_parametricFilter_get_bw(filter, env);
    out.frequency = adb_parametricFilter_get_frequency(filter, env);
    out.parametricGain = adb_parametricFilter_get_gain(filter, env);
    copyId(filterIdText(env, adb_parametricFilter_get_id(filter, env)), out.uuid);
    return out;
}

// An all-pass filter carries an order where the shelf and parametric filters carry a gain.
ipc::LimiterFilter_10 WebServicesUtils::allPassFilter_create(const axutil_env_t* env, adb_allPassFilter_t* filter)
{
    ipc::LimiterFilter_10 out = zeroedFilter(ipc::LIMITERFILTERTYPE_ALLPASS);
    out.allPassBw = adb_allPassFilter_get_bw(filter, env);
    out.frequency = adb_allPassFilter_get_frequency(filter, env);
    out.allPassOrder = adb_allPassFilter_get_order(filter, env);
    copyId(filterIdText(env, adb_allPassFilter_get_id(filter, env)), out.uuid);
    return out;
}

// ---------------------------------------------------------------- bus to SOAP

adb_crossoverFilterType_t* WebServicesUtils::adb_crossoverFilterType_create(const axutil_env_t* env,
                                                                            ipc::CrossoverFilterType type)
{
    // Without the leading :: the name would find this two-argument member, and the call with env
    // alone would not compile.
    adb_crossoverFilterType_t* out = ::adb_crossoverFilterType_create(env);
    // Towards SOAP there is no fallback: a value outside the range leaves the new record's enum
    // unset, whereas the opposite direction substitutes a default.
    if (type >= ipc::CROSSOVERFILTERTYPE_BESSEL && type <= ipc::CROSSOVERFILTERTYPE_LINPHASE)
        adb_crossoverFilterType_set_crossoverFilterType_enum(out, env, static_cast<adb_crossoverFilterType_enum_t>(type));
    return out;
}

adb_crossoverSlope_t* WebServicesUtils::adb_crossoverSlope_create(const axutil_env_t* env, ipc::CrossoverSlope slope)
{
    adb_crossoverSlope_t* out = ::adb_crossoverSlope_create(env);
    // The range test relies on the slopes being numbered without gaps, with 6 dB lowest and
    // brickwall highest. A slope added outside these ends would be left unset here.
    if (slope >= ipc::CROSSOVERSLOPE_6DB && slope <= ipc::CROSSOVERSLOPE_BRICKWALL)
        adb_crossoverSlope_set_crossoverSlope_enum(out, env, static_cast<adb_crossoverSlope_enum_t>(slope));
    return out;
}

adb_crossoverType_t* WebServicesUtils::adb_crossoverType_create(const axutil_env_t* env, ipc::CrossoverType type)
{
    adb_crossoverType_t* out = ::adb_crossoverType_create(env);
    if (type >= ipc::CROSSOVERTYPE_LOW_PASS && type <= ipc::CROSSOVERTYPE_BAND_PASS)
        adb_crossoverType_set_crossoverType_enum(out, env, static_cast<adb_crossoverType_enum_t>(type));
    return out;
}

adb_shelfType_t* WebServicesUtils::adb_shelfType_create(const axutil_env_t* env, ipc::ShelfFilterType type)
{
    adb_shelfType_t* out = ::adb_shelfType_create(env);
    // Two exact matches instead of a range; any other value leaves the shelf type unset.
    if (type == ipc::SHELFFILTERTYPE_LOW || type == ipc::SHELFFILTERTYPE_HIGH)
        adb_shelfType_set_shelfType_enum(out, env, static_cast<adb_shelfType_enum_t>(type));
    return out;
}

// Takes a std::string so that c_str() supplies the terminator that a completely filled bus field
// lacks.
adb_filterID_t* WebServicesUtils::adb_filterID_create(const axutil_env_t* env, const std::string& id)
{
    adb_filterID_t* out = ::adb_filterID_create(env);
    adb_filterID_set_filterID(out, env, id.c_str());
    return out;
}

// The reverse of crossoverFilter_create. Only the outer record is created through the global
// function; the inner calls are left unqualified on purpose, because they must reach the members
// above, which also fill in the value.
adb_crossoverFilter_t* WebServicesUtils::adb_crossoverFilter_create(const axutil_env_t* env,
                                                                    const ipc::LimiterFilter_10& filter)
{
    adb_crossoverFilter_t* out = ::adb_crossoverFilter_create(env);
    adb_crossoverFilter_set_filterType(out, env, adb_crossoverFilterType_create(env, filter.crossoverFilterType));
    adb_crossoverFilter_set_frequency(out, env, filter.frequency);
    adb_crossoverFilter_set_id(out, env, adb_filterID_create(env, uuidText(filter)));
    adb_crossoverFilter_set_slope(out, env, adb_crossoverSlope_create(env, filter.crossoverSlope));
    adb_crossoverFilter_set_type(out, env, adb_crossoverType_create(env, filter.crossoverType));
    return out;
}

// Reads the shelf fields alone, so it gives meaningful values only for a record whose filterType
// is shelf. The caller makes that choice; there is no check here.
adb_shelfFilter_t* WebServicesUtils::adb_shelfFilter_create(const axutil_env_t* env, const ipc::LimiterFilter_10& filter)
{
    adb_shelfFilter_t* out = ::adb_shelfFilter_create(env);
    adb_shelfFilter_set_bw(out, env, filter.shelfBw);
    adb_shelfFilter_set_frequency(out, env, filter.frequency);
    adb_shelfFilter_set_gain(out, env, filter.shelfGain);
    adb_shelfFilter_set_id(out, env, adb_filterID_create(env, uuidText(filter)));
    adb_shelfFilter_set_type(out, env, adb_shelfType_create(env, filter.shelfType));
    return out;
}

// Counterpart of parametricFilter_create; the identifier passes through uuidText so that reading
// stops at the end of the field.
adb_parametricFilter_t* WebServicesUtils::adb_parametricFilter_create(const axutil_env_t* env,
                                                                      const ipc::LimiterFilter_10& filter)
{
    adb_parametricFilter_t* out = ::adb_parametricFilter_create(env);
    adb_parametricFilter_set_bw(out, env, filter.parametricBw);
    adb_parametricFilter_set_frequency(out, env, filter.frequency);
    adb_parametricFilter_set_gain(out, env, filter.parametricGain);
    adb_parametricFilter_set_id(out, env, adb_filterID_create(env, uuidText(filter)));
    return out;
}

// Counterpart of allPassFilter_create, with the order written back unchanged.
adb_allPassFilter_t* WebServicesUtils::adb_allPassFilter_create(const axutil_env_t* env,
                                                                const ipc::LimiterFilter_10& filter)
{
    adb_allPassFilter_t* out = ::adb_allPassFilter_create(env);
    adb_allPassFilter_set_bw(out, env, filter.allPassBw);
    adb_allPassFilter_set_frequency(out, env, filter.frequency);
    adb_allPassFilter_set_id(out, env, adb_filterID_create(env, uuidText(filter)));
    adb_allPassFilter_set_order(out, env, filter.allPassOrder);
    return out;
}

// Walks the whole list on each call. getWayFilters calls it once for each of the four types to
// size its lists; a list of two shelves and one crossover gives 2, 1, 0 and 0.
int WebServicesUtils::countFiltersType(const std::list<ipc::LimiterFilter_10>& filters, ipc::LimiterFilterType type)
{
    return static_cast<int>(std::count_if(filters.begin(), filters.end(),
                                          [type](const ipc::LimiterFilter_10& f) { return f.filterType == type; }));
}
