// The option groups that the bus monitor offers: which groups exist, how many options of
// which value type they hold, their names, order and descriptions.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "message_catalogue.h"
#include "message_options.h"
#include "route_options.h"

namespace po = boost::program_options;

namespace {

// Joined to a record's catalogue name to form its caption: "ThreadStartedMessage_10" becomes
// "ThreadStartedMessage_10 options". A change in the captions' wording has to be followed here and
// in the captions spelled out in the tests below.
const std::string OPTIONS_SUFFIX = " options";

po::options_description allMessageGroups()
{
    // Left without a caption on purpose of counting: the library prints a caption line only when
    // there is one, and a caption here would show up in helpSections as one more, empty section.
    po::options_description options;
    ipc::AddProgramOptionsForMessages(options);
    return options;
}

// The value type of an option, by the semantic the group builder gave it.
std::string valueType(const po::option_description& option)
{
    // The raw pointer is borrowed from the shared pointer that the option itself holds, so it is
    // valid for as long as `option` is.
    const po::value_semantic* semantic = option.semantic().get();
    if (dynamic_cast<const po::typed_value<int32_t>*>(semantic))
        return "int";
    if (dynamic_cast<const po::typed_value<uint32_t>*>(semantic))
        return "uint32";
    if (dynamic_cast<const po::typed_value<bool>*>(semantic))
        return "bool";
    if (dynamic_cast<const po::typed_value<std::string>*>(semantic))
        return "text";
    // Reached by an option without a typed value and by types not tried above, such as a 64-bit
    // integer. The figures test requires that no option of the family ends here.
    return "other";
}

bool isAddressOption(const std::string& name)
{
    const auto endsWith = [&](const std::string& tail) {
        // The size check has to come first: for a name shorter than the tail the unsigned
        // subtraction would wrap round and compare() would throw std::out_of_range. A name that
        // consists of the tail alone does not count.
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith("_sourceIP") || endsWith("_destinationIP");
}

// One section of the help text: a group's caption and its option names, in order.
struct Section {
    // Kept without the colon that ends the line in the help text.
    std::string caption;
    // Names without their leading dashes; array elements keep their index, as in
    // "sourceUDPPort[7]".
    std::vector<std::string> options;
};

// The sections of the help text of `options`, as a user reads them: a caption line
// "<caption>:", then one line "  --<name> ..." per option (descriptions may wrap).
std::vector<Section> helpSections(const po::options_description& options)
{
    std::ostringstream help;
    help << options;
    std::istringstream lines(help.str());
    std::vector<Section> sections;
    for (std::string line; std::getline(lines, line);) {
        // Option lines and wrapped descriptions are indented, so a first character other than a
        // blank together with a final colon marks a caption.
        if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            // The section starts with no options and stays in the result that way if no option
            // line follows, which is how a group without options remains countable.
            sections.push_back({line.substr(0, line.size() - 1), {}});
        } else if (line.compare(0, 4, "  --") == 0) {
            // The library prints options that belong directly to the outer description ahead of
            // its groups. Such an option has no section to go to, and the exception fails the test
            // that asked for the sections.
            if (sections.empty())
                throw std::runtime_error("option line before any caption: " + line);
            // The name runs from position 4 to the next blank: in "  --help arg" the blank is at
            // 8, so 8 - 4 = 4 characters give "help". If no blank follows, the count becomes huge
            // and substr stops at the end of the line.
            sections.back().options.push_back(line.substr(4, line.find(' ', 4) - 4));
        }
    }
    return sections;
}

// The result points into `sections` and is valid only while that vector lives unchanged. Null
// means that there is no such group, which differs from a group found with an empty option list.
const Section* findSection(const std::vector<Section>& sections, const std::string& caption)
{
    for (const Section& section : sections)
        if (section.caption == caption)
            return &section;
    return nullptr;
}

TEST(BusWatchOptionGroups, FiguresOfTheWholeFamily)
{
    const po::options_description options = allMessageGroups();
    const std::vector<Section> sections = helpSections(options);
    EXPECT_EQ(sections.size(), 128u);
    size_t empty = 0;
    size_t listed = 0;
    for (const Section& section : sections) {
        // Adds 1 for a section without options and 0 otherwise. With 28 of 128 empty, the 368
        // options are spread over 100 groups.
        empty += section.options.empty();
        listed += section.options.size();
    }
    EXPECT_EQ(empty, 28u);
    EXPECT_EQ(listed, 368u);

    std::map<std::string, size_t> byType;
    size_t arrayElements = 0;
    std::set<std::string> addresses;
    std::set<std::string> names;
    // Adding a group to a description also appends its options to the outer flat list, so this
    // loop reaches the options of all the groups without descending into them.
    for (const auto& option : options.options()) {
        const std::string& name = option->long_name();
        ++byType[valueType(*option)];
        if (name.back() == ']')
            ++arrayElements;
        if (isAddressOption(name))
            addresses.insert(name);
        // insert() reports false in `second` when the name is already in the set, so a name shared
        // by two groups is caught too.
        EXPECT_TRUE(names.insert(name).second) << "option declared twice: " << name;
        EXPECT_FALSE(option->semantic()->is_required()) << name;
        // One token at least and at most means that a bool also needs its value written out; it is
        // not a bare switch.
        EXPECT_EQ(option->semantic()->min_tokens(), 1u) << name;
        EXPECT_EQ(option->semantic()->max_tokens(), 1u) << name;
        boost::any defaultValue;
        // apply_default() returns true if the option has a default. Without one, an option missing
        // from the command line is missing from the parsed map as well, and the record parser
        // decides what its field gets.
        EXPECT_FALSE(option->semantic()->apply_default(defaultValue)) << name << " has a default value";
    }
    // Must agree with the number of names read from the help text; the four type counts add up to
    // it: 165 + 90 + 74 + 39 = 368.
    EXPECT_EQ(options.options().size(), 368u);
    EXPECT_EQ(byType["int"], 165u);
    EXPECT_EQ(arrayElements, 88u);
    EXPECT_EQ(byType["bool"], 90u);
    EXPECT_EQ(byType["text"], 74u);
    // unsigned int (33) and the 32-bit unsigned long address fields (6) share one value type.
    EXPECT_EQ(byType["uint32"], 33u + 6u);
    EXPECT_EQ(byType["other"], 0u);
    const std::set<std::string> expectedAddresses = {
        "AES67ConfigMessage_10_sourceIP", "AES67ConfigMessage_10_destinationIP",
        "AES67ConfigMessage_20_sourceIP", "AES67ConfigMessage_20_destinationIP",
        "AES67ConfigMessage_30_sourceIP", "AES67ConfigMessage_30_destinationIP"};
    EXPECT_EQ(addresses, expectedAddresses);
}

TEST(BusWatchOptionGroups, OneGroupPerRecordWithAPrinterInCatalogueOrder)
{
    std::vector<std::string> expected;
    std::set<std::string> silent;
    for (const ipc::catalogue::RecordInfo& record : ipc::catalogue::records()) {
        if (record.silentPrinter)
            silent.insert(record.name);
        else
            expected.push_back(record.name + OPTIONS_SUFFIX);
    }
    // These nine must have no group: 137 records less 9 leaves the 128 sections counted in the
    // test above.
    const std::set<std::string> expectedSilent = {
        "WMEnableRequestMessage_10", "SecurityStatusMessage_10", "SignatureVerificationRequestMessage_10",
        "SignatureVerificationResponseMessage_10", "DeviceSecurityStatusMessage_10",
        "ProposedVeltoConfigMessage_10", "VeltoConfigValidationResultMessage_10",
        "ResetWatermarkingDSPMessage_10", "CenterChannelBypassMessage_10"};
    EXPECT_EQ(ipc::catalogue::records().size(), 137u);
    EXPECT_EQ(silent, expectedSilent);

    std::vector<std::string> captions;
    for (const Section& section : helpSections(allMessageGroups()))
        captions.push_back(section.caption);
    // Compares vectors, so a missing, additional or misplaced group fails, whereas the silent
    // records are compared as a set, without regard to order.
    EXPECT_EQ(captions, expected);
    ASSERT_FALSE(captions.empty());
    EXPECT_EQ(captions.front(), "ThreadStartedMessage_10 options");
    EXPECT_EQ(captions.back(), "ResponseMessage_10 options");
}

TEST(BusWatchOptionGroups, GroupsFollowTheFieldRule)
{
    const po::options_description options = allMessageGroups();
    const std::vector<Section> sections = helpSections(options);

    // Text fields first, then the unsigned counts; floats and nested records give none.
    const Section* roomInfo = findSection(sections, "RoomInfoMessage_10 options");
    ASSERT_NE(roomInfo, nullptr);
    const std::vector<std::string> roomInfoNames = {
        "RoomInfoMessage_10_exhibitor", "RoomInfoMessage_10_auditorium", "RoomInfoMessage_10_theaterName",
        "RoomInfoMessage_10_city", "RoomInfoMessage_10_state", "RoomInfoMessage_10_country",
        "RoomInfoMessage_10_calculatedSurroundDelayMs", "RoomInfoMessage_10_speakerCount"};
    EXPECT_EQ(roomInfo->options, roomInfoNames);
    // The `false` turns off matching by abbreviation, so the full name is needed; find() throws if
    // there is none. The description of this text option carries the record's name, that of the
    // count below just the field's.
    EXPECT_EQ(options.find("RoomInfoMessage_10_city", false).description(), "RoomInfoMessage_city");
    EXPECT_EQ(options.find("RoomInfoMessage_10_speakerCount", false).description(), "speakerCount");
    EXPECT_EQ(valueType(options.find("RoomInfoMessage_10_city", false)), "text");

    const Section* gain = findSection(sections, "PostBChainGainMessage_10 options");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->options, std::vector<std::string>{"PostBChainGainMessage_10_uigain"});
    EXPECT_EQ(options.find("PostBChainGainMessage_10_uigain", false).description(), "uigain");
    EXPECT_EQ(options.find("GlobalMuteMessage_10_mute", false).description(), "mute");
    EXPECT_EQ(valueType(options.find("GlobalMuteMessage_10_mute", false)), "bool");

