/* The appliance's board library: initialisation, identity, live values, LEDs, video and
 * HDMI settings of the motherboard and the I/O board.
 *
 * Every call comes from one thread of one process (the board daemon). Results are 0 on
 * success unless a call says otherwise. */
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the HDMI status block that board_update_hdmi_status fills. */
#define BOARD_HDMI_BLOCK_SIZE 36312

/* Opens the boards; 0 on success. board_free releases the library. */
int board_init(void);
void board_free(void);

/* Motherboard generation (0, 1, 2) and revision (one character). */
void board_get_motherboard_rev(int32_t *type, char *revision);

/* Nonzero in the low byte when the I/O board is present. */
int board_has_ioboard(void);
void board_get_ioboard_fw_ver(uint8_t *a, uint8_t *b, uint8_t *c);
void board_get_ioboard_rev(char *revision);
/* Firmware of HDBaseT link 0 or 1: version word, a scratch word, and a date. */
int board_get_hdbt_fw_ver(int link, uint32_t *version, uint32_t *scratch, uint16_t *date16, uint8_t *date8a,
                          uint8_t *date8b);
void board_get_ioboard_temperature(int32_t *celsius);

/* Level of the standby input: 1 up, 0 down, negative when unknown. */
int board_get_standby_signal(void);
/* The library's periodic work; called about once a second. */
void board_do_events(void);

int board_set_bist(uint8_t on);
int board_set_video_3dmode(int32_t output, int32_t mode);
int board_update(void);
int board_set_cpu_led(int32_t led, int32_t colour);
int board_set_raid_led(int32_t slot, int32_t kind, int32_t state);
int board_set_eth_macaddr(uint8_t index, const uint8_t mac[6]);
/* Fills the BOARD_HDMI_BLOCK_SIZE bytes at block with the status of HDMI device index. */
int board_update_hdmi_status(uint8_t index, void *block);

int board_set_osdtc_mode(int32_t mode);
int board_set_osdtc_size(uint8_t size);
int board_set_osdtc_xpos(int32_t x);
int board_set_osdtc_ypos(int32_t y);
int board_set_headphones_volume(int32_t volume);

/* Converts the configured sync values h and v into the offsets the playback engine
 * uses; 0 on success. */
int board_get_video_offset_sync(int32_t h, int32_t v, int32_t *out_h, int32_t *out_v);

#ifdef __cplusplus
}
#endif

#endif
