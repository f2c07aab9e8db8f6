// SPDX-License-Identifier: GPL-2.0
/*
 * spi_eeprom_kmodel: a test-only SPI controller with one device on it that answers as the
 * 25LC1024, through the same chip model the driver's user-space tests use. It declares the
 * device under the name "eepromdrv", as the board's SPI set-up does, so that the driver's
 * probe runs when both are loaded.
 *
 * On the platform device "spi-eeprom-model":
 *   memory        the chip's 128 KiB array (read and write)
 *   sr            the status register, "0x%02x\n"; a write sets its protection bits
 *                 (WPEN, BP1, BP0), as a programmer on the board would
 *   instructions  the first byte of every message, in hex, space-separated, since the
 *                 last write to it (which clears it); "overflow" ends a record grown full
 * Parameters, read at each message:
 *   signature   what the signature instruction returns (0x29)
 *   fail        every message fails with -EIO (0)
 *   busy_polls  status reads that show write-in-progress after each write or erase (0)
 * and at load:
 *   sr          the status register's protection bits (WPEN, BP1, BP0) at start (0)
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/sysfs.h>
#include <linux/vmalloc.h>

#include "spi_eeprom_model.h"

static unsigned char signature = SPI_EEPROM_SIGNATURE;
module_param(signature, byte, 0644);
MODULE_PARM_DESC(signature, "the byte the signature instruction returns");
static bool fail;
module_param(fail, bool, 0644);
MODULE_PARM_DESC(fail, "every SPI message fails with -EIO");
static int busy_polls;
module_param(busy_polls, int, 0644);
MODULE_PARM_DESC(busy_polls, "status reads that show write-in-progress after each write or erase");
static unsigned char sr;
module_param(sr, byte, 0444);
MODULE_PARM_DESC(sr, "the protection bits of the status register at start");

#define KMODEL_STAGE	4096	/* longest message the model takes, each way */
#define KMODEL_RECORD	(PAGE_SIZE - 16)	/* room of the instruction record */
#define KMODEL_SR_PROTECTION	0x8C	/* WPEN, BP1, BP0 */

struct kmodel {
	struct platform_device *pdev;
	struct spi_controller *ctlr;
	struct mutex lock;	/* the model's state */
	struct spi_eeprom_model chip;
	u8 *array;
	u8 tx[KMODEL_STAGE];
	u8 rx[KMODEL_STAGE];
	char record[KMODEL_RECORD];	/* the instructions attribute */
	size_t recorded;
	bool overflow;
};

static struct kmodel *kmodel;

static int kmodel_transfer_one_message(struct spi_controller *ctlr, struct spi_message *msg)
{
	struct kmodel *km = kmodel;
	struct spi_transfer *t;
	size_t ntx = 0, nrx = 0, at = 0;
	int ret = 0;

	mutex_lock(&km->lock);
	/* Bytes out, then bytes in: the transfers that send, and those that only receive. */
	list_for_each_entry(t, &msg->transfers, transfer_list) {
		if (t->tx_buf) {
			if (ntx + t->len > KMODEL_STAGE) {
				ret = -EMSGSIZE;
				break;
			}
			memcpy(km->tx + ntx, t->tx_buf, t->len);
			ntx += t->len;
			if (t->rx_buf)
				memset(t->rx_buf, 0xFF, t->len);
		} else if (t->rx_buf) {
			if (nrx + t->len > KMODEL_STAGE) {
				ret = -EMSGSIZE;
				break;
			}
			nrx += t->len;
		}
	}
	if (!ret && ntx) {
		if (km->recorded + 3 <= KMODEL_RECORD) {
			km->recorded += scnprintf(km->record + km->recorded, KMODEL_RECORD - km->recorded,
						  "%s%02x", km->recorded ? " " : "", km->tx[0]);
		} else {
			km->overflow = true;
		}
	}
	if (!ret) {
		km->chip.settings.signature = signature;
		km->chip.settings.busy_polls = busy_polls;
		ret = fail ? -EIO : spi_eeprom_xfer(&km->chip, km->tx, ntx, km->rx, nrx);
	}
	msg->actual_length = 0;
	if (ret >= 0) {
		list_for_each_entry(t, &msg->transfers, transfer_list) {
			if (!t->tx_buf && t->rx_buf) {
				memcpy(t->rx_buf, km->rx + at, t->len);
				at += t->len;
			}
			msg->actual_length += t->len;
		}
		ret = 0;
	}
	mutex_unlock(&km->lock);
	msg->status = ret;
	spi_finalize_current_message(ctlr);
	return 0;
}

static ssize_t memory_read(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			   char *buf, loff_t off, size_t count)
{
	mutex_lock(&kmodel->lock);
	memcpy(buf, kmodel->array + off, count);
	mutex_unlock(&kmodel->lock);
	return count;
}

