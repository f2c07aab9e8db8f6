// Model of the HDBaseT link chip's I2C side: replies to the firmware queries, and raw
// reads and writes. The C++ face of the model in hdbt_chip_model.c, which the kernel-side
// model shares.
#ifndef PLATFORM_HDBT_CHIP_H
#define PLATFORM_HDBT_CHIP_H

#include "hdbt_chip_model.h"

#include <cstdint>
#include <string>
#include <vector>

class HdbtChip {
public:
    struct Settings {
        uint32_t id = 0x00050C21;
        int year = 2019, month = 6, day = 14;
        uint8_t replyByte = HDBT_CHIP_REPLY_OK;  // first byte of every reply
        uint8_t fallback = 0x00;     // second byte of the fallback-mode reply
        uint8_t remoteWrite = 0x01;  // second byte of the remote-write reply
        std::string failQuery;       // "F5:01", "F5:02", "F2:01" or "F9:02": that query fails
        std::vector<uint8_t> raw;    // what raw reads return (at most 256 bytes)
    };

    HdbtChip() : HdbtChip(Settings()) {}
    explicit HdbtChip(const Settings &settings);
    HdbtChip(const HdbtChip &) = delete;
    HdbtChip &operator=(const HdbtChip &) = delete;

    // One I2C write; returns the bytes sent or -EIO.
    int send(const uint8_t *buf, int len) { return hdbt_chip_send(&model_, buf, len); }
    // One I2C read; returns the bytes received (a raw read gives at most the raw bytes) or -EIO.
    int recv(uint8_t *buf, int len) { return hdbt_chip_recv(&model_, buf, len); }

    const std::vector<std::vector<uint8_t>> &rawWrites() const { return rawWrites_; }
    int queries() const { return model_.queries; }

private:
    hdbt_chip_model model_;
    std::vector<std::vector<uint8_t>> rawWrites_;
};

#endif
