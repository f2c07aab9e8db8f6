/*
 * eepromdrv: chunk planning, instruction encodings, erase planning, status register
 * handling and the ready wait of the 25LC1024 driver.
 */
#include "eepromdrv_core.h"

const struct eepromdrv_mtd_desc eepromdrv_mtd_desc = {
	.type = EEPROMDRV_MTD_TYPE,
	.flags = EEPROMDRV_MTD_FLAGS,
	.size = EEPROMDRV_SIZE,
	.erasesize = EEPROMDRV_ERASE_SIZE,
	.writesize = 1,
	.writebufsize = EEPROMDRV_BLOCK,
	.name = EEPROMDRV_NAME,
};

#define EEPROMDRV_CMD_LEN	4	/* instruction and 24-bit address */

static void eepromdrv_command(u8 *cmd, u8 op, u32 addr)
{
	cmd[0] = op;
	cmd[1] = (u8)(addr >> 16);
	cmd[2] = (u8)(addr >> 8);
	cmd[3] = (u8)addr;
}

static int eepromdrv_simple(const struct eepromdrv_ops *ops, u8 op)
{
	int ret = ops->xfer(ops->ctx, &op, 1, NULL, 0);

	return ret < 0 ? ret : 0;
}

int eepromdrv_check_signature(const struct eepromdrv_ops *ops)
{
	u8 cmd[4] = { EEPROMDRV_OP_RDID, 0, 0, 0 };
	u8 sig = 0;
	int ret;

	ret = eepromdrv_simple(ops, EEPROMDRV_OP_DPD);
	if (ret >= 0)
		ret = ops->xfer(ops->ctx, cmd, sizeof(cmd), &sig, 1);
	if (ret < 0) {
		ops->log(ops->ctx, KCORE_LOG_ERR, "eepromdrv: failed to read the electronic signature.\n");
		return ret;
	}
	return sig == EEPROMDRV_SIGNATURE;
}

int eepromdrv_core_probe(const struct eepromdrv_ops *ops)
{
	if (eepromdrv_check_signature(ops) != 1)
		return -ENODEV;
	ops->log(ops->ctx, KCORE_LOG_INFO, "eepromdrv: detected EEPROMDRV1024 serial EEPROM\n");
	return 0;
}

int eepromdrv_read_sr(const struct eepromdrv_ops *ops)
{
	u8 op = EEPROMDRV_OP_RDSR;
	u8 sr = 0;
	int ret = ops->xfer(ops->ctx, &op, 1, &sr, 1);

	if (ret < 0) {
		ops->log(ops->ctx, KCORE_LOG_DEV_ERR, "error %d reading SR\n", ret);
		return ret;
	}
	return sr;
}

int eepromdrv_write_sr(const struct eepromdrv_ops *ops, u8 value)
{
	u8 cmd[2] = { EEPROMDRV_OP_WRSR, value };
	int ret = ops->xfer(ops->ctx, cmd, sizeof(cmd), NULL, 0);

	return ret < 0 ? ret : 0;
}

/* Polls until the chip is ready: the last status read, or -1 when the chip stayed busy past
 * the tick limit or its status could not be read. */
static int eepromdrv_wait_ready_sr(const struct eepromdrv_ops *ops)
{
	unsigned long start = ops->now(ops->ctx);

	for (;;) {
		int sr = eepromdrv_read_sr(ops);

		if (sr < 0)
			return -1;
		if (!(sr & EEPROMDRV_SR_WIP))
			return sr;
		if (ops->now(ops->ctx) - start >= EEPROMDRV_READY_TICKS)
			return -1;
		ops->yield(ops->ctx);
	}
}

int eepromdrv_wait_till_ready(const struct eepromdrv_ops *ops)
{
	return eepromdrv_wait_ready_sr(ops) < 0;
}

/* Waits for the chip, then enables writing: -EIO for a busy chip, -EROFS, with nothing
 * sent, when the status read at the wait shows protected what the chip would refuse to
 * change while the caller reported it done. A write or a unit erase may touch an
 * unprotected part, so only both block-protect bits (the whole array) refuse it; the chip
 * refuses a chip erase when either bit is set. */
static int eepromdrv_ready_for_write(const struct eepromdrv_ops *ops, int whole_chip)
{
	int sr = eepromdrv_wait_ready_sr(ops);

	if (sr < 0)
		return -EIO;
	if (whole_chip ? (sr & EEPROMDRV_SR_BP) != 0 : (sr & EEPROMDRV_SR_BP) == EEPROMDRV_SR_BP)
		return -EROFS;
	return eepromdrv_simple(ops, EEPROMDRV_OP_WREN) < 0 ? -EIO : 0;
}

