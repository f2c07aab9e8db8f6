// The engine's decoders: audio to 16-bit PCM at 48 kHz (AC-3 carried as IEC 61937 data
// needs none), subtitles to bitmaps; the H.264 bit-stream filter, the demultiplexer's flush
// and the packing of 16-bit PCM into the 24-bit output layout. Video is never decoded.
#ifndef MEDIASTREAMS_DECODERS_H
#define MEDIASTREAMS_DECODERS_H

#include "MediaStreams/StreamEngine.h"

struct AVCodecContext;

// The stream's decoder context, made from the demultiplexer's parameters on first use;
// null when the stream has no demultiplexer stream.
AVCodecContext *codecContextOf(StreamEngine &engine, const CStream &stream);
bool openAudioDecoders(StreamEngine &engine);
bool openSubtitleDecoder(StreamEngine &engine);
void closeDecoders(StreamEngine &engine);
// Drops the bit-stream filter and the per-run parser state; the next video packet is the first.
void resetBitstreamFilter(StreamEngine &engine);
// Creates "h264_mp4toannexb" for the chosen video stream; false when it cannot be made.
bool createBitstreamFilter(StreamEngine &engine, const CStream &video);
void flushDemuxer(AVFormatContext *context);
// 16-bit interleaved samples of audioChannels channels to 24-bit samples of outputChannels.
void packPcm24(const StreamEngine &engine, uint8_t *destination, const uint8_t *source, int64_t frames);

#endif
