// SPDX-License-Identifier: GPL-2.0
/*
 * eepromdrv: the Microchip 25LC1024 SPI EEPROM (128 KiB) as an MTD device.
 *
 * Kernel glue: the SPI driver, the MTD device, the per-device mutex, jiffies and
 * rescheduling. Every decision lives in eepromdrv_core.c.
 */
#include <linux/kernel.h>
#include <linux/kref.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/workqueue.h>

#include "eepromdrv_core.h"
#include "kcore_glue.h"

/*
 * One bound device. The record outlives the SPI binding while the MTD core still has users
 * of its mtd_info (an open /dev/mtd0): the MTD device may be unregistered while open, and
 * the core keeps calling into it, and touches it at the last close. Each such user and the
 * binding hold a reference; after the last one the record is reaped (eepromdrv_reap).
 */
struct eepromdrv_priv {
	struct spi_device *spi;		/* not touched once removed */
	struct mutex lock;		/* serialises every operation on the chip */
	bool removed;			/* set under lock: operations and new users fail with -ENODEV */
	struct kref users;		/* the binding and each MTD core user */
	struct work_struct reap;	/* after the last of them: eepromdrv_reap */
	struct mtd_info mtd;
	struct eepromdrv_ops ops;
	u8 tx[4 + EEPROMDRV_BLOCK] ____cacheline_aligned;	/* DMA-safe message buffers */
	u8 rx[EEPROMDRV_BLOCK] ____cacheline_aligned;
};

static void eepromdrv_log(void *ctx, enum kcore_log how, const char *fmt, ...)
{
	struct spi_device *spi = ctx;
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	kcore_vlog(&spi->dev, how, &vaf);
	va_end(args);
}

static unsigned long eepromdrv_now(void *ctx)
{
	return jiffies;
}

static void eepromdrv_yield(void *ctx)
{
	cond_resched();
}

/* Before the device is bound: small messages through the SPI core's own buffer. */
static int eepromdrv_probe_xfer(void *ctx, const u8 *tx, size_t ntx, u8 *rx, size_t nrx)
{
	struct spi_device *spi = ctx;
	int ret = spi_write_then_read(spi, tx, ntx, rx, nrx);

	return ret < 0 ? ret : (int)(ntx + nrx);
}

/* Once bound: one message of up to two transfers through the device's buffers. */
static int eepromdrv_xfer(void *ctx, const u8 *tx, size_t ntx, u8 *rx, size_t nrx)
{
	struct eepromdrv_priv *priv = spi_get_drvdata(ctx);
	struct spi_transfer t[2] = {
		{ .tx_buf = priv->tx, .len = ntx },
		{ .rx_buf = priv->rx, .len = nrx },
	};
	struct spi_message m;
	int ret;

	if (ntx > sizeof(priv->tx) || nrx > sizeof(priv->rx))
		return -EINVAL;
	memcpy(priv->tx, tx, ntx);
	spi_message_init_with_transfers(&m, t, nrx ? 2 : 1);
	ret = spi_sync(priv->spi, &m);
	if (ret)
		return ret;
	if (nrx)
		memcpy(rx, priv->rx, nrx);
	return m.actual_length;
}

static struct eepromdrv_priv *eepromdrv_of(struct mtd_info *mtd)
{
	return container_of(mtd, struct eepromdrv_priv, mtd);
}

static struct workqueue_struct *eepromdrv_reaper;

/*
 * Unregisters the device with its partitions, under the character device's lock that its
 * ioctls hold: a partition add in flight ends before, and is deleted with the rest, or
 * starts after, on a removed device. 0 once nothing is registered.
 */
static int eepromdrv_unregister(struct eepromdrv_priv *priv)
{
	int ret;

	mutex_lock(&priv->mtd.master.chrdev_lock);
	ret = mtd_device_unregister(&priv->mtd);
	mutex_unlock(&priv->mtd.master.chrdev_lock);
	return ret;
}

