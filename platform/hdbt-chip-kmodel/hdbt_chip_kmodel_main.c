// SPDX-License-Identifier: GPL-2.0
/*
 * hdbt_chip_kmodel: a test-only I2C adapter with the HDBaseT link chip model at address
 * 0x40, through the same chip model the driver's user-space tests use. It declares the
 * device under the name "hdbtlink", as the board's I2C set-up does, so that the driver's
 * probe runs when both are loaded.
 *
 * On the platform device "hdbt-chip-model":
 *   transcript  every transfer to the chip, one a line: "send <hex>", "recv <n> <hex>", or
 *               "nak" when nobody answers; a write clears it
 * Parameters, read at each transfer:
 *   present       the chip answers at its address (1)
 *   reply         first byte of every query reply (0x64)
 *   fallback      second byte of the fallback-mode reply (0)
 *   remote_write  second byte of the remote-write reply (1)
 *   fail_query    this query fails, its command bytes as one number (0xF501; 0: none)
 *   raw           what raw reads return, bytes separated by commas; a read past them
 *                 sees the idle bus (0xff)
 *   short_recv    each read moves one byte fewer than asked (the last one is the idle
 *                 bus) and the adapter reports the message not done (0)
 *   short_send    each write reaches the chip without its last byte, reported not done (0)
 * A short message is recorded as "recv short <n> <hex>" or "send short <hex>".
 */
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/sysfs.h>

#include "hdbt_chip_model.h"

#define KMODEL_ADDR		0x40
#define KMODEL_TRANSCRIPT	(PAGE_SIZE - 16)

static bool present = true;
module_param(present, bool, 0644);
static unsigned char reply = HDBT_CHIP_REPLY_OK;
module_param(reply, byte, 0644);
static unsigned char fallback;
module_param(fallback, byte, 0644);
static unsigned char remote_write = 1;
module_param(remote_write, byte, 0644);
static unsigned short fail_query;
module_param(fail_query, ushort, 0644);
static unsigned char raw[HDBT_CHIP_RAW_MAX];
static unsigned int raw_len;
module_param_array(raw, byte, &raw_len, 0644);
static bool short_recv;
module_param(short_recv, bool, 0644);
static bool short_send;
module_param(short_send, bool, 0644);

struct kmodel {
	struct platform_device *pdev;
	struct i2c_adapter adap;
	struct i2c_client *client;
	struct mutex lock;	/* the model's state and the transcript */
	struct hdbt_chip_model chip;
	char transcript[KMODEL_TRANSCRIPT + 16];
	size_t used;
	bool overflow;
};

static struct kmodel *kmodel;

static void kmodel_record(struct kmodel *km, const char *what, const u8 *buf, int len, bool count)
{
	char line[16 + 3 * 64];
	int n, i;

	n = scnprintf(line, sizeof(line), "%s", what);
	if (count)
		n += scnprintf(line + n, sizeof(line) - n, " %d", len);
	/* Room is kept for " ..." and the line end. */
	for (i = 0; i < len && n + 3 + 5 < (int)sizeof(line); i++)
		n += scnprintf(line + n, sizeof(line) - n, " %02x", buf[i]);
	if (i < len)
		n += scnprintf(line + n, sizeof(line) - n, " ...");
	n += scnprintf(line + n, sizeof(line) - n, "\n");
	if (km->used + n > KMODEL_TRANSCRIPT) {
		km->overflow = true;
		return;
	}
	memcpy(km->transcript + km->used, line, n);
	km->used += n;
}

static void kmodel_apply_parameters(struct kmodel *km)
{
	struct hdbt_chip_settings *s = &km->chip.settings;

	s->reply_byte = reply;
	s->fallback = fallback;
	s->remote_write = remote_write;
	s->fail_query = fail_query;
	s->raw_len = raw_len;
	memcpy(s->raw, raw, raw_len);
}

