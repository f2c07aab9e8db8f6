/*
 * hdbtlink: queries, probe decisions and the raw channel of the HDBaseT link chip driver.
 */
#include "hdbtlink_core.h"

/* One status byte followed by four data bytes; the flag replies below carry one data byte. */
#define HDBTLINK_ID_LEN		5
#define HDBTLINK_FLAG_LEN	2

/* The casts come before the shifts, as a first byte of 0x80 or more would overflow a signed int. */
static u32 hdbtlink_be32(const u8 *p)
{
	return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

/* Needs len of at least 1, since the status byte is read from reply[0]. */
int hdbtlink_send_cmd(const struct hdbtlink_ops *ops, u8 cmd0, u8 cmd1, u8 *reply, int len)
{
	u8 cmd[2] = { cmd0, cmd1 };

	if (ops->send(ops->ctx, cmd, 2) != 2)
		return -EIO;
	if (ops->recv(ops->ctx, reply, len) != len)
		return -EIO;
	return reply[0] == HDBTLINK_REPLY_OK ? 0 : -EIO;
}

int hdbtlink_get_version(const struct hdbtlink_ops *ops, struct hdbtlink_version *v)
{
	u8 id[HDBTLINK_ID_LEN];
	u8 date[HDBTLINK_ID_LEN];

	if (hdbtlink_send_cmd(ops, 0xF5, 0x01, id, sizeof(id)) ||
	    hdbtlink_send_cmd(ops, 0xF5, 0x02, date, sizeof(date)))
		return -EIO;
	/* Filled in only after both queries succeed, so a failure leaves the caller's record
	   untouched. */
	v->id = hdbtlink_be32(id + 1);
	/* The same four bytes as the split date: 07 e4 03 0f gives 0x7e4030f and 2020/3/15. */
	v->date_n = hdbtlink_be32(date + 1);
	v->year = (date[1] << 8) | date[2];
	v->month = date[3];
	v->day = date[4];
	return 0;
}

int hdbtlink_core_probe(const struct hdbtlink_ops *ops)
{
	struct hdbtlink_version v;
	u8 reply[HDBTLINK_FLAG_LEN];
	int refused = 0;

	if (hdbtlink_get_version(ops, &v))
		return -ENODEV;
	ops->log(ops->ctx, KCORE_LOG_DEV_INFO, "detected valens firmware version 0x%x (%d/%d/%d).\n",
		 v.id, v.year, v.month, v.day);

	/* The chain stops at the first failed check, so one specific line precedes the common error. */
	if (hdbtlink_send_cmd(ops, 0xF2, 0x01, reply, sizeof(reply))) {
		ops->log(ops->ctx, KCORE_LOG_DEV_ERR, "failed to read fallback mode\n");
		refused = 1;
	} else if (reply[1] & 0x0F) {
		/* Only the low four bits count; a flag of 0x10 passes. */
		ops->log(ops->ctx, KCORE_LOG_DEV_WARN, "warning: fallback mode is enabled\n");
		refused = 1;
	} else if (hdbtlink_send_cmd(ops, 0xF9, 0x02, reply, sizeof(reply))) {
		ops->log(ops->ctx, KCORE_LOG_DEV_ERR, "failed to read remote memory write status\n");
		refused = 1;
	} else if (!reply[1]) {
		ops->log(ops->ctx, KCORE_LOG_DEV_WARN, "warning: remote memory write is disabled\n");
		refused = 1;
	}
	if (refused) {
		ops->log(ops->ctx, KCORE_LOG_DEV_ERR, "error: the firmware is not a valid Quorin firmware.\n");
		return -EINVAL;
	}
	return 0;
}

int hdbtlink_rawrd_store(struct hdbtlink_state *st, const u8 *buf, size_t len)
{
	/* The byte is taken raw: writing the character "5" sets a count of 53. An empty write keeps
	   the old count. */
	if (len > 0)
		st->rawrd_count = buf[0];
	return (int)len;
}

int hdbtlink_rawrd_show(const struct hdbtlink_ops *ops, const struct hdbtlink_state *st, u8 *page)
{
	int count = st->rawrd_count;
	int got;

	if (count == 0)
		return 0;
	/* The count is at most 255, so it fits in a sysfs page. */
	got = ops->recv(ops->ctx, page, count);
	if (got < 0)
		return -EIO;
	ops->log(ops->ctx, KCORE_LOG_INFO, "hdbtlink: received %d of %d bytes\n", got, count);
	/* A read that moved less than asked has not read the chip's answer. */
	return got == count ? got : -EIO;
}

int hdbtlink_rawwr_store(const struct hdbtlink_ops *ops, const u8 *buf, size_t len)
{
	int sent;

	if (len == 0)
		return -EIO;
	sent = ops->send(ops->ctx, buf, (int)len);
	/* Logged before the check, so a failed send shows its negative code. */
	ops->log(ops->ctx, KCORE_LOG_INFO, "hdbtlink: sent %d of %d bytes\n", sent, (int)len);
	/* A send that moved less than the buffer has not sent it. */
	return sent == (int)len ? (int)len : -EIO;
}