int eepromdrv_erase_chip(const struct eepromdrv_ops *ops)
{
	int ret = eepromdrv_ready_for_write(ops, 1);

	if (ret)
		return ret;
	return eepromdrv_simple(ops, EEPROMDRV_OP_CE) < 0 ? -EIO : 0;
}

/* Erases the one 256-byte unit at offset (the chip's page erase; its sector erase would
 * clear 32 KiB). */
int eepromdrv_erase_sector(const struct eepromdrv_ops *ops, u32 offset)
{
	u8 cmd[EEPROMDRV_CMD_LEN];
	int ret = eepromdrv_ready_for_write(ops, 0);

	if (ret)
		return ret;
	eepromdrv_command(cmd, EEPROMDRV_OP_PE, offset);
	return ops->xfer(ops->ctx, cmd, sizeof(cmd), NULL, 0) < 0 ? -EIO : 0;
}

/* Length of the next part of a transfer at offset: up to the end of its 128-byte block. */
static size_t eepromdrv_part(u64 offset, size_t left)
{
	size_t room = EEPROMDRV_BLOCK - (size_t)(offset % EEPROMDRV_BLOCK);

	return left < room ? left : room;
}

int eepromdrv_core_read(const struct eepromdrv_ops *ops, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	size_t done = 0;

	*retlen = 0;
	while (done < len) {
		size_t part = eepromdrv_part(from + done, len - done);
		u8 cmd[EEPROMDRV_CMD_LEN];
		int ret;

		if (eepromdrv_wait_till_ready(ops))
			return -EIO;
		eepromdrv_command(cmd, EEPROMDRV_OP_READ, (u32)(from + done));
		ret = ops->xfer(ops->ctx, cmd, sizeof(cmd), buf + done, part);
		if (ret < 0)
			return -EIO;
		if (ret > EEPROMDRV_CMD_LEN)
			*retlen += (size_t)ret - EEPROMDRV_CMD_LEN;
		done += part;
	}
	return 0;
}

int eepromdrv_core_write(const struct eepromdrv_ops *ops, u64 to, size_t len, size_t *retlen,
			 const u8 *buf)
{
	u8 msg[EEPROMDRV_CMD_LEN + EEPROMDRV_BLOCK];
	size_t done = 0;

	*retlen = 0;
	while (done < len) {
		size_t part = eepromdrv_part(to + done, len - done);
		size_t i;
		int ret;

		ret = eepromdrv_ready_for_write(ops, 0);
		if (ret)
			return ret;
		eepromdrv_command(msg, EEPROMDRV_OP_WRITE, (u32)(to + done));
		for (i = 0; i < part; i++)
			msg[EEPROMDRV_CMD_LEN + i] = buf[done + i];
		ret = ops->xfer(ops->ctx, msg, EEPROMDRV_CMD_LEN + part, NULL, 0);
		if (ret < 0)
			return -EIO;
		if (ret > EEPROMDRV_CMD_LEN)
			*retlen += (size_t)ret - EEPROMDRV_CMD_LEN;
		done += part;
	}
	return 0;
}

int eepromdrv_core_erase(const struct eepromdrv_ops *ops, u64 addr, u64 len, u64 *fail_addr)
{
	u64 unit;
	int ret;

	/* A unit erase clears the whole unit that holds its address: a start off a unit
	 * boundary would lose the bytes before the request and leave its last bytes written. */
	if (len % EEPROMDRV_ERASE_SIZE || addr % EEPROMDRV_ERASE_SIZE)
		return -EINVAL;
	if (len == EEPROMDRV_SIZE) {
		ret = eepromdrv_erase_chip(ops);
		if (ret)
			*fail_addr = EEPROMDRV_FAIL_ADDR_UNKNOWN;
		return ret;
	}
	for (unit = addr; unit < addr + len; unit += EEPROMDRV_ERASE_SIZE) {
		ret = eepromdrv_erase_sector(ops, (u32)unit);
		if (ret) {
			*fail_addr = unit;
			return ret;
		}
	}
	return 0;
}

int eepromdrv_core_lock(const struct eepromdrv_ops *ops, int lock)
{
	int sr;

	if (eepromdrv_wait_till_ready(ops))
		return -EIO;
	sr = eepromdrv_read_sr(ops);
	if (sr < 0)
		return -EIO;
	if (eepromdrv_simple(ops, EEPROMDRV_OP_WREN) < 0)
		return -EIO;
	sr = lock ? (sr | EEPROMDRV_SR_BP) : (sr & ~EEPROMDRV_SR_BP);
	return eepromdrv_write_sr(ops, (u8)sr) ? -EIO : 0;
}
