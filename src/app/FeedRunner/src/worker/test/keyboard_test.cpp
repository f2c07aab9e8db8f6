// The keyboard commands, through the worker function playing a source file with a pipe as
// its standard input.
#include "worker_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(WorkerKeyboard, CaptureVerboseErrorsAndQuitOnASourceFile)
{
    makeApplianceDirs();
    ASSERT_EQ(chdir("/tmp"), 0);  // the capture files are made in the working directory
    const std::string clip = std::string(PLAYER_MEDIA_DIR) + "/mpeg2_1080i25_ac3.ts";
    WorkerRun run({"-i", clip, "-timer", "5"});
    ASSERT_TRUE(run.waitFor("Input stream opened successfully."));

    run.key('a');
    run.key('v');
    EXPECT_TRUE(run.waitFor("Audio Capture has been started to CaptureAudio.aif file. Press 'a' then enter to stop "
                            "capture"));
    EXPECT_TRUE(run.waitFor("Video Capture has been started to CaptureVideo.m2v file. Press 'v' then enter to stop "
                            "capture"));
    usleep(300000);
    run.key('A');
    run.key('V');
    EXPECT_TRUE(run.waitFor("audio frames have been captured."));
    EXPECT_TRUE(run.waitFor("video frames have been captured"));
    struct stat audio, video;
    ASSERT_EQ(stat("/tmp/CaptureAudio.aif", &audio), 0);
    ASSERT_EQ(stat("/tmp/CaptureVideo.m2v", &video), 0);
    EXPECT_GT(audio.st_size, 0);
    EXPECT_GT(video.st_size, 0);

    // Errors injected into the reads; with verbose on their lines are no longer folded.
    run.key('e');
    EXPECT_TRUE(run.waitFor("[DEBUG]: Add error"));
    run.key('i');
    EXPECT_TRUE(run.waitFor("[DEBUG]: Add error", 20, 10));
    run.key('E');

    run.key('q');
    ASSERT_TRUE(run.join());
    const std::string log = run.log();
    EXPECT_NE(log.find("Quit Application..."), std::string::npos);
    // The default capture names: no hint at start and no capture-time log file.
    EXPECT_EQ(log.find("Live capture"), std::string::npos);
    EXPECT_NE(access("/quorin/log/FeedRunner.log", F_OK), 0);
}
