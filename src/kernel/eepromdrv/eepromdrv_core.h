/*
 * eepromdrv: the decisions of the 25LC1024 SPI EEPROM driver, free of kernel interfaces.
 *
 * The caller reaches the chip through the ops record: one SPI message (tx bytes out, then
 * nrx bytes in), the time in ticks, a voluntary reschedule and the log. Every function
 * expects the caller to hold the device's lock.
 */
#ifndef EEPROMDRV_CORE_H
#define EEPROMDRV_CORE_H

#include "kcore_compat.h"

#define EEPROMDRV_NAME		"EEPROMDRV1024"
#define EEPROMDRV_MTD_TYPE	3	/* NOR flash */
#define EEPROMDRV_MTD_FLAGS	0xC00u	/* writeable, bit-writeable */
#define EEPROMDRV_SIZE		0x20000u
#define EEPROMDRV_ERASE_SIZE	256u
#define EEPROMDRV_BLOCK		128u	/* no transfer crosses a block of this size */
#define EEPROMDRV_SIGNATURE	0x29
#define EEPROMDRV_READY_TICKS	10000ul	/* longest wait for the chip to become ready */
#define EEPROMDRV_FAIL_ADDR_UNKNOWN	(~(u64)0)

/* Instructions. */
#define EEPROMDRV_OP_WRSR	0x01
#define EEPROMDRV_OP_WRITE	0x02
#define EEPROMDRV_OP_READ	0x03
#define EEPROMDRV_OP_RDSR	0x05
#define EEPROMDRV_OP_WREN	0x06
#define EEPROMDRV_OP_PE		0x42	/* erase of one 256-byte page */
#define EEPROMDRV_OP_RDID	0xAB	/* release from deep power-down, read signature */
#define EEPROMDRV_OP_DPD	0xB9
#define EEPROMDRV_OP_CE		0xC7
#define EEPROMDRV_OP_SE		0xD8	/* erase of one 32 KiB sector */

/* Status register bits. */
#define EEPROMDRV_SR_WIP	0x01
#define EEPROMDRV_SR_BP		0x0C	/* both block-protect bits: the whole array */

struct eepromdrv_ops {
	/* One SPI message: ntx bytes out, then nrx bytes in. Returns the bytes moved
	 * (ntx + nrx) or a negative error. */
	int (*xfer)(void *ctx, const u8 *tx, size_t ntx, u8 *rx, size_t nrx);
	unsigned long (*now)(void *ctx);	/* ticks */
	void (*yield)(void *ctx);
	void (*log)(void *ctx, enum kcore_log how, const char *fmt, ...)
		__attribute__((format(printf, 3, 4)));
	void *ctx;
};

/* The MTD device description's values. */
struct eepromdrv_mtd_desc {
	int type;		/* NOR flash */
	u32 flags;		/* writeable, bit-writeable */
	u64 size;
	u32 erasesize;
	u32 writesize;
	u32 writebufsize;
	const char *name;
};
extern const struct eepromdrv_mtd_desc eepromdrv_mtd_desc;

/* 1 when the chip answers with its signature, 0 for another answer, negative when the
 * signature cannot be read. */
int eepromdrv_check_signature(const struct eepromdrv_ops *ops);
/* 0 when the chip is there (logs the detection), -ENODEV otherwise. */
int eepromdrv_core_probe(const struct eepromdrv_ops *ops);

int eepromdrv_read_sr(const struct eepromdrv_ops *ops);
int eepromdrv_write_sr(const struct eepromdrv_ops *ops, u8 value);
/* 0 when ready, 1 when still busy after the tick limit or when the status is unreadable. */
int eepromdrv_wait_till_ready(const struct eepromdrv_ops *ops);
/* 0, -EIO for a busy chip or a failed transfer, -EROFS when the whole array is protected
 * (both block-protect bits set; nothing is then sent after the status read). */
int eepromdrv_erase_chip(const struct eepromdrv_ops *ops);
int eepromdrv_erase_sector(const struct eepromdrv_ops *ops, u32 offset);

/* MTD operations: 0, or a negative error; *retlen counts the data bytes moved. A write, like
 * an erase, fails with -EROFS on a fully protected array; one block-protect bit alone leaves
 * the choice to the chip. */
int eepromdrv_core_read(const struct eepromdrv_ops *ops, u64 from, size_t len, size_t *retlen, u8 *buf);
int eepromdrv_core_write(const struct eepromdrv_ops *ops, u64 to, size_t len, size_t *retlen,
			 const u8 *buf);
/* -EINVAL for a length or a start that is not a multiple of the erase size.
 * On -EIO and -EROFS *fail_addr holds the failing unit's address, or
 * EEPROMDRV_FAIL_ADDR_UNKNOWN. */
int eepromdrv_core_erase(const struct eepromdrv_ops *ops, u64 addr, u64 len, u64 *fail_addr);
/* Protects (lock != 0) or unprotects the whole array. */
int eepromdrv_core_lock(const struct eepromdrv_ops *ops, int lock);

#endif