/*
 * The last user is gone. A descriptor held across removal could still add partitions (the
 * MTD core's partition ioctl asks nothing of the device), each pointing at this record and
 * never opened since (eepromdrv_get_device): they are deleted first, then the record. On
 * the driver's own queue, out of the MTD core's table lock that the last put holds; the
 * queue is drained before the module goes.
 */
static void eepromdrv_reap(struct work_struct *work)
{
	struct eepromdrv_priv *priv = container_of(work, struct eepromdrv_priv, reap);

	eepromdrv_unregister(priv);
	kfree(priv);
}

static void eepromdrv_release(struct kref *users)
{
	queue_work(eepromdrv_reaper, &container_of(users, struct eepromdrv_priv, users)->reap);
}

/* Takes the device's lock for an operation: 0, or -ENODEV (the lock not held) once the
 * device is removed. */
static int eepromdrv_begin(struct eepromdrv_priv *priv)
{
	mutex_lock(&priv->lock);
	if (!priv->removed)
		return 0;
	mutex_unlock(&priv->lock);
	return -ENODEV;
}

/*
 * Called by the MTD core under its table lock for each new user: an open of the device or
 * of one of its partitions, whose mtd_info is the one passed. Refused once the device is
 * removed: a partition added after removal is never opened, so nothing holds it when it is
 * deleted after the last user (eepromdrv_reap).
 */
static int eepromdrv_get_device(struct mtd_info *mtd)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd_get_master(mtd));

	/* Not the device's lock: an operation may hold it long, and the table lock with it
	 * would stop every MTD open. An open that races removal gets -ENODEV at each
	 * operation instead. */
	if (READ_ONCE(priv->removed))
		return -ENODEV;
	kref_get(&priv->users);
	return 0;
}

/* The MTD core's last touch of the mtd_info of this user (always the device's own). */
static void eepromdrv_put_device(struct mtd_info *mtd)
{
	kref_put(&eepromdrv_of(mtd)->users, eepromdrv_release);
}

static int eepromdrv_read(struct mtd_info *mtd, loff_t from, size_t len, size_t *retlen, u_char *buf)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd);
	int ret = eepromdrv_begin(priv);

	if (ret)
		return ret;
	ret = eepromdrv_core_read(&priv->ops, from, len, retlen, buf);
	mutex_unlock(&priv->lock);
	return ret;
}

static int eepromdrv_write(struct mtd_info *mtd, loff_t to, size_t len, size_t *retlen, const u_char *buf)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd);
	int ret = eepromdrv_begin(priv);

	if (ret)
		return ret;
	ret = eepromdrv_core_write(&priv->ops, to, len, retlen, buf);
	mutex_unlock(&priv->lock);
	return ret;
}

static int eepromdrv_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd);
	u64 fail = EEPROMDRV_FAIL_ADDR_UNKNOWN;
	int ret = eepromdrv_begin(priv);

	if (ret)
		return ret;
	ret = eepromdrv_core_erase(&priv->ops, instr->addr, instr->len, &fail);
	mutex_unlock(&priv->lock);
	/* The request is marked failed: the core set MTD_FAIL_ADDR_UNKNOWN before the call. */
	if (ret && fail != EEPROMDRV_FAIL_ADDR_UNKNOWN)
		instr->fail_addr = fail;
	return ret;
}

static int eepromdrv_set_lock(struct mtd_info *mtd, int lock)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd);
	int ret = eepromdrv_begin(priv);

	if (ret)
		return ret;
	ret = eepromdrv_core_lock(&priv->ops, lock);
	mutex_unlock(&priv->lock);
	return ret;
}

static int eepromdrv_lock(struct mtd_info *mtd, loff_t ofs, uint64_t len)
{
	return eepromdrv_set_lock(mtd, 1);
}

static int eepromdrv_unlock(struct mtd_info *mtd, loff_t ofs, uint64_t len)
{
	return eepromdrv_set_lock(mtd, 0);
}

