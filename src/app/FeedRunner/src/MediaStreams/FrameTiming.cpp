// Frame-rate tables, cadences and the audio delay.
#include "MediaStreams/FrameTiming.h"

#include "MediaStreams/EngineLog.h"
#include "dcinema-toolkit/safe_file.h"
#include "feedrunner_paths.h"
#include "utils/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// Turns a frame rate, kept as text such as "29.97", into 90 kHz ticks and audio samples per frame,
// and checks or replaces it from stream data. Rates that do not divide evenly use a repeating
// cadence, so that sums over whole cycles stay exact. The audio delay is read as a frame count and
// then converted to ticks at the current rate, so the conversion must be repeated when either
// changes.
const char *const FORMAT_ERROR =
    "Error: Failed to set video format. Video format does not correspond to a standard format";

struct RateEntry {
    const char *text;
    int32_t num, den;
};

// Indexed by the MPEG-2 frame-rate code (0 unused), then the two rates without a code.
const RateEntry RATES[] = {
    {"", 0, 1},           {"23.98", 24000, 1001}, {"24.00", 24, 1}, {"25.00", 25, 1},
    {"29.97", 30000, 1001}, {"30.00", 30, 1},     {"50.00", 50, 1}, {"59.94", 60000, 1001},
    {"60.00", 60, 1},     {"47.95", 48000, 1001}, {"48.00", 48, 1},
};
// Entries past this index can be reached by text only, so 47.95 and 48.00 fail both stream checks.
constexpr int LAST_CODE = 8;
constexpr int MIN_HEIGHT = 720;

}  // namespace

// At 23.98 a frame lasts 3753.75 ticks: 3754 + 3753 + 3754 + 3754 = 15015 over four frames. At
// 59.94 the pair 1501 + 1502 gives 3003. An unknown rate gives 0.
int32_t frameTicks(const std::string &rate, int64_t n)
{
    if (rate == "23.98") {
        int64_t r = n % 4;  // signed: a negative frame number has no cadence
        return r == 1 ? 3753 : r >= 0 ? 3754 : 0;
    }
    if (rate == "24.00") return 3750;
    if (rate == "25.00") return 3600;
    if (rate == "29.97") return 3003;
    if (rate == "30.00") return 3000;
    if (rate == "50.00") return 1800;
    if (rate == "59.94") {
        int64_t r = n % 2;
        return r == 0 ? 1501 : r == 1 ? 1502 : 0;
    }
    if (rate == "60.00") return 1500;
    return 0;
}

int32_t frameSamples(const std::string &rate, int32_t n)
{
    if (rate == "23.98") return 2002;
    if (rate == "24.00") return 2000;
    if (rate == "25.00") return 1920;
    if (rate == "29.97") {
        int r = n % 5;
        return r == 0 || r == 2 || r == 4 ? 1602 : r == 1 || r == 3 ? 1601 : 0;
    }
    if (rate == "30.00") return 1600;
    if (rate == "50.00") return 960;
    if (rate == "59.94") {
        int r = n % 5;
        return r == 0 || r == 1 || r == 3 || r == 4 ? 801 : r == 2 ? 800 : 0;
    }
    if (rate == "60.00") return 800;
    return 0;
}

void frameRateFromText(std::string &rate, int32_t &num, int32_t &den)
{
    // A bare "24" becomes "24.00" to match the table. An unknown rate leaves 0/1, so callers must
    // check num.
    if (rate.size() <= 2)
        rate += ".00";
    num = 0;
    den = 1;
    for (const RateEntry &entry : RATES) {
        if (entry.text[0] && rate == entry.text) {
            num = entry.num;
            den = entry.den;
        }
    }
}

bool setFrameRateFromCode(int height, int code, std::string &message, std::string &rate,
                          int32_t &num, int32_t &den)
{
    message.clear();
    if (height < MIN_HEIGHT || code <= 0 || code > LAST_CODE) {
        message = FORMAT_ERROR;
        return false;
    }
    const RateEntry &entry = RATES[code];
    // Codes 6 to 8 above 720 lines are accepted only if that rate is already set: at 1080 lines
    // code 7 passes with "59.94" but is refused with "29.97".
    if (code >= 6) {
        if (rate == entry.text)
            return true;
        if (height > MIN_HEIGHT) {
            message = FORMAT_ERROR;
            return false;
        }
    } else if (rate == entry.text) {
        return true;
    }
    rate = entry.text;
    num = entry.num;
    den = entry.den;
    return true;
}

bool checkFrameRateText(const std::string &rate, int height, std::string &message)
{
    if (height >= MIN_HEIGHT) {
        for (int code = 1; code <= LAST_CODE; ++code) {
            if (rate == RATES[code].text)
                return true;
        }
    }
    message = FORMAT_ERROR;
    return false;
}

void computeAudioDelayOffset(FrameTiming &timing)
{
    const int32_t d = timing.audioDelayFrames;
    // Widened before negation, since the smallest int32_t has no positive counterpart.
    const int64_t count = d < 0 ? -int64_t(d) : int64_t(d);
    int64_t offset = 0;
    // Summing frame by frame keeps the cadence: -3 frames at 23.98 give -(3754 + 3753 + 3754) =
    // -11261.
    for (int64_t i = 0; i < count; ++i)
        offset += frameTicks(timing.frameRate, i);
    timing.audioDelayOffset = d < 0 ? -offset : offset;
}

int readAudioDelayFile(FrameTiming &timing, const std::string &path)
{
    // Cleared first, so a failed read leaves no delay. The tick offset is not touched here.
    timing.audioDelayFrames = 0;
    FILE *file = safe_file_fopen_read(path.c_str());  // regular files only, never waited on
    if (!file) {
        logMessage(LOG_WARNING, feedrunner::fillArg("Failed to find file %1", path), true);
        return -1;
    }
    char line[256] = "";
    bool got = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    line[strcspn(line, "\r\n")] = '\0';
    if (!got || line[0] == '\0')
        return -1;
    timing.audioDelayFrames = int32_t(strtol(line, nullptr, 10));
    logMessage(LOG_INFO,
               feedrunner::fillArg("Audio delay detected and set to %1 frame(s)",
                                   (long long)timing.audioDelayFrames),
               true);
    return 0;
}

const char *readConfiguredAudioDelay(FrameTiming &timing)
{
    // The first path that exists decides; if it cannot be read or is empty, the second is not
    // tried.
    for (const char *path : {feedrunner::AUDIO_DELAY_FILE, feedrunner::AUDIO_DELAY_FILE_OLD})
        if (access(path, F_OK) == 0)
            return readAudioDelayFile(timing, path) == 0 ? path : nullptr;
    return nullptr;
}
