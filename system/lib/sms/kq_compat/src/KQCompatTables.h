// The two tables of the C interface, expanded by KQCompat.h (callback types, slots and
// setters) and by KQCompatC.cpp (the exported functions).
#pragma once

// The callback slots, in slot order:
// X(event of kq_register_<event>_callback, C callback type, slot type, member, setter)
#define KQ_CALLBACK_SLOTS(X)                                                                                      \
    X(mute_status, kq_mute_status_callback, MuteStatusCallback, muteStatusCallback, setMuteStatusCallback)        \
    X(fader_status, kq_fader_status_callback, FaderStatusCallback, faderStatusCallback, setFaderStatusCallback)   \
    X(audio_macro_status, kq_audio_macro_status_callback, CurrentMacroStatusCallback, currentMacroStatusCallback, \
      setCurrentMacroStatusCallback)                                                                              \
    X(audio_input_status, kq_audio_input_status_callback, CurrentAudioInputStatusCallback,                        \
      currentAudioInputStatusCallback, setCurrentAudioInputStatusCallback)                                        \
    X(audio_delay_status, kq_audio_delay_status_callback, AudioDelayStatusCallback, audioDelayStatusCallback,     \
      setAudioDelayStatusCallback)                                                                                \
    X(bitstream_format_status, kq_bitstream_format_status_callback, BitstreamFormatStatusCallback,                \
      bitstreamFormatStatusCallback, setBitstreamFormatStatusCallback)                                            \
    X(decode_mode_status, kq_decode_mode_status_callback, DecodeModeStatusCallback, decodeModeStatusCallback,     \
      setDecodeModeStatusCallback)                                                                                \
    X(audio_macro_list_file_updated, kq_audio_macro_list_file_updated_callback, MacroListFileUpdatedCallback,     \
      macroListFileUpdatedCallback, setMacroListFileUpdatedCallback)                                              \
    X(eq_preset_list_file_updated, kq_audio_macro_list_file_updated_callback, EQPresetListFileUpdatedCallback,    \
      eqPresetListFileUpdatedCallback, setEQPresetListFileUpdatedCallback)                                        \
    X(monitor_status, kq_monitor_status_callback, MonitorStatusCallback, monitorStatusCallback,                   \
      setMonitorStatusCallback)                                                                                   \
    X(tavix_velto_playing_status, kq_tavix_velto_playing_status_callback, TavixVeltoPlayingStatusCallback,        \
      tavixVeltoPlayingStatusCallback, setTavixVeltoPlayingStatusCallback)                                        \
    X(qel_mode_status, kq_qel_mode_status_callback, QELModeStatusCallback, qelModeStatusCallback,                 \
      setQELModeStatusCallback)                                                                                   \
    X(backup_settings_finished, kq_backup_settings_finished_callback, BackupFinishedCallback,                     \
      backupFinishedCallback, setBackupFinishedCallback)                                                          \
    X(restore_settings_finished, kq_restore_settings_finished_callback, RestoreFinishedCallback,                  \
      restoreFinishedCallback, setRestoreFinishedCallback)                                                        \
    X(reset_settings_finished, kq_reset_settings_finished_callback, ResetFinishedCallback, resetFinishedCallback, \
      setResetFinishedCallback)                                                                                   \
    X(aes_output_config_changed, kq_aes_output_config_changed_callback, TwoChAESConfigChangedCallback,            \
      twoChAESConfigChangedCallback, set2chAESConfigChangedCallback)                                              \
    X(kq_ready, kq_ready_callback, KQIsReadyCallback, kqReadyCallback, setKQIsReadyCallback)

// Calls that return a value of the instance: X(result type, C function, operation, result
// when the call fails). A boolean operation gives exactly 1 or 0.
#define KQ_VALUE_CALLS(X)                                                                   \
    X(int, kq_get_audio_macro, getMacro, -1)                                                \
    X(kq_selected_input, kq_get_audio_input, getAudioInput, SELECTED_INPUT_NONE)            \
    X(unsigned int, kq_get_mute, getMute, 0)                                                \
    X(unsigned int, kq_get_fader, getFader, 0)                                              \
    X(unsigned int, kq_get_audio_delay, getAudioDelay, 0)                                   \
    X(kq_bitstream_format, kq_get_bitstream_format, getBitstreamFormat, BITSTREAM_NA)       \
    X(unsigned int, kq_get_is_qel_mode, getIsQELMode, 0)                                    \
    X(aes_output_config, kq_get_aes_output_config, get2chAESConfig, aes_output_config())    \
    X(unsigned int, kq_is_ready, isKQReady, 0)

// Calls that hand their arguments to one operation and return 0:
// X(C function, (parameters), operation call)
#define KQ_ACTION_CALLS(X)                                                                                         \
    X(kq_set_audio_macro, (unsigned int macro_id), setMacro(macro_id))                                             \
    X(kq_set_mute, (unsigned int mute), setMute(mute == 1))                                                        \
    X(kq_set_fader, (unsigned int fader), setFader(fader))                                                         \
    X(kq_maintain_audio_macros_list_file, (char* file_path), maintainMacroListFile(textOf(file_path)))             \
    X(kq_maintain_eq_presets_list_file, (char* file_path), maintainEQPresetListFile(textOf(file_path)))            \
    X(kq_fire_backup_settings, (void), fireBackupKQSettings())                                                     \
    X(kq_fire_restore_settings_from_file,                                                                          \
      (char* file_path, bool all, bool auditorium, bool eq, bool array_delays, bool preferences,                   \
       bool operational_state),                                                                                    \
      fireRestoreKQSettingsFromFile(textOf(file_path), all, auditorium, eq, array_delays, preferences,            \
                                    operational_state))                                                            \
    X(kq_fire_reset_settings,                                                                                      \
      (kq_audio_output_type default_type, bool all, bool auditorium, bool eq, bool array_delays, bool preferences, \
       bool operational_state),                                                                                    \
      fireResetKQSettings(default_type, all, auditorium, eq, array_delays, preferences, operational_state))        \
    X(kq_set_qvs_audio_config,                                                                                     \
      (kq_input input, unsigned int delayMs, unsigned int eqPreset, kq_upmix_type upmixType, bool deriveLFE,       \
       kq_mic_output_channel mic_output),                                                                          \
      setQvsAudioConfig(input, delayMs, eqPreset, upmixType, deriveLFE, mic_output))                               \
    X(kq_set_aes_output_config, (aes_output_config config), set2chAESConfig(config))                               \
    X(kq_set_audio_content_type, (kq_audio_content_type type), setAudioContentType(type))                          \
    X(kq_set_aes67_config, (aes67_config config), setAES67Config(config))

// Calls that copy a text of the instance into the caller's buffer: X(C function, operation)
#define KQ_TEXT_CALLS(X)                                          \
    X(kq_get_decode_mode, getDecodeMode)                          \
    X(kq_get_monitor, getMonitor)                                 \
    X(kq_get_kq_version_info_sms, getKQVersionForSMS)             \
    X(kq_get_kq_version_info_sm, getKQVersionForSM)               \
    X(kq_get_velto_validation_reason, getVeltoConfigValidationResultReason)

// Besides the tables: kq_compat_init (creates the instance only) and
// kq_get_tavix_velto_playing_status (a text and a value).
