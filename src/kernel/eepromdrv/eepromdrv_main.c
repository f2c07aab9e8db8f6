// SPDX-License-Identifier: GPL-2.0
/*
 * eepromdrv: the Microchip 25LC1024 SPI EEPROM (128 KiB) as an MTD device.
 *
 * Kernel glue: the SPI driver, the MTD device, the per-device mutex, jiffies and
 * rescheduling. Every decision lives in eepromdrv_core.c.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>

#include "eepromdrv_core.h"
#include "kcore_glue.h"

struct eepromdrv_priv {
	struct spi_device *spi;
	struct mutex lock;		/* serialises every operation on the chip */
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

static int eepromdrv_read(struct mtd_info *mtd, loff_t from, size_t len, size_t *retlen, u_char *buf)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd);
	int ret;

	mutex_lock(&priv->lock);
	ret = eepromdrv_core_read(&priv->ops, from, len, retlen, buf);
	mutex_unlock(&priv->lock);
	return ret;
}

static int eepromdrv_write(struct mtd_info *mtd, loff_t to, size_t len, size_t *retlen, const u_char *buf)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd);
	int ret;

	mutex_lock(&priv->lock);
	ret = eepromdrv_core_write(&priv->ops, to, len, retlen, buf);
	mutex_unlock(&priv->lock);
	return ret;
}

static int eepromdrv_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd);
	u64 fail = EEPROMDRV_FAIL_ADDR_UNKNOWN;
	int ret;

	mutex_lock(&priv->lock);
	ret = eepromdrv_core_erase(&priv->ops, instr->addr, instr->len, &fail);
	mutex_unlock(&priv->lock);
	if (ret == -EIO)
		instr->fail_addr = fail == EEPROMDRV_FAIL_ADDR_UNKNOWN ? MTD_FAIL_ADDR_UNKNOWN : fail;
	return ret;
}

static int eepromdrv_set_lock(struct mtd_info *mtd, int lock)
{
	struct eepromdrv_priv *priv = eepromdrv_of(mtd);
	int ret;

	mutex_lock(&priv->lock);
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
	priv->mtd.dev.parent = &spi->dev;
	priv->mtd._erase = eepromdrv_erase;
	priv->mtd._read = eepromdrv_read;
	priv->mtd._write = eepromdrv_write;
	priv->mtd._lock = eepromdrv_lock;
	priv->mtd._unlock = eepromdrv_unlock;

	ret = mtd_device_register(&priv->mtd, NULL, 0);
	if (ret) {
		spi_set_drvdata(spi, NULL);
		kfree(priv);
	}
	return ret;
}

static void eepromdrv_remove(struct spi_device *spi)
{
	struct eepromdrv_priv *priv = spi_get_drvdata(spi);

	if (mtd_device_unregister(&priv->mtd) == 0)
		kfree(priv);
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
	return spi_register_driver(&eepromdrv_driver);
}

static void __exit eepromdrv_driver_exit(void)
{
	spi_unregister_driver(&eepromdrv_driver);
}

module_init(eepromdrv_driver_init);
module_exit(eepromdrv_driver_exit);

MODULE_DESCRIPTION("25LC1024 SPI EEPROM as an MTD device");
MODULE_LICENSE("GPL");
