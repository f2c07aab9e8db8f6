// File and directory functions of the utility layer.
#include "utils/files.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises the file functions on real files in a fresh temporary directory for each test, then
// the path, search, size and allocation helpers without one. The fixture turns short names into
// paths below that directory, writes files with make and reads them back with slurp. Failing calls
// are checked for their side effects as well as their results.
class UtilsFiles : public ::testing::Test {
protected:

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string make(const std::string &name, const std::string &content) const
    {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    static std::string slurp(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool isDir(const std::string &p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    static std::string cwd()
    {
        char here[4096];
        return getcwd(here, sizeof here) ? here : "";
    }

    // Declared before dir_, since members are initialized in this order and dir_ takes its value
    // from tmp_.
    testsupport::TempDir tmp_{"fr_utils"};  // removed with all it holds after the test
    std::string dir_ = tmp_.path();
};

TEST_F(UtilsFiles, MkdirRecursiveCreatesLevelsAndKeepsTheWorkingDirectory)
{
    // The working directory belongs to the whole process, so it is compared after successful and
    // failed calls alike.
    const std::string before = cwd();
    EXPECT_EQ(mkdir_recursive(path("feeds/10").c_str()), 0);
    EXPECT_TRUE(isDir(path("feeds/10")));
    EXPECT_EQ(cwd(), before);
    EXPECT_EQ(mkdir_recursive(path("feeds/10").c_str()), 0);  // exists already
    // A regular file at the end of the path is a failure, and so is one in the middle on the next
    // line.
    EXPECT_EQ(mkdir_recursive(make("plain", "x").c_str()), -1);
    EXPECT_EQ(mkdir_recursive(path("plain/below").c_str()), -1);
    EXPECT_EQ(cwd(), before);
    // A path of slashes alone names the root, which exists, so there is nothing to create.
    EXPECT_EQ(mkdir_recursive("///"), 0);
    // No link another user made is followed, at the end or above it: nothing is made where
    // one points. A link of root's (the system's own layout) is followed.
    ASSERT_EQ(symlink(path("feeds").c_str(), path("link").c_str()), 0);
    // lchown changes the owner of the link and not of its target; giving a file away needs root,
    // so the test has to run as root.
    ASSERT_EQ(lchown(path("link").c_str(), 65534, 65534), 0);
    EXPECT_EQ(mkdir_recursive(path("link").c_str()), -1);
    EXPECT_EQ(mkdir_recursive(path("link/11").c_str()), -1);
    EXPECT_FALSE(isDir(path("feeds/11")));
    // This link keeps the owner that runs the test, which makes it the followed case beside the
    // refused one above.
    ASSERT_EQ(symlink(path("feeds").c_str(), path("rootlink").c_str()), 0);
    EXPECT_EQ(mkdir_recursive(path("rootlink/12").c_str()), 0);
    EXPECT_TRUE(isDir(path("feeds/12")));

    // A relative path with a doubled and a trailing slash is tried from inside the directory; the
    // old working directory is restored at the end for the tests that follow.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(mkdir_recursive("a//b/"), 0);
    EXPECT_TRUE(isDir(path("a/b")));
    EXPECT_EQ(cwd(), dir_);
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(UtilsFiles, CopyFileCopiesEveryByte)
{
    EXPECT_EQ(copy_file(path("empty.copy").c_str(), make("empty", "").c_str()), 0);
    EXPECT_EQ(slurp(path("empty.copy")), "");
    // Three full chunks and 17 bytes more, so the copy needs at least four reads and the last one
    // is short.
    std::string big(3 * UTILS_COPY_CHUNK + 17, '\0');
    // i * 31 alone repeats every 256 bytes, which would make all full chunks alike; the i / 977
    // term shifts the pattern, so a chunk lost, doubled or out of place shows up.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 + i / 977);
    EXPECT_EQ(copy_file(path("big.copy").c_str(), make("big", big).c_str()), 0);
    EXPECT_EQ(slurp(path("big.copy")), big);
    struct stat st;
    ASSERT_EQ(stat(path("big.copy").c_str(), &st), 0);
    // The mode given to open is reduced by the umask, so this holds under one that leaves 0644
    // intact, such as 022.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(copy_file(path("x").c_str(), path("missing").c_str()), -1);
    EXPECT_EQ(copy_file(path("nodir/x").c_str(), path("big").c_str()), -1);
}

TEST_F(UtilsFiles, RemoveTreeContentsLeavesLinksTargetsAlone)
{
    ASSERT_EQ(mkdir_recursive(path("top/sub/deeper").c_str()), 0);
    ASSERT_EQ(mkdir_recursive(path("other").c_str()), 0);
    make("top/a", "1");
    make("top/sub/deeper/b", "2");
    make("other/keep", "3");
    // The link leads out of the emptied tree; "other/keep" would vanish if the walk followed it.
    ASSERT_EQ(symlink(path("other").c_str(), path("top/link").c_str()), 0);
    EXPECT_EQ(remove_tree_contents(path("top").c_str()), 0);
    EXPECT_TRUE(isDir(path("top")));
    EXPECT_FALSE(isDir(path("top/sub")));
    EXPECT_EQ(access(path("top/a").c_str(), F_OK), -1);
    struct stat st;
    EXPECT_EQ(lstat(path("top/link").c_str(), &st), 0);  // links are left
    EXPECT_EQ(slurp(path("other/keep")), "3");
    EXPECT_EQ(remove_tree_contents(path("missing").c_str()), -1);
}

TEST_F(UtilsFiles, DirectoryUsageCountsFilesAndDirectoriesWithoutLinks)
{
    ASSERT_EQ(mkdir_recursive(path("top/sub").c_str()), 0);
    make("top/a", "12345");
    make("top/sub/b", "123");
    make("elsewhere", std::string(1000, 'x'));
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path("top/link").c_str()), 0);
    // Starting from 99 shows that the call sets the totals afresh and does not add to what the
    // caller left there.
    directory_usage_totals totals{99, 99, 99};
    EXPECT_EQ(directory_usage(path("top").c_str(), &totals), 0);
    // 5 bytes of "a" and 3 of "b"; the 1000 bytes behind the link stay out.
    EXPECT_EQ(totals.bytes, 8u);
    EXPECT_EQ(totals.files, 2u);
    EXPECT_EQ(totals.directories, 1u);
    EXPECT_EQ(directory_usage(path("missing").c_str(), &totals), -1);
    // The totals are cleared before the directory is opened, so a failed call leaves zeros and not
    // the earlier 8.
    EXPECT_EQ(totals.bytes, 0u);
}

TEST_F(UtilsFiles, AtomicWritersWriteWholeValues)
{
    struct Case {
        unsigned value;
        const char *text;
    } sixteen[] = {{12345, "12345"}, {65535, "65535"}, {65536, "0"}, {70000, "4464"}, {7, "7"}};
    // The low 16 bits are kept: 65536 becomes 0, and 70000 - 65536 gives 4464.
    for (const Case &c : sixteen) {
        EXPECT_EQ(write_uint16_file(path("u16").c_str(), c.value), 0);
        EXPECT_EQ(slurp(path("u16")), c.text) << c.value;
    }
    EXPECT_EQ(write_uint64_file(path("u64").c_str(), 18446744073709551615ull), 0);
    EXPECT_EQ(slurp(path("u64")), "18446744073709551615");
    EXPECT_EQ(write_time_file(path("time").c_str(), 1796493789), 0);
    EXPECT_EQ(slurp(path("time")), "2026-12-05T18:03:09+00:00");
    // The rename took the ".swp" name away, so nothing is left beside the target.
    EXPECT_EQ(access(path("time.swp").c_str(), F_OK), -1);
    // The ".swp" file cannot be made: a failure, and the target is untouched.
    make("kept", "old");
    EXPECT_EQ(write_file_atomically(path("nodir/kept").c_str(), "new"), -1);
    // A directory under the ".swp" name makes fopen fail even for root, whom file permissions
    // would not stop.
    ASSERT_EQ(mkdir(path("kept.swp").c_str(), 0755), 0);
    EXPECT_EQ(write_file_atomically(path("kept").c_str(), "new"), -1);
    EXPECT_EQ(slurp(path("kept")), "old");
}

TEST(UtilsPaths, ComponentsAndBoundedSearch)
{
    struct Case {
        const char *text, *last, *after;
    } cases[] = {
        {"/data/feeds_buffer/10", "10", "10"},
        {"/10", "/10", "10"},
        {"10", "10", "10"},
        {"a/b/", "", ""},
        {"", "", ""},
    };
    // The two functions part on "/10": the slash at index 0 counts for path_after_last_slash
    // alone. A trailing slash gives an empty text in both.
    for (const Case &c : cases) {
        EXPECT_STREQ(path_last_component(c.text), c.last) << c.text;
        EXPECT_STREQ(path_after_last_slash(c.text), c.after) << c.text;
    }
    const char *text = "abcdef";
    // "cd" takes up indexes 2 and 3, so it fits into the first 4 bytes but not into the first 3.
    EXPECT_EQ(strnstr(text, "cd", 4), text + 2);
    EXPECT_EQ(strnstr(text, "cd", 3), nullptr);
    EXPECT_EQ(strnstr(text, "", 0), text);
    // A limit beyond the text is harmless, because the search stops at the terminator.
    EXPECT_EQ(strnstr(text, "ef", 100), text + 4);
    EXPECT_EQ(strnstr(text, "fg", 100), nullptr);
}

TEST(UtilsSystem, SizesSpaceAndPageAlignedBlocks)
{
    EXPECT_EQ(file_size("/nonexistent/file"), 0u);
    // stat follows this link to the running test binary, a file sure to exist and to hold bytes.
    EXPECT_GT(file_size("/proc/self/exe"), 0u);
    EXPECT_GT(free_space("/tmp"), 0u);
    EXPECT_EQ(free_space("/nonexistent"), 0u);
    const long page = sysconf(_SC_PAGESIZE);
    void *block = feedrunner::posix_malloc(1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % uintptr_t(page), 0u);
    free(block);
    testing::internal::CaptureStderr();
    // No block of nearly the whole address space can be had, so this forces the failure path.
    EXPECT_EQ(feedrunner::posix_malloc(SIZE_MAX - 1), nullptr);
    // rfind with position 0 can match just at the start, so the message has to begin with this
    // label.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("posix_malloc()::posix_memalign(): ", 0), 0u);
}

}  // namespace