static ssize_t memory_write(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			    char *buf, loff_t off, size_t count)
{
	mutex_lock(&kmodel->lock);
	memcpy(kmodel->array + off, buf, count);
	mutex_unlock(&kmodel->lock);
	return count;
}

static BIN_ATTR_RW(memory, SPI_EEPROM_SIZE);

static ssize_t sr_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	u8 status;

	mutex_lock(&kmodel->lock);
	status = spi_eeprom_status(&kmodel->chip);
	mutex_unlock(&kmodel->lock);
	return sysfs_emit(buf, "0x%02x\n", status);
}

static ssize_t sr_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	u8 value;
	int ret = kstrtou8(buf, 0, &value);

	if (ret)
		return ret;
	mutex_lock(&kmodel->lock);
	kmodel->chip.protection = value & KMODEL_SR_PROTECTION;
	mutex_unlock(&kmodel->lock);
	return count;
}

static DEVICE_ATTR_RW(sr);

static ssize_t instructions_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	ssize_t n;

	mutex_lock(&kmodel->lock);
	n = sysfs_emit(buf, "%.*s%s\n", (int)kmodel->recorded, kmodel->record,
		       kmodel->overflow ? " overflow" : "");
	mutex_unlock(&kmodel->lock);
	return n;
}

static ssize_t instructions_store(struct device *dev, struct device_attribute *attr, const char *buf,
				  size_t count)
{
	mutex_lock(&kmodel->lock);
	kmodel->recorded = 0;
	kmodel->overflow = false;
	mutex_unlock(&kmodel->lock);
	return count;
}

static DEVICE_ATTR_RW(instructions);

static struct attribute *kmodel_attrs[] = {
	&dev_attr_sr.attr,
	&dev_attr_instructions.attr,
	NULL,
};

static struct bin_attribute *kmodel_bin_attrs[] = {
	&bin_attr_memory,
	NULL,
};

static const struct attribute_group kmodel_group = {
	.attrs = kmodel_attrs,
	.bin_attrs = kmodel_bin_attrs,
};

static int __init kmodel_init(void)
{
	struct spi_board_info info = {
		.modalias = "eepromdrv",
		.max_speed_hz = 10000000,
		.chip_select = 0,
		.mode = SPI_MODE_0,
	};
	struct spi_eeprom_settings settings;
	struct kmodel *km;
	int ret;

	km = kzalloc(sizeof(*km), GFP_KERNEL);
	if (!km)
		return -ENOMEM;
	km->array = vmalloc(SPI_EEPROM_SIZE);
	if (!km->array) {
		ret = -ENOMEM;
		goto free_km;
	}
	mutex_init(&km->lock);
	spi_eeprom_default_settings(&settings);
	settings.signature = signature;
	settings.busy_polls = busy_polls;
	settings.sr = sr;
	spi_eeprom_init(&km->chip, &settings, km->array);
	kmodel = km;

	km->pdev = platform_device_register_simple("spi-eeprom-model", PLATFORM_DEVID_NONE, NULL, 0);
	if (IS_ERR(km->pdev)) {
		ret = PTR_ERR(km->pdev);
		goto free_array;
	}
	ret = sysfs_create_group(&km->pdev->dev.kobj, &kmodel_group);
	if (ret)
		goto unregister_pdev;

	km->ctlr = spi_alloc_master(&km->pdev->dev, 0);
	if (!km->ctlr) {
		ret = -ENOMEM;
		goto remove_group;
	}
	km->ctlr->bus_num = -1;
	km->ctlr->num_chipselect = 1;
	km->ctlr->mode_bits = SPI_CPOL | SPI_CPHA;
	km->ctlr->max_speed_hz = 10000000;
	km->ctlr->transfer_one_message = kmodel_transfer_one_message;
	ret = spi_register_controller(km->ctlr);
	if (ret) {
		spi_controller_put(km->ctlr);
		goto remove_group;
	}
	if (!spi_new_device(km->ctlr, &info)) {
		ret = -ENODEV;
		spi_unregister_controller(km->ctlr);
		goto remove_group;
	}
	return 0;

remove_group:
	sysfs_remove_group(&km->pdev->dev.kobj, &kmodel_group);
unregister_pdev:
	platform_device_unregister(km->pdev);
free_array:
	vfree(km->array);
free_km:
	kfree(km);
	kmodel = NULL;
	return ret;
}

static void __exit kmodel_exit(void)
{
	struct kmodel *km = kmodel;

	spi_unregister_controller(km->ctlr);	/* its device with it */
	sysfs_remove_group(&km->pdev->dev.kobj, &kmodel_group);
	platform_device_unregister(km->pdev);
	vfree(km->array);
	kfree(km);
}

module_init(kmodel_init);
module_exit(kmodel_exit);

MODULE_DESCRIPTION("Test-only SPI controller with a 25LC1024 model behind it");
MODULE_LICENSE("GPL");
