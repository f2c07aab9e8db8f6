// What the library reports of the incoming audio: the legacy values derived from the
// immersive-content status, the stream's immersive flag, the audio type and the channel
// counts, and the input selected by a macro. Pure mappings.
#pragma once

#include <string>

#include "KQCompatC.h"

namespace kq {

kq_bitstream_format calculateBitstreamFormat(int veltoStatus, bool streamIsVelto, int audioType);
std::string calculateDecodeMode(int veltoStatus, bool streamIsVelto, int fullRangeChannels, int lfeChannels);
std::string getPCMReversionString(int reason);
kq_tavix_velto_playback_status getTavixVeltoPlaybackStatus(int veltoStatus);
kq_selected_input getSelectedInput(int macroIndex);

}  // namespace kq
