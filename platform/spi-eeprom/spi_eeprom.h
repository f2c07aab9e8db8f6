// Model of a 25LC1024 SPI EEPROM (128 KiB) on the far side of one SPI message at a time:
// the C++ face of the model in spi_eeprom_model.c, which the kernel-side model shares.
#ifndef PLATFORM_SPI_EEPROM_H
#define PLATFORM_SPI_EEPROM_H

#include "spi_eeprom_model.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class SpiEeprom {
public:
    static constexpr size_t kSize = SPI_EEPROM_SIZE;
    static constexpr size_t kPage = SPI_EEPROM_PAGE;
    static constexpr size_t kSector = SPI_EEPROM_SECTOR;

    struct Settings {
        int busyPolls = 0;         // status reads that show write-in-progress after each write or erase
        bool stuckBusy = false;    // write-in-progress for ever
        uint8_t signature = SPI_EEPROM_SIGNATURE;  // what the signature instruction returns
        int failTransfer = 0;      // this transfer (counted from 1) fails; 0: none
        uint8_t sr = 0;            // initial protection bits (WPEN, BP1, BP0)
    };

    SpiEeprom() : SpiEeprom(Settings()) {}
    explicit SpiEeprom(const Settings &settings);
    SpiEeprom(const SpiEeprom &) = delete;
    SpiEeprom &operator=(const SpiEeprom &) = delete;

    // One SPI message: ntx bytes out, then nrx bytes in. Returns ntx + nrx, or -EIO for the
    // transfer that is set to fail.
    int xfer(const uint8_t *tx, size_t ntx, uint8_t *rx, size_t nrx)
    {
        return spi_eeprom_xfer(&model_, tx, ntx, rx, nrx);
    }

    const std::vector<uint8_t> &array() const { return array_; }
    std::vector<uint8_t> &array() { return array_; }
    uint8_t statusRegister() const { return spi_eeprom_status(&model_); }
    int transfers() const { return model_.transfers; }

private:
    std::vector<uint8_t> array_;
    spi_eeprom_model model_;
};

#endif