static int eepromdrv_probe(struct spi_device *spi)
{
	const struct eepromdrv_ops probe_ops = {
		.xfer = eepromdrv_probe_xfer,
		.now = eepromdrv_now,
		.yield = eepromdrv_yield,
		.log = eepromdrv_log,
		.ctx = spi,
	};
	struct eepromdrv_priv *priv;
	int ret;

	BUILD_BUG_ON(EEPROMDRV_MTD_TYPE != MTD_NORFLASH);
	BUILD_BUG_ON(EEPROMDRV_MTD_FLAGS != (MTD_WRITEABLE | MTD_BIT_WRITEABLE));

	ret = eepromdrv_core_probe(&probe_ops);
	if (ret)
		return ret;

	priv = kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	mutex_init(&priv->lock);
	kref_init(&priv->users);
	INIT_WORK(&priv->reap, eepromdrv_reap);
	priv->spi = spi;
	priv->ops = probe_ops;
	priv->ops.xfer = eepromdrv_xfer;
	spi_set_drvdata(spi, priv);

	priv->mtd.type = eepromdrv_mtd_desc.type;
	priv->mtd.flags = eepromdrv_mtd_desc.flags;
	priv->mtd.size = eepromdrv_mtd_desc.size;
	priv->mtd.erasesize = eepromdrv_mtd_desc.erasesize;
	priv->mtd.writesize = eepromdrv_mtd_desc.writesize;
	priv->mtd.writebufsize = eepromdrv_mtd_desc.writebufsize;
	priv->mtd.name = eepromdrv_mtd_desc.name;
	priv->mtd.owner = THIS_MODULE;	/* the module stays while the MTD core has users */
	priv->mtd.dev.parent = &spi->dev;
	priv->mtd._erase = eepromdrv_erase;
	priv->mtd._read = eepromdrv_read;
	priv->mtd._write = eepromdrv_write;
	priv->mtd._lock = eepromdrv_lock;
	priv->mtd._unlock = eepromdrv_unlock;
	priv->mtd._get_device = eepromdrv_get_device;
	priv->mtd._put_device = eepromdrv_put_device;

	ret = mtd_device_register(&priv->mtd, NULL, 0);
	if (ret) {
		spi_set_drvdata(spi, NULL);
		kfree(priv);
	}
	return ret;
}

/*
 * The MTD device goes, and with it every way to a new user; users that hold it open get
 * -ENODEV from then on, and the last of them frees the record. The chip is not touched
 * after this returns.
 */
static void eepromdrv_remove(struct spi_device *spi)
{
	struct eepromdrv_priv *priv = spi_get_drvdata(spi);

	mutex_lock(&priv->lock);
	WRITE_ONCE(priv->removed, true);
	mutex_unlock(&priv->lock);
	if (eepromdrv_unregister(priv) == 0)
		kref_put(&priv->users, eepromdrv_release);
}

static struct spi_driver eepromdrv_driver = {
	.driver = {
		.name = "eepromdrv",
	},
	.probe = eepromdrv_probe,
	.remove = eepromdrv_remove,
};

static int __init eepromdrv_driver_init(void)
{
	int ret;

	eepromdrv_reaper = alloc_workqueue("eepromdrv", 0, 0);
	if (!eepromdrv_reaper)
		return -ENOMEM;
	ret = spi_register_driver(&eepromdrv_driver);
	if (ret)
		destroy_workqueue(eepromdrv_reaper);
	return ret;
}

static void __exit eepromdrv_driver_exit(void)
{
	spi_unregister_driver(&eepromdrv_driver);
	destroy_workqueue(eepromdrv_reaper);	/* the records still to reap */
}

module_init(eepromdrv_driver_init);
module_exit(eepromdrv_driver_exit);

MODULE_DESCRIPTION("25LC1024 SPI EEPROM as an MTD device");
MODULE_LICENSE("GPL");
