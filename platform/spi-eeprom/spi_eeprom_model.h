/*
 * Model of a 25LC1024 SPI EEPROM (128 KiB) on the far side of one SPI message at a time.
 *
 * Plain C shared by the user-space class SpiEeprom and the test-only kernel module that
 * answers as the chip behind an SPI controller. The caller owns the array.
 */
#ifndef PLATFORM_SPI_EEPROM_MODEL_H
#define PLATFORM_SPI_EEPROM_MODEL_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define SPI_EEPROM_SIZE		0x20000u
#define SPI_EEPROM_PAGE		256u
#define SPI_EEPROM_SECTOR	(32u * 1024u)
#define SPI_EEPROM_SIGNATURE	0x29

struct spi_eeprom_settings {
	int busy_polls;		/* status reads that show write-in-progress after each write or erase */
	int stuck_busy;		/* write-in-progress for ever */
	uint8_t signature;	/* what the signature instruction returns */
	int fail_transfer;	/* this transfer (counted from 1) fails; 0: none */
	uint8_t sr;		/* initial protection bits (WPEN, BP1, BP0) */
};

struct spi_eeprom_model {
	struct spi_eeprom_settings settings;
	uint8_t *array;		/* SPI_EEPROM_SIZE bytes */
	uint8_t protection;	/* WPEN and the block-protect bits */
	int wel;		/* write enable latch */
	int deep_power_down;
	int busy;
	int transfers;
};

/* The settings a chip has when nobody asks for another. */
void spi_eeprom_default_settings(struct spi_eeprom_settings *settings);
/* Starts the model: the array erased (all 0xFF), the protection bits from the settings. */
void spi_eeprom_init(struct spi_eeprom_model *m, const struct spi_eeprom_settings *settings,
		     uint8_t *array);
/* One SPI message: ntx bytes out, then nrx bytes in. Returns ntx + nrx, or -EIO for the
 * transfer that is set to fail. */
int spi_eeprom_xfer(struct spi_eeprom_model *m, const uint8_t *tx, size_t ntx, uint8_t *rx, size_t nrx);
uint8_t spi_eeprom_status(const struct spi_eeprom_model *m);

#ifdef __cplusplus
}
#endif

#endif
