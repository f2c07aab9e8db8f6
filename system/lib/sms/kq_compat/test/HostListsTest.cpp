// The macro and EQ preset list files and the macro selection, from records the test's own
// bus member feeds. The lists lie on a tmpfs of their own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BusTestSupport.h"  // ipc::test::LogCapture
#include "HostTestSupport.h"

using namespace kqtest;

namespace {

typedef std::vector<std::string> Lines;

const char* const LISTS = "/lists";

// The size option lets a test choose a file system small enough to fill up. As elsewhere, a failed
// mount ends only this helper.
void mountLists(const char* options = "size=1m")
{
    mkdir(LISTS, 0755);
    ASSERT_EQ(mount("tmpfs", LISTS, "tmpfs", 0, options), 0) << strerror(errno);
}

// Includes names with a leading dot, since the temporaries of a rewrite have one. The result is
// sorted because readdir gives no fixed order, and a directory that cannot be opened gives an
// empty list.
Lines entries(const std::string& dir)
{
    Lines names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The input channel stays zero whatever the index, so an input reported for such a macro cannot
// have come from its record.
ipc::MacroConfigurationMessage_50 macro(uint32_t index, const std::string& name, bool defined, uint32_t delay = 0)
{
    ipc::MacroConfigurationMessage_50 m = zeroed<ipc::MacroConfigurationMessage_50>();
    m.macroIndex = index;
    setText(m.name, name);
    m.defined = defined;
    m.globalDelay = delay;
    return m;
}

ipc::LocalEQPresetNameMessage_10 preset(int32_t index, const std::string& name, bool defined)
{
    ipc::LocalEQPresetNameMessage_10 p = zeroed<ipc::LocalEQPresetNameMessage_10>();
    p.presetIndex = index;
    setText(p.presetName, name);
    p.defined = defined;
    return p;
}

// The text ends with this helper, while later records still cause that path to be rewritten. The
// tests therefore rely on the library keeping its own copy of the path.
void maintainMacros(const std::string& path)
{
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    EXPECT_EQ(kq_maintain_audio_macros_list_file(text.data()), 0);
}

void maintainPresets(const std::string& path)
{
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    EXPECT_EQ(kq_maintain_eq_presets_list_file(text.data()), 0);
}

// Sends one record and waits for the callback line it must cause.
template <typename T>
void feed(BusProbe& probe, const T& record, const std::string& callback)
{
    // Cleared before sending, so an equal line from an earlier record cannot end the wait too
    // soon.
    callbacks().clear();
    probe.send(record);
    ASSERT_TRUE(callbacks().waitFor(callback)) << callback;
}

Lines messages(const ipc::test::LogCapture& log, const std::string& level)
{
    Lines texts;
    for (const auto& e : log.at(level))
        texts.push_back(e.message);
    return texts;
}

class Lists : public ::testing::Test {
protected:
    // The registrations come first because they create the instance. Waiting for its announcement
    // ensures that the library thread is on the bus before a test sends its records.
    void SetUp() override
    {
        kq_register_audio_macro_list_file_updated_callback(onMacroList);
        kq_register_eq_preset_list_file_updated_callback(onPresetList);
        ipc::ThreadStartedMessage_10 start;
        ASSERT_TRUE(probe.waitFor<ipc::ThreadStartedMessage_10>(start, 3000));
    }
    BusProbe probe;
};

}  // namespace

TEST_F(Lists, FedRecordsGiveTheListsByteForByte)
{
    mountLists();
    // Links planted at the names an older library wrote through are never followed.
    mkdir("/tmp/kq", 0777);
    // Both links point at this file, so a write through either of them would change its text. It
    // is compared at the end.
    sktest::writeFile("/lists/victim", "keep\n");
    ASSERT_EQ(symlink("/lists/victim", "/tmp/kq/definedMacrosList_temp.txt"), 0);
    ASSERT_EQ(symlink("/lists/victim", "/tmp/kq/definedEQPresetsList_temp.txt"), 0);
    ipc::test::LogCapture log;

    maintainMacros("/lists/macros.txt");
    // Read without waiting: the empty list has been written and the callback made by the time the
    // maintain call returns.
    EXPECT_EQ(callbacks().all(), Lines{"macro list /lists/macros.txt"});
    EXPECT_TRUE(sktest::fileExists("/lists/macros.txt"));
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"), "");
    struct stat st;
    ASSERT_EQ(stat("/lists/macros.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    feed(probe, macro(5, "QVS Macro 5", true), "macro list /lists/macros.txt");
    // Index 0 arrives after 5 but is listed first, as the lines follow the index and not the order
    // of arrival.
    feed(probe, macro(0, "QVS Macro 0", true), "macro list /lists/macros.txt");
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"), "0::QVS Macro 0\n5::QVS Macro 5\n");
    feed(probe, macro(7, "", true), "macro list /lists/macros.txt");  // defined, no name: not listed
    // 98 is the highest macro index, and 128 characters fill the name field, leaving no terminator
    // to stop at.
    feed(probe, macro(98, std::string(128, 'n'), true), "macro list /lists/macros.txt");
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"),
              "0::QVS Macro 0\n5::QVS Macro 5\n98::" + std::string(128, 'n') + "\n");
    // Being undefined is enough to remove the entry, even though the record still carries a name.
    feed(probe, macro(98, "gone", false), "macro list /lists/macros.txt");
    feed(probe, macro(99, "Too far", true), "macro list /lists/macros.txt");  // ignored, list rewritten
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"), "0::QVS Macro 0\n5::QVS Macro 5\n");
    feed(probe, macro(5, "QVS Macro 5", false), "macro list /lists/macros.txt");
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"), "0::QVS Macro 0\n");

    callbacks().clear();
    maintainPresets("/lists/presets.txt");
    EXPECT_EQ(callbacks().all(), Lines{"preset list /lists/presets.txt"});
    EXPECT_EQ(sktest::readFile("/lists/presets.txt"), "");
    // Presets differ from macros here: a defined preset without a name is listed, with nothing
    // after the colons.
    feed(probe, preset(3, "", true), "preset list /lists/presets.txt");
    EXPECT_EQ(sktest::readFile("/lists/presets.txt"), "3::\n");
    // 15 is the highest preset index, and 64 characters fill its field. It comes after 3, so the
    // order is numeric and not that of the text.
    feed(probe, preset(15, std::string(64, 'p'), true), "preset list /lists/presets.txt");
    EXPECT_EQ(sktest::readFile("/lists/presets.txt"), "3::\n15::" + std::string(64, 'p') + "\n");

    callbacks().clear();
    probe.send(preset(16, "x", true));
    probe.send(preset(-1, "y", true));
    // Out-of-range presets cause neither a callback nor a rewrite, unlike macro 99 above, so there
    // is nothing to wait for and a fixed pause must do.
    sktest::sleepMs(200);
    EXPECT_EQ(callbacks().all(), Lines{});
    EXPECT_EQ(messages(log, "ERROR"), (Lines{"Received LocalEQPresetNameMessage with out of range index: 16",
                                             "Received LocalEQPresetNameMessage with out of range index: -1"}));
    EXPECT_EQ(sktest::readFile("/lists/presets.txt"), "3::\n15::" + std::string(64, 'p') + "\n");

    // The exact directory content also shows that no temporary file of the many rewrites was left
    // behind.
    EXPECT_EQ(entries(LISTS), (Lines{"macros.txt", "presets.txt", "victim"}));
    EXPECT_EQ(sktest::readFile("/lists/victim"), "keep\n");
    EXPECT_EQ(entries("/tmp/kq"), (Lines{"definedEQPresetsList_temp.txt", "definedMacrosList_temp.txt"}));
}

TEST_F(Lists, MissingDirectoryOrBareNameIsNotMaintainedUntilTheDirectoryExists)
{
    mountLists();
    ipc::test::LogCapture log;
    maintainMacros("/lists/later/macros.txt");
    // A bare file name has no directory part and is treated like a missing directory, not as a
    // file in the current one.
    maintainPresets("presets.txt");
    sktest::sleepMs(100);
    EXPECT_EQ(callbacks().all(), Lines{});
    // The maintain calls return 0 and log no error; the missing directory is first reported when a
    // record calls for a rewrite. The information line exists for the macro list only.
    EXPECT_EQ(messages(log, "ERROR"), Lines{});
    EXPECT_EQ(messages(log, "INFO"), Lines{"KQCompat maintain Macro List file: /lists/later/macros.txt"});

    probe.send(macro(1, "One", true));
    probe.send(preset(2, "Two", true));
    // No callback is made when the directory is missing, so the test waits for the error lines
    // instead.
    ASSERT_TRUE(eventually([&] { return log.at("ERROR").size() == 2; }));
    EXPECT_EQ(messages(log, "ERROR"), (Lines{"Destination directory does not exist: /lists/later/macros.txt",
                                             "Destination directory does not exist: presets.txt"}));
    EXPECT_EQ(callbacks().all(), Lines{});
    EXPECT_FALSE(sktest::fileExists("presets.txt"));

    mkdir("/lists/later", 0755);
    // No new maintain call is needed: the path was remembered, and so was macro 1, which arrived
    // while nothing could be written.
    feed(probe, macro(2, "Two", true), "macro list /lists/later/macros.txt");
    EXPECT_EQ(sktest::readFile("/lists/later/macros.txt"), "1::One\n2::Two\n");
    EXPECT_FALSE(sktest::fileExists("/tmp/kq"));
}

TEST_F(Lists, FullFileSystemKeepsTheOldListAndStillCallsBack)
{
    mountLists("size=64k");
    maintainMacros("/lists/macros.txt");
    feed(probe, macro(4, "Four", true), "macro list /lists/macros.txt");
    // Fill the file system.
    {
        // 64 blocks of 4096 bytes are 256 KiB, four times the size of the file system. The flush
        // after each block makes the failure visible at once, and the stream then turns false and
        // ends the loop.
        std::ofstream filler("/lists/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i)
            filler << block << std::flush;
    }
    ipc::test::LogCapture log;
    feed(probe, macro(6, "Six", true), "macro list /lists/macros.txt");
    // The old list is still whole, because the new text goes to a temporary file that replaces it
    // only after being written completely.
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"), "4::Four\n");
    const Lines errors = messages(log, "ERROR");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "error in renaming macro list file: No space left on device");
    EXPECT_EQ(errors[1].compare(0, 12, "error info: "), 0) << errors[1];
    EXPECT_NE(errors[1].find("No space left on device"), std::string::npos) << errors[1];
    // The temporary file of the failed rewrite has been removed again.
    EXPECT_EQ(entries(LISTS), (Lines{"filler", "macros.txt"}));

    // With room again the next record writes the whole list.
    unlink("/lists/filler");
    feed(probe, macro(8, "Eight", true), "macro list /lists/macros.txt");
    // Macro 6 was kept in memory although its rewrite failed, so it appears together with 8.
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"), "4::Four\n6::Six\n8::Eight\n");
}

// A host that ends in the middle of a rewrite leaves its temporary beside the list; the next
// maintain call of that list removes such leftovers, and nothing else: not a temporary that a
// writer still holds, not a link or a directory of that name (nor what a link points to), not
// a name of another pattern.
TEST_F(Lists, MaintainCallRemovesStaleTemporariesOnly)
{
    mountLists();
    sktest::writeFile("/lists/victim", "keep\n");
    // A leftover is named with a dot, the list's file name, another dot and six letters or digits.
    // The files below vary one of these parts or the kind of file at a time.
    sktest::writeFile("/lists/.macros.txt.Ab12Cd", "0::left by an ended host\n");
    sktest::writeFile("/lists/.macros.txt.Zz9Yy8", "");
    sktest::writeFile("/lists/.presets.txt.Qw3Er4", "3::left\n");
    sktest::writeFile("/lists/.macros.txt.Held01", "being written\n");
    const int held = open("/lists/.macros.txt.Held01", O_RDONLY);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, so this lock stops the library's own attempt
    // although both are in one process. Read access is enough to take it.
    ASSERT_EQ(flock(held, LOCK_EX), 0);  // a live writer of another host
    ASSERT_EQ(symlink("/lists/victim", "/lists/.macros.txt.Link01"), 0);
    ASSERT_EQ(symlink("/lists", "/lists/.macros.txt.Link02"), 0);
    ASSERT_EQ(mkdir("/lists/.macros.txt.Dir001", 0755), 0);
    // A blocking open of a FIFO without a writer would hang, so the maintain call must get past
    // this one as well.
    ASSERT_EQ(mkfifo("/lists/.macros.txt.Fifo01", 0644), 0);
    // The near misses in turn: five characters, seven, no leading dot, a dash among the six, and
    // another list's name.
    for (const char* other : {"/lists/.macros.txt.Ab12C", "/lists/.macros.txt.Ab12Cde", "/lists/macros.txt.Ab12Cd",
                              "/lists/.macros.txt.Ab-2Cd", "/lists/.other.txt.Ab12Cd"})
        sktest::writeFile(other, "other\n");
    const Lines planted = entries(LISTS);

    maintainMacros("/lists/macros.txt");
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"), "");
    // The expected content is what was planted, less the two stale files and plus the new list.
    // The preset leftover stays, since this call concerns the macro list only.
    Lines left = planted;
    left.erase(std::remove(left.begin(), left.end(), ".macros.txt.Ab12Cd"), left.end());
    left.erase(std::remove(left.begin(), left.end(), ".macros.txt.Zz9Yy8"), left.end());
    left.push_back("macros.txt");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(LISTS), left);
    EXPECT_EQ(sktest::readFile("/lists/victim"), "keep\n");
    EXPECT_EQ(sktest::readFile("/lists/.macros.txt.Held01"), "being written\n");

    // The writer has gone: its temporary is stale at the next call. The presets' leftover goes
    // with the presets' call.
    close(held);
    // Closing the descriptor released the lock, but Held01 stays for now because it belongs to the
    // macro list, not to this one.
    maintainPresets("/lists/presets.txt");
    EXPECT_TRUE(sktest::fileExists("/lists/.macros.txt.Held01"));
    EXPECT_FALSE(sktest::fileExists("/lists/.presets.txt.Qw3Er4"));
    maintainMacros("/lists/macros.txt");
    EXPECT_FALSE(sktest::fileExists("/lists/.macros.txt.Held01"));
    EXPECT_EQ(entries(LISTS), (Lines{".macros.txt.Ab-2Cd", ".macros.txt.Ab12C", ".macros.txt.Ab12Cde",
                                     ".macros.txt.Dir001", ".macros.txt.Fifo01", ".macros.txt.Link01",
                                     ".macros.txt.Link02", ".other.txt.Ab12Cd", "macros.txt", "macros.txt.Ab12Cd",
                                     "presets.txt", "victim"}));
    EXPECT_EQ(sktest::readFile("/lists/victim"), "keep\n");
}

TEST_F(Lists, SelectionReportsMacroInputAndDelay)
{
    kq_register_audio_macro_status_callback(onMacro);
    kq_register_audio_input_status_callback(onInput);
    kq_register_audio_delay_status_callback(onDelay);
    // Macros 3 and 50 get a delay of their own. Macro 5 is left unset, so that selecting it shows
    // what is reported for an unknown macro.
    probe.send(macro(3, "Stream", true, 40));
    probe.send(macro(50, "Fifty", true, 25));
    sktest::sleepMs(100);
    // The input follows from the selected index: 3 and 5 are inputs themselves, while 50 and -1
    // give -1. The delay comes from the stored macro, so 50 reports 25 and the unset 5 reports 0.
    // Selecting -1 first changes nothing and calls nothing.
    const struct {
        int32_t index;
        Lines lines;
    } rows[] = {
        {-1, {}},  // the initial selection
        {3, {"macro 3", "input " + std::to_string(SELECTED_INPUT_FLUMERIX), "delay 40"}},
        {50, {"macro 50", "input -1", "delay 25"}},
        {-1, {"macro -1", "input -1", "delay 0"}},
        {5, {"macro 5", "input 5", "delay 0"}},
    };
    for (const auto& row : rows) {
        callbacks().clear();
        ipc::QVSMacroSelectionMessage_10 s = zeroed<ipc::QVSMacroSelectionMessage_10>();
        s.macroIndex = row.index;
        probe.send(s);
        // A fixed pause, since a row may expect no line at all and a surplus line must have time
        // to appear.
        sktest::sleepMs(150);
        EXPECT_EQ(callbacks().all(), row.lines) << row.index;
    }
    EXPECT_EQ(kq_get_audio_macro(), 5);
    // A later change of the current macro's delay is taken at the next selection only.
    callbacks().clear();
    probe.send(macro(5, "Mic", true, 12));
    sktest::sleepMs(150);
    EXPECT_EQ(callbacks().all(), Lines{});
    EXPECT_EQ(kq_get_audio_delay(), 0u);
}