static int kmodel_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	struct kmodel *km = i2c_get_adapdata(adap);
	int i, ret = num;

	mutex_lock(&km->lock);
	kmodel_apply_parameters(km);
	for (i = 0; i < num; i++) {
		struct i2c_msg *m = &msgs[i];
		int n;

		if (!present || m->addr != KMODEL_ADDR) {
			kmodel_record(km, "nak", NULL, 0, false);
			ret = -ENXIO;
			break;
		}
		if (m->flags & I2C_M_RD) {
			int want = short_recv && m->len ? m->len - 1 : m->len;

			n = hdbt_chip_recv(&km->chip, m->buf, want);
			if (n < 0) {
				ret = n;
				break;
			}
			memset(m->buf + n, 0xFF, m->len - n);	/* the idle bus */
			kmodel_record(km, want < m->len ? "recv short" : "recv", m->buf, m->len, true);
			if (want < m->len) {
				ret = i;	/* the messages done before this one */
				break;
			}
		} else {
			int len = short_send && m->len ? m->len - 1 : m->len;

			kmodel_record(km, len < m->len ? "send short" : "send", m->buf, len, false);
			n = hdbt_chip_send(&km->chip, m->buf, len);
			if (n < 0) {
				ret = n;
				break;
			}
			if (len < m->len) {
				ret = i;
				break;
			}
		}
	}
	mutex_unlock(&km->lock);
	return ret;
}

static u32 kmodel_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C;
}

static const struct i2c_algorithm kmodel_algo = {
	.master_xfer = kmodel_xfer,
	.functionality = kmodel_functionality,
};

static ssize_t transcript_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	ssize_t n;

	mutex_lock(&kmodel->lock);
	memcpy(buf, kmodel->transcript, kmodel->used);
	n = kmodel->used;
	if (kmodel->overflow)
		n += sysfs_emit_at(buf, n, "overflow\n");
	mutex_unlock(&kmodel->lock);
	return n;
}

static ssize_t transcript_store(struct device *dev, struct device_attribute *attr, const char *buf,
				size_t count)
{
	mutex_lock(&kmodel->lock);
	kmodel->used = 0;
	kmodel->overflow = false;
	mutex_unlock(&kmodel->lock);
	return count;
}

static DEVICE_ATTR_RW(transcript);

static int __init kmodel_init(void)
{
	struct i2c_board_info info = { I2C_BOARD_INFO("hdbtlink", KMODEL_ADDR) };
	struct hdbt_chip_settings settings;
	struct kmodel *km;
	int ret;

	km = kzalloc(sizeof(*km), GFP_KERNEL);
	if (!km)
		return -ENOMEM;
	mutex_init(&km->lock);
	hdbt_chip_default_settings(&settings);
	hdbt_chip_init(&km->chip, &settings);
	kmodel = km;

	km->pdev = platform_device_register_simple("hdbt-chip-model", PLATFORM_DEVID_NONE, NULL, 0);
	if (IS_ERR(km->pdev)) {
		ret = PTR_ERR(km->pdev);
		goto free_km;
	}
	ret = device_create_file(&km->pdev->dev, &dev_attr_transcript);
	if (ret)
		goto unregister_pdev;

	km->adap.owner = THIS_MODULE;
	km->adap.algo = &kmodel_algo;
	km->adap.dev.parent = &km->pdev->dev;
	strscpy(km->adap.name, "hdbt-chip-model", sizeof(km->adap.name));
	i2c_set_adapdata(&km->adap, km);
	ret = i2c_add_adapter(&km->adap);
	if (ret)
		goto remove_file;
	km->client = i2c_new_client_device(&km->adap, &info);
	if (IS_ERR(km->client)) {
		ret = PTR_ERR(km->client);
		i2c_del_adapter(&km->adap);
		goto remove_file;
	}
	return 0;

remove_file:
	device_remove_file(&km->pdev->dev, &dev_attr_transcript);
unregister_pdev:
	platform_device_unregister(km->pdev);
free_km:
	kfree(km);
	kmodel = NULL;
	return ret;
}

static void __exit kmodel_exit(void)
{
	struct kmodel *km = kmodel;

	i2c_unregister_device(km->client);
	i2c_del_adapter(&km->adap);
	device_remove_file(&km->pdev->dev, &dev_attr_transcript);
	platform_device_unregister(km->pdev);
	kfree(km);
}

module_init(kmodel_init);
module_exit(kmodel_exit);

MODULE_DESCRIPTION("Test-only I2C adapter with the HDBaseT link chip model behind it");
MODULE_LICENSE("GPL");
