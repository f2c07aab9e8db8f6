/*
 * Translates Settings into the C model's struct and starts it on array_, which already has its
 * kSize bytes.
 */
#include "spi_eeprom.h"

SpiEeprom::SpiEeprom(const Settings &settings) : array_(kSize)
{
    spi_eeprom_settings s;
    spi_eeprom_default_settings(&s);
    s.busy_polls = settings.busyPolls;
    s.stuck_busy = settings.stuckBusy ? 1 : 0;
    s.signature = settings.signature;
    s.fail_transfer = settings.failTransfer;
    s.sr = settings.sr;
    spi_eeprom_init(&model_, &s, array_.data());
}
