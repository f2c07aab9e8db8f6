/*
 * Model of the 25LC1024: instruction set, status register, write enable latch, page
 * program within a 256-byte page, page, sector and chip erase, block protection, deep
 * power-down and the signature.
 */
#include "spi_eeprom_model.h"

#ifdef __KERNEL__
#include <linux/errno.h>
#include <linux/string.h>
#else
#include <errno.h>
#include <string.h>
#endif

#define SR_WIP	0x01
#define SR_WEL	0x02
#define SR_BP0	0x04
#define SR_BP1	0x08
#define SR_WPEN	0x80
#define SR_PROTECTION	(SR_WPEN | SR_BP1 | SR_BP0)

static size_t model_address(const uint8_t *tx)
{
	return (((size_t)tx[1] << 16) | ((size_t)tx[2] << 8) | tx[3]) % SPI_EEPROM_SIZE;
}

static int model_busy(const struct spi_eeprom_model *m)
{
	return m->settings.stuck_busy || m->busy > 0;
}

static int model_protected(const struct spi_eeprom_model *m, size_t addr)
{
	switch ((m->protection & (SR_BP1 | SR_BP0)) >> 2) {
	case 1: return addr >= SPI_EEPROM_SIZE / 4 * 3;	/* upper quarter */
	case 2: return addr >= SPI_EEPROM_SIZE / 2;	/* upper half */
	case 3: return 1;				/* whole array */
	default: return 0;
	}
}

static void model_start_write_cycle(struct spi_eeprom_model *m)
{
	m->wel = 0;
	m->busy = m->settings.busy_polls;
}

void spi_eeprom_default_settings(struct spi_eeprom_settings *settings)
{
	memset(settings, 0, sizeof(*settings));
	settings->signature = SPI_EEPROM_SIGNATURE;
}

void spi_eeprom_init(struct spi_eeprom_model *m, const struct spi_eeprom_settings *settings,
		     uint8_t *array)
{
	memset(m, 0, sizeof(*m));
	m->settings = *settings;
	m->array = array;
	m->protection = settings->sr & SR_PROTECTION;
	memset(array, 0xFF, SPI_EEPROM_SIZE);
}

uint8_t spi_eeprom_status(const struct spi_eeprom_model *m)
{
	return (uint8_t)(m->protection | (m->wel ? SR_WEL : 0) | (model_busy(m) ? SR_WIP : 0));
}

int spi_eeprom_xfer(struct spi_eeprom_model *m, const uint8_t *tx, size_t ntx, uint8_t *rx, size_t nrx)
{
	size_t i;
	uint8_t op;

	++m->transfers;
	if (m->settings.fail_transfer == m->transfers)
		return -EIO;
	if (nrx > 0)
		memset(rx, 0xFF, nrx);	/* nobody drives the line */
	if (ntx == 0)
		return 0;
	op = tx[0];
	if (m->deep_power_down && op != 0xAB)
		return (int)(ntx + nrx);
	if (model_busy(m) && op != 0x05)
		return (int)(ntx + nrx);	/* a chip in a write cycle ignores all but the status read */

	switch (op) {
	case 0x06:	/* write enable */
		m->wel = 1;
		break;
	case 0x04:	/* write disable */
		m->wel = 0;
		break;
	case 0x05:	/* read status register */
		for (i = 0; i < nrx; ++i)
			rx[i] = spi_eeprom_status(m);
		if (m->busy > 0)
			--m->busy;
		break;
	case 0x01:	/* write status register */
		if (m->wel && ntx >= 2) {
			m->protection = tx[1] & SR_PROTECTION;
			model_start_write_cycle(m);
		}
		break;
	case 0x03:	/* read */
		if (ntx >= 4) {
			size_t a = model_address(tx);

			for (i = 0; i < nrx; ++i)
				rx[i] = m->array[(a + i) % SPI_EEPROM_SIZE];
		}
		break;
	case 0x02:	/* page program: wraps within its 256-byte page */
		if (m->wel && ntx >= 4) {
			size_t a = model_address(tx);
			size_t page = a - a % SPI_EEPROM_PAGE;

			if (!model_protected(m, a)) {
				for (i = 4; i < ntx; ++i)
					m->array[page + (a - page + i - 4) % SPI_EEPROM_PAGE] = tx[i];
			}
			model_start_write_cycle(m);
		}
		break;
	case 0x42:	/* page erase */
	case 0xD8:	/* sector erase */
		if (m->wel && ntx >= 4) {
			size_t unit = op == 0x42 ? SPI_EEPROM_PAGE : SPI_EEPROM_SECTOR;
			size_t a = model_address(tx);
			size_t from = a - a % unit;

			if (!model_protected(m, from))
				memset(m->array + from, 0xFF, unit);
			model_start_write_cycle(m);
		}
		break;
	case 0xC7:	/* chip erase: refused while any block is protected */
		if (m->wel) {
			if ((m->protection & (SR_BP1 | SR_BP0)) == 0)
				memset(m->array, 0xFF, SPI_EEPROM_SIZE);
			model_start_write_cycle(m);
		}
		break;
	case 0xB9:	/* deep power-down */
		m->deep_power_down = 1;
		break;
	case 0xAB:	/* release from deep power-down; the signature after three dummy bytes */
		m->deep_power_down = 0;
		for (i = 0; i < nrx; ++i)
			rx[i] = m->settings.signature;
		break;
	default:
		break;
	}
	return (int)(ntx + nrx);
}
