// Command lines against the bus monitor's whole option description, and the records that
// the record parsers build from them: every field type, array elements, text fields at
// their full length and over it, and the lines the options library refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "command_line.h"
#include "message_options.h"
#include "messages.h"
#include "route_options.h"

namespace po = boost::program_options;

namespace {

using Bytes = std::vector<unsigned char>;
using Args = std::vector<std::string>;

// Copies the whole object representation, padding included, so that records of different types can
// be compared in one way. T has to be a plain, trivially copyable record: a pointer member would
// be compared by its address, not by what it points to.
template <typename T>
Bytes bytesOf(const T& record)
{
    const unsigned char* first = reinterpret_cast<const unsigned char*>(&record);
    return Bytes(first, first + sizeof record);
}

// The program's description: its own options, the route group, then every message group.
po::options_description programOptions()
{
    // The tests below need all three sources together: a line may mix the program's own --send_msg
    // with message options, and a name is refused only if none of the sources declares it.
    po::options_description options("BusWatch options");
    options.add_options()("help", "display help")("dump_data", po::value<std::string>(), "dump")(
        "send_msg", po::value<std::string>(), "send");
    WatcherAddProgramOptionsForSet2chAES3OutputMessage(options);
    ipc::AddProgramOptionsForMessages(options);
    return options;
}

// Parses and stores a command line (without the program name) as the program does.
po::variables_map parse(const Args& args)
{
    // Built at the first call and shared by the later ones, since putting together all the groups
    // for each line would be repeated work. It is const, so one line cannot affect the next.
    static const po::options_description options = programOptions();
    // Takes the place of the program name, so the real arguments start at index 1 as they do in
    // main().
    std::vector<const char*> argv = {"buswatch"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
}

// The bytes of the record that a record parser builds from parsed options.
template <typename T, boost::shared_ptr<T> (*Parse)(const po::variables_map&)>
Bytes parsed(const po::variables_map& vm)
{
    // The shared pointer returned by Parse lives until the end of this statement, long enough for
    // the bytes to be copied. As Parse is a template argument, the function has the same signature
    // for each record type and fits OptionLine::build. An exception from Parse passes through.
    return bytesOf(*Parse(vm));
}

// Builds the expected record: the default, changed by `edit`.
template <typename T>
std::function<Bytes()> expect(T (*makeDefault)(), std::function<void(T&)> edit)
{
    // Captures by copy, because the returned function is called after expect() has returned. The
    // default record is made at that call, not while the table is being initialised, and each call
    // edits a fresh one.
    return [=] {
        T record = makeDefault();
        edit(record);
        return bytesOf(record);
    };
}

// `width` is the size of the field including its terminator. The assertion returns from this
// helper alone: if the text does not fit, the test is marked as failed and the field is left
// untouched, but the caller's remaining edits still run.
void setText(char* field, size_t width, const std::string& text)
{
    ASSERT_LT(text.size(), width);
    // One byte more than the text takes the terminator along. The bytes behind it keep their
    // default, which the comparison of whole records relies on.
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// One row of the table: a command line and two ways to the same bytes. `build` goes through the
// parsed options and `expected` edits the default record by hand; both hide the record's type, so
// rows for different records can share one vector.
struct OptionLine {
    // Shown with a failure through SCOPED_TRACE, so it should tell the rows apart.
    const char* what;
    Args args;
    std::function<Bytes(const po::variables_map&)> build;
    std::function<Bytes()> expected;
};

using namespace ipc;

// These constants must stand above OPTION_LINES: objects of one source file are initialised in the
// order of their definition, and the table copies the strings into its argument lists.
const std::string HOSTNAME_63(63, 'h');
// With its terminator it needs 8192 bytes, the whole of the `rows` field; the last test adds one
// character and expects a refusal.
const std::string ROWS_8191(8191, 'r');
// Passed as a single argument with no shell in between, so blanks, comma and quotes have to arrive
// unchanged.
const std::string CITY = "Saint-Denis de l'Est, \"Salle 2\"";

// Each row edits only what must differ from the default record, and all other bytes are compared
// with that default. An option left out is therefore not always an untouched field: an absent bool
// becomes false, an absent text gets a zero first byte, and such effects have to be written into
// the edit.
const std::vector<OptionLine> OPTION_LINES = {
    {"bool absent is false", {},
     parsed<GlobalMuteMessage_10, ParseProgramOptionsForGlobalMuteMessage_10>,
     expect<GlobalMuteMessage_10>(getDefault_GlobalMuteMessage_10, [](GlobalMuteMessage_10& m) { m.mute = false; })},
    {"bool given true", {"--GlobalMuteMessage_10_mute", "true"},
     parsed<GlobalMuteMessage_10, ParseProgramOptionsForGlobalMuteMessage_10>,
     expect<GlobalMuteMessage_10>(getDefault_GlobalMuteMessage_10, [](GlobalMuteMessage_10& m) { m.mute = true; })},
    {"bool in another spelling, after an equals sign", {"--GlobalMuteMessage_10_mute=yes"},
     parsed<GlobalMuteMessage_10, ParseProgramOptionsForGlobalMuteMessage_10>,
     expect<GlobalMuteMessage_10>(getDefault_GlobalMuteMessage_10, [](GlobalMuteMessage_10& m) { m.mute = true; })},
    {"int at its lowest", {"--PingRequestMessage_10_msg_id=-2147483648"},
     parsed<PingRequestMessage_10, ParseProgramOptionsForPingRequestMessage_10>,
     expect<PingRequestMessage_10>(getDefault_PingRequestMessage_10,
                                   [](PingRequestMessage_10& m) { m.msg_id = INT32_MIN; })},
    {"unsigned int; the float beside it keeps its default", {"--PostBChainGainMessage_10_uigain", "75"},
     parsed<PostBChainGainMessage_10, ParseProgramOptionsForPostBChainGainMessage_10>,
     expect<PostBChainGainMessage_10>(getDefault_PostBChainGainMessage_10,
                                      [](PostBChainGainMessage_10& m) { m.uigain = 75; })},
    {"unsigned int at its highest", {"--PostBChainGainMessage_10_uigain", "4294967295"},
     parsed<PostBChainGainMessage_10, ParseProgramOptionsForPostBChainGainMessage_10>,
     expect<PostBChainGainMessage_10>(getDefault_PostBChainGainMessage_10,
                                      [](PostBChainGainMessage_10& m) { m.uigain = UINT32_MAX; })},
    {"address as one decimal number, stored as given",
     {"--AES67ConfigMessage_10_sourceIP", "3232235777", "--AES67ConfigMessage_10_destinationIP", "4294967295"},
     parsed<AES67ConfigMessage_10, ParseProgramOptionsForAES67ConfigMessage_10>,
     expect<AES67ConfigMessage_10>(getDefault_AES67ConfigMessage_10, [](AES67ConfigMessage_10& m) {
         // The value is 0xC0A80101 and is expected as that same number, with no byte swapping. It
         // lies above INT32_MAX, hence the unsigned suffix.
         m.sourceIP = 3232235777u;
         m.destinationIP = UINT32_MAX;
     })},
    {"text of four characters: terminator, then the default X", {"--HostnameMessage_10_hostname", "srv1"},
     parsed<HostnameMessage_10, ParseProgramOptionsForHostnameMessage_10>,
     expect<HostnameMessage_10>(getDefault_HostnameMessage_10,
                                [](HostnameMessage_10& m) { std::memcpy(m.hostname, "srv1", 5); })},
    {"text absent: only a zero first byte", {},
     parsed<HostnameMessage_10, ParseProgramOptionsForHostnameMessage_10>,
     expect<HostnameMessage_10>(getDefault_HostnameMessage_10, [](HostnameMessage_10& m) { m.hostname[0] = 0; })},
    {"text at the full width of its field", {"--HostnameMessage_10_hostname", HOSTNAME_63},
     parsed<HostnameMessage_10, ParseProgramOptionsForHostnameMessage_10>,
     expect<HostnameMessage_10>(getDefault_HostnameMessage_10,
                                [](HostnameMessage_10& m) { setText(m.hostname, sizeof m.hostname, HOSTNAME_63); })},
    {"text with blanks and quotes, the other texts empty", {"--RoomInfoMessage_10_city", CITY},
     parsed<RoomInfoMessage_10, ParseProgramOptionsForRoomInfoMessage_10>,
     expect<RoomInfoMessage_10>(getDefault_RoomInfoMessage_10, [](RoomInfoMessage_10& m) {
         // The text options that were not given each set the first byte of their field to zero and
         // leave the rest of it at its default, so clearing whole fields here would not match.
         m.exhibitor[0] = m.auditorium[0] = m.theaterName[0] = m.state[0] = m.country[0] = 0;
         setText(m.city, sizeof m.city, CITY);
     })},
    {"widest text field at full width", {"--EventLogsMessage_10_rows", ROWS_8191, "--EventLogsMessage_10_startRow=7"},
     parsed<EventLogsMessage_10, ParseProgramOptionsForEventLogsMessage_10>,
     expect<EventLogsMessage_10>(getDefault_EventLogsMessage_10, [](EventLogsMessage_10& m) {
         // Both dates are absent from the line, so they become empty texts although other options
         // of the same record are given.
         m.startDate[0] = m.endDate[0] = 0;
         m.startRow = 7;
         setText(m.rows, sizeof m.rows, ROWS_8191);
     })},
    {"one array element; the others 0, fields without options at their defaults",
     {"--TestSignalOutputMessage_10_isEnabledForSpeakerIndex[5]", "1"},
     parsed<TestSignalOutputMessage_10, ParseProgramOptionsForTestSignalOutputMessage_10>,
     expect<TestSignalOutputMessage_10>(getDefault_TestSignalOutputMessage_10,
                                        [](TestSignalOutputMessage_10& m) { m.isEnabledForSpeakerIndex[5] = 1; })},
    {"last element of an array and the field behind it",
     {"--AES67ConfigMessage_30_sourceUDPPort[7]=9", "--AES67ConfigMessage_30_sourceUDPPort[0]=-3",
      "--AES67ConfigMessage_30_legacyMode", "1"},
     parsed<AES67ConfigMessage_30, ParseProgramOptionsForAES67ConfigMessage_30>,
     expect<AES67ConfigMessage_30>(getDefault_AES67ConfigMessage_30, [](AES67ConfigMessage_30& m) {
         // The line gives element 7 before element 0; the index in the name picks the element, not
         // the position on the line. The negative value is attached with an equals sign.
         m.sourceUDPPort[0] = -3;
         m.sourceUDPPort[7] = 9;
         // Given as "1" on the line, which the library reads as true just as it does "yes".
         m.legacyMode = true;
     })},
    {"a name that begins a longer name sets its own field only",
     {"--AES67ConfigMessage_20_destinationUDPPort_RTP", "5004"},
     parsed<AES67ConfigMessage_20, ParseProgramOptionsForAES67ConfigMessage_20>,
     expect<AES67ConfigMessage_20>(getDefault_AES67ConfigMessage_20, [](AES67ConfigMessage_20& m) {
         // The option's name is also the beginning of the longer name set below. An exact match
         // has to win over reading it as an abbreviation, or the line would be ambiguous.
         m.destinationUDPPort_RTP = 5004;
         // The longer option was not given, so its field must get the value of an absent bool and
         // nothing of the 5004.
         m.destinationUDPPort_RTP_increment_per_stream = false;
     })},
    {"options of other records are ignored", {"--HostnameMessage_10_hostname", "x", "--send_msg", "GlobalMuteMessage_10"},
     parsed<GlobalMuteMessage_10, ParseProgramOptionsForGlobalMuteMessage_10>,
     expect<GlobalMuteMessage_10>(getDefault_GlobalMuteMessage_10, [](GlobalMuteMessage_10& m) { m.mute = false; })},
    {"a record without a group always ends at its zeros", {"--GlobalMuteMessage_10_mute", "true"},
     parsed<CenterChannelBypassMessage_10, ParseProgramOptionsForCenterChannelBypassMessage_10>,
     expect<CenterChannelBypassMessage_10>(getDefault_CenterChannelBypassMessage_10,
                                           [](CenterChannelBypassMessage_10& m) { m.isEnabled = false; })},
    {"route option 2 alone", {"--Set2chAES3OutputMessage_10_route_2", "5"},
     parsed<Set2chAES3OutputMessage_10, WatcherParseProgramOptionsForSet2chAES3OutputMessage>,
     expect<Set2chAES3OutputMessage_10>(getDefault_Set2chAES3OutputMessage_10, [](Set2chAES3OutputMessage_10& m) {
         // A route that is not given becomes AES2CHOUTPUT_UNASSIGNED, so the three others are set
         // here even though the line names route 2 alone.
         m.route[0] = m.route[1] = m.route[3] = AES2CHOUTPUT_UNASSIGNED;
         m.route[2] = static_cast<AES2chOutput>(5);
     })},
    {"route values outside the enumeration are taken unchanged",
     {"--Set2chAES3OutputMessage_10_route_0=-1", "--Set2chAES3OutputMessage_10_route_3", "99"},
     parsed<Set2chAES3OutputMessage_10, WatcherParseProgramOptionsForSet2chAES3OutputMessage>,
     expect<Set2chAES3OutputMessage_10>(getDefault_Set2chAES3OutputMessage_10, [](Set2chAES3OutputMessage_10& m) {
         // The number is cast to the enumeration without a range check, so -1 and 99 must both
         // turn up in the record. Whoever reads a route cannot count on a named value.
         m.route[0] = static_cast<AES2chOutput>(-1);
         m.route[1] = m.route[2] = AES2CHOUTPUT_UNASSIGNED;
         m.route[3] = static_cast<AES2chOutput>(99);
     })},
};

TEST(BusWatchOptionLines, RecordsBuiltFromTheCommandLine)
{
    for (const OptionLine& line : OPTION_LINES) {
        SCOPED_TRACE(line.what);
        // Declared outside the macro below, which has a scope of its own, because the map is
        // needed after it.
        po::variables_map vm;
        // Stops the test if the line is refused: the map would stay empty, and comparing a record
        // built from it would only add a misleading second failure.
        ASSERT_NO_THROW(vm = parse(line.args));
        // A difference in any byte fails, including bytes behind a text's terminator and fields
        // that the row does not mention.
        EXPECT_EQ(line.build(vm), line.expected());
    }
}

TEST(BusWatchOptionLines, HostnameBytesAroundTheTerminator)
{
    const boost::shared_ptr<HostnameMessage_10> m =
        ParseProgramOptionsForHostnameMessage_10(parse({"--HostnameMessage_10_hostname", "srv1"}));
    // The explicit length of 5 keeps the terminator in the expected string; without it the literal
    // would end at the zero and have 4 characters.
    EXPECT_EQ(std::string(m->hostname, 5), std::string("srv1\0", 5));
    // The 5 bytes checked above and these 59 make up the 64 of the field. The default's X has to
    // survive behind the terminator, so the parser must not pad the field with zeros.
    EXPECT_EQ(std::string(m->hostname + 5, 59), std::string(59, 'X'));

    const boost::shared_ptr<HostnameMessage_10> full =
        ParseProgramOptionsForHostnameMessage_10(parse({"--HostnameMessage_10_hostname", HOSTNAME_63}));
    EXPECT_EQ(std::string(full->hostname, 63), HOSTNAME_63);
    // The longest text that fits leaves the last of the 64 bytes for the terminator.
    EXPECT_EQ(full->hostname[63], '\0');
}

// Lines the options library refuses while parsing: nothing is built from them.
TEST(BusWatchOptionLines, LinesRefusedWhileParsing)
{
    // Where a limit is involved, the rows go just one step past it: index 64 of 64 elements, index
    // 8 of 8, 2147483648 for an int and 4294967296 for 32 unsigned bits. The highest valid values
    // are accepted in the table of records above.
    const std::vector<std::pair<const char*, Args>> refused = {
        {"an option no group declares", {"--NoSuchMessage_10_value", "1"}},
        {"an option of a record without a group", {"--SecurityStatusMessage_10_isTampered", "true"}},
        {"an enumeration field", {"--AudioTypeMessage_10_audioType", "1"}},
        {"an index past the last element", {"--TestSignalOutputMessage_10_isEnabledForSpeakerIndex[64]", "1"}},
        {"an index past the last element of a short array", {"--AES67ConfigMessage_30_sourceUDPPort[8]", "1"}},
        {"a route past the fourth", {"--Set2chAES3OutputMessage_10_route_4", "1"}},
        {"a word for an int", {"--PingRequestMessage_10_msg_id", "ten"}},
        {"an int too large", {"--PingRequestMessage_10_msg_id", "2147483648"}},
        {"an unsigned int too large", {"--PostBChainGainMessage_10_uigain", "4294967296"}},
        {"a negative unsigned int", {"--PostBChainGainMessage_10_uigain=-1"}},
        {"a negative unsigned int as the next word", {"--PostBChainGainMessage_10_uigain", "-1"}},
        {"a negative address", {"--AES67ConfigMessage_20_sourceIP=-16"}},
        {"a dotted address", {"--AES67ConfigMessage_10_sourceIP", "192.168.1.1"}},
        {"an address wider than 32 bits", {"--AES67ConfigMessage_30_destinationIP", "4294967296"}},
        {"a truth value the library does not read", {"--GlobalMuteMessage_10_mute", "maybe"}},
        {"a route that is no integer", {"--Set2chAES3OutputMessage_10_route_1", "left"}},
        {"a missing value", {"--GlobalMuteMessage_10_mute"}},
        {"an option given twice", {"--GlobalMuteMessage_10_mute", "true", "--GlobalMuteMessage_10_mute", "false"}},
        {"a word that is neither an option nor a value", {"--GlobalMuteMessage_10_mute", "true", "false"}},
        {"an option name without its dashes", {"send_msg", "GlobalMuteMessage_10"}},
    };
    for (const auto& line : refused) {
        SCOPED_TRACE(line.first);
        // Any exception derived from the library's base class counts, so a row does not fix which
        // refusal it gets. The check is not fatal, and the remaining rows still run.
        EXPECT_THROW(parse(line.second), po::error);
    }
}

TEST(BusWatchOptionLines, NegativeUnsignedValueIsReportedLikeTheLibrarysOwnRefusals)
{
    // The library's own conversion takes a minus sign for an unsigned type and wraps round, so -1
    // would arrive as 4294967295, which is a valid gain in the table above. The refusal therefore
    // has to be made on the text of the argument, and its message is compared word for word.
    try {
        parse({"--PostBChainGainMessage_10_uigain=-1"});
        // Reached only if parse() returns, that is, if the value was accepted.
        FAIL() << "accepted";
    } catch (const po::error& e) {
        EXPECT_STREQ(e.what(), "the argument ('-1') for option '--PostBChainGainMessage_10_uigain' is invalid");
    }
    // A negative number stays valid for a signed option beside it.
    EXPECT_EQ(ParseProgramOptionsForSpeakerMeterStateMessage_10(
                  parse({"--SpeakerMeterStateMessage_10_peakLevel=-60", "--SpeakerMeterStateMessage_10_speakerIndex=2"}))
                  ->peakLevel,
              -60);
}

TEST(BusWatchOptionLines, TextLongerThanItsFieldIsRefusedByTheRecordParser)
{
    // Parsing must succeed here, since the option description knows nothing of field widths; the
    // length is checked only when the record is built.
    const po::variables_map hostname = parse({"--HostnameMessage_10_hostname", std::string(64, 'h')});
    EXPECT_THROW(ParseProgramOptionsForHostnameMessage_10(hostname), TextOptionTooLong);
    try {
        // Called a second time to read the message. Should nothing be thrown, this block passes
        // silently, and the EXPECT_THROW above is what reports it.
        ParseProgramOptionsForHostnameMessage_10(hostname);
    } catch (const TextOptionTooLong& e) {
        // Both figures leave out the terminator: 64 characters were given, and a 64-byte field
        // holds 63.
        EXPECT_STREQ(e.what(),
                     "the argument for option '--HostnameMessage_10_hostname' is 64 characters long; "
                     "the field holds at most 63");
    }
    const po::variables_map rows = parse({"--EventLogsMessage_10_rows", std::string(8192, 'r')});
    EXPECT_THROW(ParseProgramOptionsForEventLogsMessage_10(rows), TextOptionTooLong);
    // A date of ten characters and one more, 11 in all; the refusal shows that short fields are
    // checked in the same way as the wide ones.
    const po::variables_map issueDate = parse({"--SoftwareStatusMessage_10_issueDate", "2026-12-25X"});
    EXPECT_THROW(ParseProgramOptionsForSoftwareStatusMessage_10(issueDate), TextOptionTooLong);
}

}  // namespace