    // Array elements in ascending order, between the fields around them.
    const Section* aes67 = findSection(sections, "AES67ConfigMessage_30 options");
    ASSERT_NE(aes67, nullptr);
    // Fatal on a mismatch, because the fixed positions below, up to 29, would otherwise read past
    // the end.
    ASSERT_EQ(aes67->options.size(), 30u);
    EXPECT_EQ(aes67->options[4], "AES67ConfigMessage_30_destinationIP");
    // Element i stands at position 5 + i: [0] at 5, [7] at 12, and the next array begins at 13.
    EXPECT_EQ(aes67->options[5], "AES67ConfigMessage_30_sourceUDPPort[0]");
    EXPECT_EQ(aes67->options[12], "AES67ConfigMessage_30_sourceUDPPort[7]");
    EXPECT_EQ(aes67->options[13], "AES67ConfigMessage_30_destinationUDPPort_RTP[0]");
    EXPECT_EQ(aes67->options[29], "AES67ConfigMessage_30_legacyMode");

    const Section* testSignal = findSection(sections, "TestSignalOutputMessage_10 options");
    ASSERT_NE(testSignal, nullptr);
    ASSERT_EQ(testSignal->options.size(), 64u);
    EXPECT_EQ(testSignal->options[63], "TestSignalOutputMessage_10_isEnabledForSpeakerIndex[63]");
    EXPECT_EQ(options.find("TestSignalOutputMessage_10_isEnabledForSpeakerIndex[5]", false).description(),
              "isEnabledForSpeakerIndex[5]");

