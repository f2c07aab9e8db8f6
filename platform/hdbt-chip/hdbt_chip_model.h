/*
 * Model of the HDBaseT link chip's I2C side: replies to the firmware queries, and raw
 * reads and writes.
 *
 * Plain C shared by the user-space class HdbtChip and the test-only kernel module that
 * puts the chip behind an I2C adapter.
 */
#ifndef PLATFORM_HDBT_CHIP_MODEL_H
#define PLATFORM_HDBT_CHIP_MODEL_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HDBT_CHIP_RAW_MAX	256
#define HDBT_CHIP_REPLY_OK	0x64

/* A query's two command bytes as one number, as fail_query names it: 0xF501, ... */
#define HDBT_CHIP_QUERY(a, b)	((uint16_t)(((a) << 8) | (b)))

struct hdbt_chip_settings {
	uint32_t id;
	int year, month, day;
	uint8_t reply_byte;	/* first byte of every reply */
	uint8_t fallback;	/* second byte of the fallback-mode reply */
	uint8_t remote_write;	/* second byte of the remote-write reply */
	uint16_t fail_query;	/* this query fails (HDBT_CHIP_QUERY); 0: none */
	uint8_t raw[HDBT_CHIP_RAW_MAX];	/* what raw reads return */
	int raw_len;
};

struct hdbt_chip_model {
	struct hdbt_chip_settings settings;
	uint8_t reply[5];	/* the reply to the last query, until it is read */
	int reply_len;
	int pending;
	int queries;
	/* Called with every write that is not a query; may be NULL. */
	void (*raw_write)(void *ctx, const uint8_t *buf, int len);
	void *ctx;
};

void hdbt_chip_default_settings(struct hdbt_chip_settings *settings);
void hdbt_chip_init(struct hdbt_chip_model *m, const struct hdbt_chip_settings *settings);
/* One I2C write; returns the bytes sent or -EIO. */
int hdbt_chip_send(struct hdbt_chip_model *m, const uint8_t *buf, int len);
/* One I2C read; returns the bytes received (a raw read gives at most the raw bytes) or a
 * negative error. */
int hdbt_chip_recv(struct hdbt_chip_model *m, uint8_t *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
