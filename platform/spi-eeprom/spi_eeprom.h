// Model of a 25LC1024 SPI EEPROM (128 KiB) on the far side of one SPI message at a time.
#ifndef PLATFORM_SPI_EEPROM_H
#define PLATFORM_SPI_EEPROM_H

#include <cstddef>
#include <cstdint>
#include <vector>

class SpiEeprom {
public:
    static constexpr size_t kSize = 0x20000;
    static constexpr size_t kPage = 256;
    static constexpr size_t kSector = 32 * 1024;

    struct Settings {
        int busyPolls = 0;         // status reads that show write-in-progress after each write or erase
        bool stuckBusy = false;    // write-in-progress for ever
        uint8_t signature = 0x29;  // what the signature instruction returns
        int failTransfer = 0;      // this transfer (counted from 1) fails; 0: none
        uint8_t sr = 0;            // initial protection bits (WPEN, BP1, BP0)
    };

    SpiEeprom() : SpiEeprom(Settings()) {}
    explicit SpiEeprom(const Settings &settings);

    // One SPI message: ntx bytes out, then nrx bytes in. Returns ntx + nrx, or -EIO for the
    // transfer that is set to fail.
    int xfer(const uint8_t *tx, size_t ntx, uint8_t *rx, size_t nrx);

    const std::vector<uint8_t> &array() const { return array_; }
    std::vector<uint8_t> &array() { return array_; }
    uint8_t statusRegister() const;
    int transfers() const { return transfers_; }

private:
    bool busy() const { return settings_.stuckBusy || busy_ > 0; }
    bool isProtected(size_t addr) const;
    void startWriteCycle();

    Settings settings_;
    std::vector<uint8_t> array_;
    uint8_t protection_;        // WPEN and the block-protect bits
    bool wel_ = false;          // write enable latch
    bool deepPowerDown_ = false;
    int busy_ = 0;
    int transfers_ = 0;
};

#endif
