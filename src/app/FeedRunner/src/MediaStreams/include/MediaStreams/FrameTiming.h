// Frame rates, their 90 kHz and 48 kHz cadences, and the audio delay.
#ifndef MEDIASTREAMS_FRAMETIMING_H
#define MEDIASTREAMS_FRAMETIMING_H

#include <cstdint>
#include <string>

// The timing part of the stream engine; StreamEngine embeds it.
struct FrameTiming {
    std::string frameRate;      // "29.97", empty when unknown
    int32_t frameRateNum = 0;
    int32_t frameRateDen = 1;
    int32_t audioDelayFrames = 0;
    int64_t audioDelayOffset = 0;  // 90 kHz ticks
};

// 90 kHz ticks of frame n at the rate (0 for an unknown rate).
int32_t frameTicks(const std::string &rate, int64_t n);
// 48 kHz samples of frame n at the rate (0 for an unknown rate).
int32_t frameSamples(const std::string &rate, int32_t n);
// Completes a text of at most two characters with ".00" and sets the rate's numerator and
// denominator (0 / 1 for an unknown text).
void frameRateFromText(std::string &rate, int32_t &num, int32_t &den);
// Takes the MPEG-2 frame-rate code (1..8) of a sequence header; false with the message
// set when it is no standard format for the picture height.
bool setFrameRateFromCode(int height, int code, std::string &message, std::string &rate,
                          int32_t &num, int32_t &den);
// True when the height is 720 or more and the rate one of the eight output rates.
bool checkFrameRateText(const std::string &rate, int height, std::string &message);
// audioDelayOffset from audioDelayFrames and frameRate.
void computeAudioDelayOffset(FrameTiming &timing);
// Reads the delay in frames from the file's first line: 0, or -1 when the file cannot be
// opened or its first line is empty (the delay is then 0).
int readAudioDelayFile(FrameTiming &timing, const std::string &path);
// At start: reads the first of the two audio-delay files that exists; its path when that
// read succeeded (the file to watch from then on), else null.
const char *readConfiguredAudioDelay(FrameTiming &timing);

#endif
