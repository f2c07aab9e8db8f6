/*
 * KQCompatC.h: the older cinema processor's C programming interface, served on the
 * appliance's message bus by liblegacyproc.
 *
 * Threads: every function may be called from any thread of the host, also from inside a
 * callback. The first call of any kind creates the library's one instance: it joins the bus
 * on a thread of its own before the call returns. Callbacks run on that library thread while
 * it holds the library's lock; a callback that blocks stalls all status reporting.
 *
 * Results: set, fire and maintain calls return 0 whatever happens on the bus; a set changes
 * what the getters report only when the bus delivers the new value back. Text getters copy
 * into the caller's buffer (at most len - 1 characters and a NUL; nothing when len is 0) and
 * return 0 when the whole non-empty text fitted, else -1. A text handed to a callback lives
 * only for the duration of the call; the host copies what it keeps.
 *
 * The host must not unload the library once it has called into it.
 */
#ifndef KQCOMPATC_H
#define KQCOMPATC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- enumerations (all 32 bits wide) ----
 * In C++ they are based on int, so that every value a C host passes is a valid value. */
#ifdef __cplusplus
#define KQ_ENUM_BASE : int
#else
#define KQ_ENUM_BASE
#endif

enum kq_selected_input KQ_ENUM_BASE {
    SELECTED_INPUT_NONE = -1,
    SELECTED_INPUT_DCP = 0,
    SELECTED_INPUT_HDMI = 1,
    SELECTED_INPUT_NONSYNC = 2,
    SELECTED_INPUT_FLUMERIX = 3,
    SELECTED_INPUT_SDI = 4,
    SELECTED_INPUT_MIC = 5
};
typedef enum kq_selected_input kq_selected_input;

enum kq_bitstream_format KQ_ENUM_BASE {
    BITSTREAM_NA = 0,
    BITSTREAM_TAVIX_VELTO = 1,
    BITSTREAM_TAVIX_VELTO_REVERTED_TO_PCM = 2,
    BITSTREAM_PCM = 3,
    BITSTREAM_TAVIX_DIGITAL = 4,
    BITSTREAM_TAVIX_DIGITAL_PLUS = 5,
    BITSTREAM_TAVIX_E = 6,
    BITSTREAM_TAVIX_KORVEX = 7,
    BITSTREAM_TAVIX_ZQT = 8
};
typedef enum kq_bitstream_format kq_bitstream_format;

enum kq_tavix_velto_playback_status KQ_ENUM_BASE {
    TAVIX_VELTO = 1,
    PCM = 2,
    PCM_WHEN_TAVIX_VELTO_EXPECTED = 3
};
typedef enum kq_tavix_velto_playback_status kq_tavix_velto_playback_status;

typedef enum KQ_ENUM_BASE {
    INPUT_DCP = 0,
    INPUT_HDMI = 1,
    INPUT_NONSYNC = 2,
    INPUT_FLUMERIX = 3,
    INPUT_SDI = 4,
    INPUT_MIC = 5,
    INPUT_MAX_VALUE = 5
} kq_input;

typedef enum KQ_ENUM_BASE {
    UPMIXTYPE_NONE = 1,
    UPMIXTYPE_4CH = 2,
    UPMIXTYPE_5CH = 3,
    UPMIXTYPE_7CH = 4,
    UPMIXTYPE_9CH = 5
} kq_upmix_type;

