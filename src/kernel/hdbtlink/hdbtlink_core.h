/*
 * hdbtlink: the decisions of the HDBaseT link chip driver, free of kernel interfaces.
 *
 * The caller reaches the chip through the ops record (one I2C write or read of a buffer,
 * each returning the bytes moved or a negative error) and logs through it.
 */
#ifndef HDBTLINK_CORE_H
#define HDBTLINK_CORE_H

#include "kcore_compat.h"

#define HDBTLINK_REPLY_OK	0x64	/* first byte of a valid reply ("d") */

/* The text of the version attribute: identity, year, month, day, date_n. */
#define HDBTLINK_VERSION_FORMAT	"id: 0x%x\ndate: %d/%d/%d\ndate_n: 0x%x\n"

struct hdbtlink_ops {
	int (*send)(void *ctx, const u8 *buf, int len);
	int (*recv)(void *ctx, u8 *buf, int len);
	void (*log)(void *ctx, enum kcore_log how, const char *fmt, ...)
		__attribute__((format(printf, 3, 4)));
	void *ctx;
};

struct hdbtlink_version {
	u32 id;
	u32 date_n;
	int year;
	int month;
	int day;
};

/* Per bound device: how many bytes the next read of rawrd fetches. The caller serialises the
 * queries and raw transfers of one device (a query's reply is the next read of the chip). */
struct hdbtlink_state {
	u8 rawrd_count;
};

/* One query: writes the two command bytes, reads len reply bytes; -EIO unless the reply is
 * complete and valid. */
int hdbtlink_send_cmd(const struct hdbtlink_ops *ops, u8 cmd0, u8 cmd1, u8 *reply, int len);
/* Identity and date; -EIO when either query fails. */
int hdbtlink_get_version(const struct hdbtlink_ops *ops, struct hdbtlink_version *v);
/* The probe's checks with their log lines: 0 to bind, -ENODEV or -EINVAL to refuse. */
int hdbtlink_core_probe(const struct hdbtlink_ops *ops);

/* rawrd write: the first byte becomes the count; returns len. */
int hdbtlink_rawrd_store(struct hdbtlink_state *st, const u8 *buf, size_t len);
/* rawrd read into page: the count's bytes received, 0 with a count of 0, -EIO on a failed
 * or short read. */
int hdbtlink_rawrd_show(const struct hdbtlink_ops *ops, const struct hdbtlink_state *st, u8 *page);
/* rawwr: sends buf whole; returns len, -EIO for an empty write or a failed or short send. */
int hdbtlink_rawwr_store(const struct hdbtlink_ops *ops, const u8 *buf, size_t len);

#endif