    const Section* audioType = findSection(sections, "AudioTypeMessage_10 options");
    ASSERT_NE(audioType, nullptr);
    // An enumeration field yields no option, yet the group and its caption exist; the record in
    // the next check has no group at all.
    EXPECT_TRUE(audioType->options.empty());
    EXPECT_EQ(findSection(sections, "SecurityStatusMessage_10 options"), nullptr);
}

TEST(BusWatchRouteGroup, FourIntOptionsUnderTheRecordsCaption)
{
    po::options_description options;
    WatcherAddProgramOptionsForSet2chAES3OutputMessage(options);
    const std::vector<Section> sections = helpSections(options);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].caption, "Set2chAES3OutputMessage_10 options");
    const std::vector<std::string> names = {
        "Set2chAES3OutputMessage_10_route_0", "Set2chAES3OutputMessage_10_route_1",
        "Set2chAES3OutputMessage_10_route_2", "Set2chAES3OutputMessage_10_route_3"};
    EXPECT_EQ(sections[0].options, names);
    for (const auto& option : options.options()) {
        EXPECT_EQ(valueType(*option), "int");
        // The four options share one description; only their names tell the routes apart, with _0
        // to _3 instead of an index in brackets.
        EXPECT_EQ(option->description(), "Set2chAES3OutputMessage_route");
    }
}

}  // namespace
