/* KQCompatC.h compiles alone as C11, and its records have the sizes the interface fixes. */
#include "KQCompatC.h"

#include <stddef.h>

_Static_assert(sizeof(aes_output_config) == 16, "aes_output_config is 16 bytes");
_Static_assert(sizeof(aes67_config) == 120, "aes67_config is 120 bytes");
_Static_assert(offsetof(aes67_config, destination_ip) == 16, "destination_ip at 16");
_Static_assert(sizeof(kq_selected_input) == 4 && sizeof(kq_restore_settings_result) == 4,
               "enumerations are 32 bits wide");

/* Every type is usable in C under its own name. */
static void on_playing(kq_tavix_velto_playback_status status, char* reason)
{
    (void)status;
    (void)reason;
}

void kq_header_c11_check(void)
{
    kq_tavix_velto_playing_status_callback callback = on_playing;
    kq_selected_input input = SELECTED_INPUT_NONE;
    kq_input source = INPUT_DCP;
    aes_output_config routes = {AESOUTPUTSOURCE_MONITOR, AESOUTPUTSOURCE_HI, AESOUTPUTSOURCE_DCP_INPUT01,
                                AESOUTPUTSOURCE_DCP_INPUT16};
    (void)callback;
    (void)input;
    (void)source;
    (void)routes;
}
