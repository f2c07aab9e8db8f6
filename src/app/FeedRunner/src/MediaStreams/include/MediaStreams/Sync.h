// The packet lists of the stream engine and audio/video synchronisation: what enters the
// lists, when video counts as synchronised, how one frame of audio is cut and aligned to its
// picture, drift, and what leaving synchronisation resets. Times are 90 kHz units.
#ifndef MEDIASTREAMS_SYNC_H
#define MEDIASTREAMS_SYNC_H

#include "MediaStreams/StreamEngine.h"

// Stores a copy of the packet record (the list owns its data from then on); false when the
// stream must be detected again (the packet is not stored).
bool appendPacket(StreamEngine &engine, CStream &stream, const CPacket &packet);
// 1 synced, 0 not yet, -1 timed out.
int checkVideoSync(StreamEngine &engine);
// Fills samples x audioChannels 16-bit samples of audio for the picture at time; 0 (also
// for silence), -1 when audio ran out, -6 without memory for a packet's remainder.
int buildAudioFrame(StreamEngine &engine, int64_t pictureTime, int32_t samples, uint8_t *buffer,
                    int64_t &audioTime);
void alignAudioToVideo(StreamEngine &engine, int64_t videoTime, int32_t samples);
void fadeInFirstAudioPacket(StreamEngine &engine);
void loseSync(StreamEngine &engine);
// The status word of the header ring and of the data ring (1 while a clip is written).
void setOutputRingStatus(StreamEngine &engine, uint32_t status);
void dumpVideoList(StreamEngine &engine);
void dumpAudioList(StreamEngine &engine);

#endif