typedef enum KQ_ENUM_BASE {
    AESOUTPUTSOURCE_UNASSIGNED = 0,
    AESOUTPUTSOURCE_MONITOR = 1,
    AESOUTPUTSOURCE_HI = 2,
    AESOUTPUTSOURCE_VI = 3,
    AESOUTPUTSOURCE_VELTOSYNC = 4,
    AESOUTPUTSOURCE_DATA0 = 5,
    AESOUTPUTSOURCE_DATA1 = 6,
    AESOUTPUTSOURCE_SLVS = 7,
    AESOUTPUTSOURCE_DCP_INPUT01 = 8,
    AESOUTPUTSOURCE_DCP_INPUT02 = 9,
    AESOUTPUTSOURCE_DCP_INPUT03 = 10,
    AESOUTPUTSOURCE_DCP_INPUT04 = 11,
    AESOUTPUTSOURCE_DCP_INPUT05 = 12,
    AESOUTPUTSOURCE_DCP_INPUT06 = 13,
    AESOUTPUTSOURCE_DCP_INPUT07 = 14,
    AESOUTPUTSOURCE_DCP_INPUT08 = 15,
    AESOUTPUTSOURCE_DCP_INPUT09 = 16,
    AESOUTPUTSOURCE_DCP_INPUT10 = 17,
    AESOUTPUTSOURCE_DCP_INPUT11 = 18,
    AESOUTPUTSOURCE_DCP_INPUT12 = 19,
    AESOUTPUTSOURCE_DCP_INPUT13 = 20,
    AESOUTPUTSOURCE_DCP_INPUT14 = 21,
    AESOUTPUTSOURCE_DCP_INPUT15 = 22,
    AESOUTPUTSOURCE_DCP_INPUT16 = 23,
    AESOUTPUTSOURCE_MAX_SOURCE = 23
} kq_aes_output_source;

typedef enum KQ_ENUM_BASE {
    AUDIOCONTENTTYPE_51 = 0,
    AUDIOCONTENTTYPE_71 = 1
} kq_audio_content_type;

typedef enum KQ_ENUM_BASE {
    MICOUTPUT_UNDEFINED = 0,
    MICOUTPUT_CENTER = 1,
    MICOUTPUT_SURROUNDS = 2,
    MICOUTPUT_OVERHEADS = 3
} kq_mic_output_channel;

typedef enum KQ_ENUM_BASE {
    AUDIO_OUTPUT_TYPE_AES67 = 0,
    AUDIO_OUTPUT_TYPE_AES3 = 1
} kq_audio_output_type;

typedef enum KQ_ENUM_BASE {
    RESTORE_SUCCEEDED_VALID_VELTO_CONFIG = 0,
    RESTORE_SUCCEEDED_INVALID_VELTO_CONFIG = 8,
    RESTORE_FAILED = 10,
    RESTORE_TIMEOUT = 15
} kq_restore_settings_result;

#undef KQ_ENUM_BASE

/* ---- structures, passed and returned by value ---- */

/* The routing of the two 2-channel AES outputs (16 bytes). */
typedef struct {
    kq_aes_output_source aes_out1_ch1;
    kq_aes_output_source aes_out1_ch2;
    kq_aes_output_source aes_out2_ch1;
    kq_aes_output_source aes_out2_ch2;
} aes_output_config;

/* AES67 stream parameters (120 bytes; the addresses are IPv4 addresses, 32 bits). */
typedef struct {
    uint32_t source_ip;
    int ptp_domain_number;
    int ptp_priority_1;
    int ptp_priority_2;
    uint32_t destination_ip;
    int source_udp_port[8];
    int destination_udp_port_rtp[8];
    int destination_udp_port_rtcp[8];
    bool legacy_mode;
} aes67_config;

/* ---- callbacks (called on the library thread) ---- */

typedef void (*kq_mute_status_callback)(unsigned int mute);                  /* 1 muted, 0 not */
typedef void (*kq_fader_status_callback)(unsigned int fader);
typedef void (*kq_audio_macro_status_callback)(int macro);
typedef void (*kq_audio_input_status_callback)(kq_selected_input input);
typedef void (*kq_audio_delay_status_callback)(unsigned int delay);
typedef void (*kq_bitstream_format_status_callback)(kq_bitstream_format format);
typedef void (*kq_decode_mode_status_callback)(char* decode_mode);
typedef void (*kq_audio_macro_list_file_updated_callback)(const char* file_path);  /* macro and EQ preset lists */
typedef void (*kq_monitor_status_callback)(char* monitor);
typedef void (*kq_tavix_velto_playing_status_callback)(kq_tavix_velto_playback_status status,
                                                       char* reversion_reason);
typedef void (*kq_qel_mode_status_callback)(unsigned int qel_mode);          /* 1 AutoEQ mode on, 0 off */
typedef void (*kq_backup_settings_finished_callback)(int status, const char* file_name);
typedef void (*kq_restore_settings_finished_callback)(kq_restore_settings_result result);
typedef void (*kq_reset_settings_finished_callback)(int status);
typedef void (*kq_aes_output_config_changed_callback)(aes_output_config config);
typedef void (*kq_ready_callback)(unsigned int ready);                       /* always 1 */

