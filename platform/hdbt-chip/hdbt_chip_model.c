/*
 * Model of the HDBaseT link chip: every query is a 2-byte command, its reply is read next;
 * anything else written is a raw write, and a read without a query pending is a raw read.
 */
#include "hdbt_chip_model.h"

#ifdef __KERNEL__
#include <linux/errno.h>
#include <linux/string.h>
#else
#include <errno.h>
#include <string.h>
#endif

void hdbt_chip_default_settings(struct hdbt_chip_settings *s)
{
	memset(s, 0, sizeof(*s));
	s->id = 0x00050C21;
	s->year = 2019;
	s->month = 6;
	s->day = 14;
	s->reply_byte = HDBT_CHIP_REPLY_OK;
	s->fallback = 0x00;
	s->remote_write = 0x01;
}

/* Zeroes the whole model, including the raw_write hook and its ctx, so a caller installs those
   afterwards. The settings are copied. */
void hdbt_chip_init(struct hdbt_chip_model *m, const struct hdbt_chip_settings *settings)
{
	memset(m, 0, sizeof(*m));
	m->settings = *settings;
	/* Keeping raw_len within 0 and HDBT_CHIP_RAW_MAX bounds the memcpy in hdbt_chip_recv. */
	if (m->settings.raw_len < 0)
		m->settings.raw_len = 0;
	if (m->settings.raw_len > HDBT_CHIP_RAW_MAX)
		m->settings.raw_len = HDBT_CHIP_RAW_MAX;
}

/* Most significant byte first: 0x00050C21 becomes 00 05 0C 21. */
static void put_be(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

int hdbt_chip_send(struct hdbt_chip_model *m, const uint8_t *buf, int len)
{
	const struct hdbt_chip_settings *s = &m->settings;

	if (len == 2 && (buf[0] == 0xF5 || buf[0] == 0xF2 || buf[0] == 0xF9)) {
		uint16_t query = HDBT_CHIP_QUERY(buf[0], buf[1]);

		++m->queries;
		/* A failing query is counted but leaves the reply and pending untouched; 0 in fail_query
		   disables this. */
		if (s->fail_query && s->fail_query == query)
			return -EIO;
		/* Queries not matched below answer with this single byte. */
		m->reply[0] = s->reply_byte;
		m->reply_len = 1;
		if (query == HDBT_CHIP_QUERY(0xF5, 0x01)) {
			put_be(m->reply + 1, s->id);
			m->reply_len = 5;
		} else if (query == HDBT_CHIP_QUERY(0xF5, 0x02)) {
			/* 14 June 2019 is packed as 07 E3 06 0E. */
			put_be(m->reply + 1, ((uint32_t)(s->year & 0xFFFF) << 16) |
					     ((uint32_t)(s->month & 0xFF) << 8) | (uint32_t)(s->day & 0xFF));
			m->reply_len = 5;
		} else if (query == HDBT_CHIP_QUERY(0xF2, 0x01)) {
			m->reply[1] = s->fallback;
			m->reply_len = 2;
		} else if (query == HDBT_CHIP_QUERY(0xF9, 0x02)) {
			m->reply[1] = s->remote_write;
			m->reply_len = 2;
		}
		/* A second query sent before the read replaces the first one's reply. */
		m->pending = 1;
		return len;
	}
	if (m->raw_write)
		m->raw_write(m->ctx, buf, len);
	return len;
}

int hdbt_chip_recv(struct hdbt_chip_model *m, uint8_t *buf, int len)
{
	int i, n;

	if (len < 0)
		return -EINVAL;
	/* One read consumes the reply, however few bytes it takes; bytes beyond reply_len read as 0
	   and the full len is returned. */
	if (m->pending) {
		m->pending = 0;
		for (i = 0; i < len; ++i)
			buf[i] = i < m->reply_len ? m->reply[i] : 0;
		return len;
	}
	/* Raw reads start at the first raw byte each time and return fewer than len when raw_len is
	   smaller. */
	n = len < m->settings.raw_len ? len : m->settings.raw_len;
	if (n > 0)
		memcpy(buf, m->settings.raw, (size_t)n);
	return n;
}
