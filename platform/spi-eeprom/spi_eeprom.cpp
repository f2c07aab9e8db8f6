#include "spi_eeprom.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kWip = 0x01, kWel = 0x02, kBp0 = 0x04, kBp1 = 0x08, kWpen = 0x80;
constexpr uint8_t kProtectionBits = kWpen | kBp1 | kBp0;

size_t address(const uint8_t *tx) { return ((size_t(tx[1]) << 16) | (size_t(tx[2]) << 8) | tx[3]) % SpiEeprom::kSize; }

}  // namespace

SpiEeprom::SpiEeprom(const Settings &settings)
    : settings_(settings), array_(kSize, 0xFF), protection_(settings.sr & kProtectionBits)
{
}

uint8_t SpiEeprom::statusRegister() const
{
    return static_cast<uint8_t>(protection_ | (wel_ ? kWel : 0) | (busy() ? kWip : 0));
}

bool SpiEeprom::isProtected(size_t addr) const
{
    switch ((protection_ & (kBp1 | kBp0)) >> 2) {
    case 1: return addr >= kSize / 4 * 3;  // upper quarter
    case 2: return addr >= kSize / 2;      // upper half
    case 3: return true;                   // whole array
    default: return false;
    }
}

void SpiEeprom::startWriteCycle()
{
    wel_ = false;
    busy_ = settings_.busyPolls;
}

int SpiEeprom::xfer(const uint8_t *tx, size_t ntx, uint8_t *rx, size_t nrx)
{
    ++transfers_;
    if (settings_.failTransfer == transfers_)
        return -EIO;
    if (nrx > 0)
        memset(rx, 0xFF, nrx);  // nobody drives the line
    if (ntx == 0)
        return 0;
    uint8_t op = tx[0];
    if (deepPowerDown_ && op != 0xAB)
        return static_cast<int>(ntx + nrx);
    if (busy() && op != 0x05) {
        // A chip in a write cycle ignores everything but the status read.
        return static_cast<int>(ntx + nrx);
    }
    switch (op) {
    case 0x06: wel_ = true; break;   // write enable
    case 0x04: wel_ = false; break;  // write disable
    case 0x05:                       // read status register
        for (size_t i = 0; i < nrx; ++i)
            rx[i] = statusRegister();
        if (busy_ > 0)
            --busy_;
        break;
    case 0x01:  // write status register
        if (wel_ && ntx >= 2) {
            protection_ = tx[1] & kProtectionBits;
            startWriteCycle();
        }
        break;
    case 0x03:  // read
        if (ntx >= 4) {
            size_t a = address(tx);
            for (size_t i = 0; i < nrx; ++i)
                rx[i] = array_[(a + i) % kSize];
        }
        break;
    case 0x02:  // page program: wraps within its 256-byte page
        if (wel_ && ntx >= 4) {
            size_t a = address(tx);
            size_t page = a - a % kPage;
            if (!isProtected(a)) {
                for (size_t i = 4; i < ntx; ++i)
                    array_[page + (a - page + i - 4) % kPage] = tx[i];
            }
            startWriteCycle();
        }
        break;
    case 0x42:  // page erase
    case 0xD8:  // sector erase
        if (wel_ && ntx >= 4) {
            size_t unit = op == 0x42 ? kPage : kSector;
            size_t a = address(tx);
            size_t from = a - a % unit;
            if (!isProtected(from))
                std::fill(array_.begin() + from, array_.begin() + from + unit, 0xFF);
            startWriteCycle();
        }
        break;
    case 0xC7:  // chip erase: refused while any block is protected
        if (wel_) {
            if ((protection_ & (kBp1 | kBp0)) == 0)
                std::fill(array_.begin(), array_.end(), 0xFF);
            startWriteCycle();
        }
        break;
    case 0xB9: deepPowerDown_ = true; break;
    case 0xAB:  // release from deep power-down; the signature after three dummy bytes
        deepPowerDown_ = false;
        for (size_t i = 0; i < nrx; ++i)
            rx[i] = settings_.signature;
        break;
    default: break;
    }
    return static_cast<int>(ntx + nrx);
}