/* Registration: replaces the slot's callback (NULL clears it). Nothing is reported at
 * registration; the callback first fires at the next status change. */
void kq_register_mute_status_callback(kq_mute_status_callback callback);
void kq_register_fader_status_callback(kq_fader_status_callback callback);
void kq_register_audio_macro_status_callback(kq_audio_macro_status_callback callback);
void kq_register_audio_input_status_callback(kq_audio_input_status_callback callback);
void kq_register_audio_delay_status_callback(kq_audio_delay_status_callback callback);
void kq_register_bitstream_format_status_callback(kq_bitstream_format_status_callback callback);
void kq_register_decode_mode_status_callback(kq_decode_mode_status_callback callback);
void kq_register_audio_macro_list_file_updated_callback(kq_audio_macro_list_file_updated_callback callback);
void kq_register_eq_preset_list_file_updated_callback(kq_audio_macro_list_file_updated_callback callback);
void kq_register_monitor_status_callback(kq_monitor_status_callback callback);
void kq_register_tavix_velto_playing_status_callback(kq_tavix_velto_playing_status_callback callback);
void kq_register_qel_mode_status_callback(kq_qel_mode_status_callback callback);
void kq_register_backup_settings_finished_callback(kq_backup_settings_finished_callback callback);
void kq_register_restore_settings_finished_callback(kq_restore_settings_finished_callback callback);
void kq_register_reset_settings_finished_callback(kq_reset_settings_finished_callback callback);
void kq_register_aes_output_config_changed_callback(kq_aes_output_config_changed_callback callback);
void kq_register_kq_ready_callback(kq_ready_callback callback);

/* ---- calls ---- */

/* Creates the instance and joins the bus; later calls change nothing. The text is not read. */
void kq_compat_init(char* logger_pattern);

int kq_get_audio_macro(void);                  /* -1 while no macro is known */
int kq_set_audio_macro(unsigned int macro_id); /* deprecated: changes nothing */
kq_selected_input kq_get_audio_input(void);
unsigned int kq_get_mute(void);                /* 1 muted, else 0 */
int kq_set_mute(unsigned int mute);            /* 1 mutes, any other value unmutes */
unsigned int kq_get_fader(void);               /* the last level seen on the bus */
int kq_set_fader(unsigned int fader);          /* sent unchecked */
unsigned int kq_get_audio_delay(void);
kq_bitstream_format kq_get_bitstream_format(void);
int kq_get_decode_mode(char* decode_mode, size_t decode_mode_len);
int kq_get_monitor(char* monitor, size_t monitor_len);
int kq_maintain_audio_macros_list_file(char* file_path);
int kq_maintain_eq_presets_list_file(char* file_path);
int kq_fire_backup_settings(void);
int kq_fire_restore_settings_from_file(char* file_path, bool all, bool auditorium, bool eq, bool array_delays,
                                       bool preferences, bool operational_state);
int kq_fire_reset_settings(kq_audio_output_type default_type, bool all, bool auditorium, bool eq,
                           bool array_delays, bool preferences, bool operational_state);
unsigned int kq_get_is_qel_mode(void);         /* 1 AutoEQ mode on, else 0 */
kq_tavix_velto_playback_status kq_get_tavix_velto_playing_status(char* reversion_reason,
                                                                 size_t reversion_reason_len);
int kq_get_kq_version_info_sms(char* version, size_t version_len);
int kq_get_kq_version_info_sm(char* version, size_t version_len);
int kq_set_qvs_audio_config(kq_input input, unsigned int delayMs, unsigned int eqPreset, kq_upmix_type upmixType,
                            bool deriveLFE, kq_mic_output_channel mic_output);
int kq_set_aes_output_config(aes_output_config config);
aes_output_config kq_get_aes_output_config(void);
int kq_set_audio_content_type(kq_audio_content_type type);
int kq_set_aes67_config(aes67_config config);
unsigned int kq_is_ready(void);                /* 1 when the processor is ready, else 0 */
int kq_get_velto_validation_reason(char* reason, size_t reason_len);

#ifdef __cplusplus
}
#endif

#endif /* KQCOMPATC_H */
