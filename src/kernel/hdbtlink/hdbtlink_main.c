// SPDX-License-Identifier: GPL-2.0
/*
 * hdbtlink: the HDBaseT link chip on I2C, with the sysfs attributes version, rawrd and
 * rawwr.
 *
 * Kernel glue: the I2C driver, its driver data, sysfs and the kernel log. Every decision
 * lives in hdbtlink_core.c.
 */
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include <linux/version.h>

#include "hdbtlink_core.h"
#include "kcore_glue.h"

static int hdbtlink_send(void *ctx, const u8 *buf, int len)
{
	return i2c_master_send(ctx, buf, len);
}

static int hdbtlink_recv(void *ctx, u8 *buf, int len)
{
	return i2c_master_recv(ctx, buf, len);
}

static void hdbtlink_log(void *ctx, enum kcore_log how, const char *fmt, ...)
{
	struct i2c_client *client = ctx;
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	kcore_vlog(&client->dev, how, &vaf);
	va_end(args);
}

/*
 * The driver data of a bound device. A query is a write and then a read of the chip, two bus
 * transfers: a read of another query or of rawrd between them would take its reply. The lock
 * keeps each query, and each raw transfer, whole.
 */
struct hdbtlink_dev {
	struct mutex lock;		/* the chip's queries and raw transfers */
	struct hdbtlink_state st;	/* under lock */
};

static struct hdbtlink_ops hdbtlink_ops_of(struct i2c_client *client)
{
	struct hdbtlink_ops ops = {
		.send = hdbtlink_send,
		.recv = hdbtlink_recv,
		.log = hdbtlink_log,
		.ctx = client,
	};
	return ops;
}

static ssize_t version_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct hdbtlink_dev *hd = i2c_get_clientdata(client);
	struct hdbtlink_ops ops = hdbtlink_ops_of(client);
	struct hdbtlink_version v;
	int ret;

	mutex_lock(&hd->lock);
	ret = hdbtlink_get_version(&ops, &v);
	mutex_unlock(&hd->lock);
	if (ret)
		return -EIO;
	return sysfs_emit(buf, HDBTLINK_VERSION_FORMAT, v.id, v.year, v.month, v.day, v.date_n);
}

static ssize_t rawrd_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct hdbtlink_dev *hd = i2c_get_clientdata(client);
	struct hdbtlink_ops ops = hdbtlink_ops_of(client);
	int ret;

	mutex_lock(&hd->lock);
	ret = hdbtlink_rawrd_show(&ops, &hd->st, (u8 *)buf);
	mutex_unlock(&hd->lock);
	return ret;
}

static ssize_t rawrd_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	struct hdbtlink_dev *hd = i2c_get_clientdata(to_i2c_client(dev));
	int ret;

	mutex_lock(&hd->lock);
	ret = hdbtlink_rawrd_store(&hd->st, (const u8 *)buf, count);
	mutex_unlock(&hd->lock);
	return ret;
}

static ssize_t rawwr_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	struct i2c_client *client = to_i2c_client(dev);
	struct hdbtlink_dev *hd = i2c_get_clientdata(client);
	struct hdbtlink_ops ops = hdbtlink_ops_of(client);
	int ret;

	mutex_lock(&hd->lock);
	ret = hdbtlink_rawwr_store(&ops, (const u8 *)buf, count);
	mutex_unlock(&hd->lock);
	return ret;
}

static DEVICE_ATTR_RO(version);		/* 0444 */
static DEVICE_ATTR_RW(rawrd);		/* 0644 */
static DEVICE_ATTR_WO(rawwr);		/* 0200 */

static struct attribute *hdbtlink_attrs[] = {
	&dev_attr_version.attr,
	&dev_attr_rawrd.attr,
	&dev_attr_rawwr.attr,
	NULL,
};

static const struct attribute_group hdbtlink_group = {
	.attrs = hdbtlink_attrs,
};

static int hdbtlink_probe(struct i2c_client *client)
{
	struct hdbtlink_ops ops = hdbtlink_ops_of(client);
	struct hdbtlink_dev *hd;
	int ret;

	ret = hdbtlink_core_probe(&ops);
	if (ret)
		return ret;
	hd = devm_kzalloc(&client->dev, sizeof(*hd), GFP_KERNEL);
	if (!hd)
		return -ENOMEM;
	mutex_init(&hd->lock);
	i2c_set_clientdata(client, hd);
	if (sysfs_create_group(&client->dev.kobj, &hdbtlink_group)) {
		dev_err(&client->dev, "unable to register standard attributes\n");
		return -ENOMEM;
	}
	return 0;
}

static void hdbtlink_remove(struct i2c_client *client)
{
	sysfs_remove_group(&client->dev.kobj, &hdbtlink_group);
}

static const struct i2c_device_id hdbtlink_id[] = {
	{ "hdbtlink", 0 },
	{ }
};
MODULE_DEVICE_TABLE(i2c, hdbtlink_id);

static struct i2c_driver hdbtlink_driver = {
	.driver = {
		.name = "hdbtlink",
	},
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	.probe = hdbtlink_probe,
#else
	.probe_new = hdbtlink_probe,
#endif
	.remove = hdbtlink_remove,
	.id_table = hdbtlink_id,
};

static int __init hdbtlink_driver_init(void)
{
	return i2c_add_driver(&hdbtlink_driver);
}

static void __exit hdbtlink_driver_exit(void)
{
	i2c_del_driver(&hdbtlink_driver);
}

module_init(hdbtlink_driver_init);
module_exit(hdbtlink_driver_exit);

MODULE_DESCRIPTION("HDBaseT link chip: firmware check and raw access");
MODULE_LICENSE("GPL");
