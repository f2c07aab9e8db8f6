// The stream selector over real selection files and their modification times, and in feed
// mode over the configured PIDs.
#include "MediaStreams/StreamSelector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const std::string CONF = "/quorin/etc/conf/";

// Writes text with a modification time of seconds since the epoch.
void put(const std::string &name, const std::string &text, time_t seconds)
{
    std::ofstream(CONF + name) << text;
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    utimes((CONF + name).c_str(), times);
}

class SelectionFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/quorin", 0755);
        mkdir("/quorin/etc", 0755);
        mkdir(CONF.c_str(), 0755);
        for (const char *name : {"audio_select", "audio_select.pid", "video_select", "video_select.pid",
                                 "sub_select", "sub_select.pid"})
            unlink((CONF + name).c_str());
    }
};

TEST_F(SelectionFiles, PidFileChangesByTimeAndValue)
{
    CStreamSelector selector;
    EXPECT_FALSE(selector.selectionChanged());  // nothing there: all removed, nothing changes
    put("audio_select.pid", "68\n", 1000);
    EXPECT_TRUE(selector.checkAudioSelection());
    EXPECT_EQ(selector.audioPid, 68);
    put("audio_select.pid", "68\n", 2000);       // touched, same number
    EXPECT_FALSE(selector.checkAudioSelection());
    put("audio_select.pid", "69\n", 2000);       // same time: not read
    EXPECT_FALSE(selector.checkAudioSelection());
    EXPECT_EQ(selector.audioPid, 68);
    unlink((CONF + "audio_select.pid").c_str());
    EXPECT_TRUE(selector.checkAudioSelection());
    EXPECT_EQ(selector.audioPid, -1);
}

TEST_F(SelectionFiles, IndexFilesAndOddContents)
{
    CStreamSelector selector;
    put("video_select", "2\n", 1000);
    EXPECT_TRUE(selector.selectionChanged());
    EXPECT_EQ(selector.videoIndex, 2);
    put("video_select", "two\n", 1500);  // no number selects index 0
    EXPECT_TRUE(selector.checkVideoSelection());
    EXPECT_EQ(selector.videoIndex, 0);
    unlink((CONF + "video_select").c_str());
    EXPECT_FALSE(selector.checkVideoSelection());  // removed while 0: no change
    put("sub_select.pid", "abc", 1000);
    EXPECT_TRUE(selector.checkSubtitleSelection());
    EXPECT_EQ(selector.subtitlePid, 0);
    put("sub_select", "3", 1000);
    EXPECT_TRUE(selector.checkSubtitleSelection());
    EXPECT_EQ(selector.subtitleIndex, 3);

    EXPECT_EQ(CStreamSelector::readIntFile(CONF + "missing"), -1);
    ASSERT_EQ(mkfifo((CONF + "planted").c_str(), 0666), 0);
    EXPECT_EQ(CStreamSelector::readIntFile(CONF + "planted"), -1);  // a FIFO is never waited on
    unlink((CONF + "planted").c_str());
    put("empty", "\nfive", 1000);
    EXPECT_EQ(CStreamSelector::readIntFile(CONF + "empty"), -1);
    EXPECT_EQ(CStreamSelector::fileTime(CONF), -1);  // a directory
    EXPECT_EQ(CStreamSelector::fileTime(CONF + "empty"), 1000);
}

TEST_F(SelectionFiles, FeedModeUsesTheConfiguredPid)
{
    CStreamSelector selector;
    int32_t videoPid = 256;
    selector.setFeedConfig({[] { return true; }, [&](int kind) { return kind == 1 ? videoPid : -1; }});
    put("video_select.pid", "300", 1000);
    EXPECT_TRUE(selector.checkVideoSelection());
    EXPECT_EQ(selector.videoPid, 256);
    EXPECT_FALSE(selector.checkVideoSelection());  // the file is not read
    EXPECT_EQ(selector.videoPid, 256);
    EXPECT_EQ(selector.videoPidTime, -1);
    videoPid = -1;  // falls through to the files
    EXPECT_TRUE(selector.checkVideoSelection());
    EXPECT_EQ(selector.videoPid, 300);
}

}  // namespace
