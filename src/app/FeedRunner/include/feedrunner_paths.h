// Fixed paths, SysV keys and ring sizes of the live stream player and of the programs that
// share its rings and feeds. Every module of the player takes them from here.
#ifndef FEEDRUNNER_PATHS_H
#define FEEDRUNNER_PATHS_H

#include <cstdint>

namespace feedrunner {

// SysV shared-memory keys of the rings.
constexpr int RING_KEY_UDP_INPUT = 1230;  // written by the stream receiver, read with -udp
constexpr int RING_KEY_INPUT = 1235;      // the default input ring
constexpr int RING_KEY_AV_DATA = 1233;    // audio and video data blocks, read by the frame server
constexpr int RING_KEY_AV_HEADERS = 1236; // one AVHeaderRecord per frame

// Capacities and block sizes of the rings.
constexpr uint64_t INPUT_RING_CAPACITY = 0x4000000;     // 67,108,864
constexpr uint64_t INPUT_RING_BLOCK_SIZE = 0x200000;    // 2,097,152
constexpr uint64_t AV_DATA_RING_CAPACITY = 0x10000000;  // 268,435,456
constexpr uint64_t AV_DATA_RING_BLOCK_SIZE = 0x200000;
constexpr uint64_t AV_HEADER_RING_CAPACITY = 0x25000;   // 151,552: exactly 512 records
constexpr uint64_t AV_HEADER_RING_BLOCK_SIZE = 296;

// Status files read by the SNMP agent (names inside the toolkit's SNMP_STATUS_DIR).
constexpr const char *STATUS_OUT_FPS = "MPS_OUT_FPS";
constexpr const char *STATUS_OUT_AVG_FPS = "MPS_OUT_AVG_FPS";

// Logs.
constexpr const char *STREAMER_LOG = "/quorin/log/streamer.log";
constexpr const char *ENGINE_LOG_FILE = "/quorin/log/FeedRunner.log";
constexpr const char *ENGINE_LOG_FALLBACK = "FeedRunner.log";  // in the working directory

// Audio delay files, the first one that exists is used.
constexpr const char *AUDIO_DELAY_FILE = "/quorin/etc/conf/audio_delay";
constexpr const char *AUDIO_DELAY_FILE_OLD = "/quorin/etc/audio_delay";

// The PCM channel-padding setting, and the worker's process id for the SNMP agent.
constexpr const char *DISCARD_PCM_PAD_FILE = "/quorin/etc/conf/discard_pcm_audio_channel_pad";
constexpr const char *STREAMER_PID_FILE = "/tmp/snmp/streamer_pid";

// Feeds: "/tmp/feeds/<id>/meta_data", "/tmp/feeds/<id>/status", "/data/feeds_buffer/<id>".
constexpr const char *FEED_META_DIR = "/tmp/feeds/";
constexpr const char *FEED_META_NAME = "meta_data";
constexpr const char *FEED_STATUS_NAME = "status";
constexpr const char *FEED_BUFFER_DIR = "/data/feeds_buffer/";

// Subtitle picture files: "/data/tmp/subs/<stream id>/<n>.sub".
constexpr const char *SUBTITLE_DIR = "/data/tmp/subs/";

}  // namespace feedrunner

#endif
