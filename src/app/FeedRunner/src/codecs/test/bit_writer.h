// Builds bitstreams for the parser tests: fixed-width fields, Exp-Golomb codes, RBSP
// trailing bits, emulation prevention and Annex B start codes.
#ifndef CODECS_TEST_BIT_WRITER_H
#define CODECS_TEST_BIT_WRITER_H

#include <cstdint>
#include <vector>

class BitWriter {
public:
    BitWriter &u(uint64_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bit(static_cast<int>((value >> i) & 1));
        return *this;
    }
    BitWriter &ue(uint64_t value)
    {
        uint64_t v = value + 1;
        int len = 0;
        while ((v >> len) > 1)
            len++;
        u(0, len);
        return u(v, len + 1);
    }
    BitWriter &se(int64_t value)
    {
        return ue(value > 0 ? 2 * static_cast<uint64_t>(value) - 1 : 2 * static_cast<uint64_t>(-value));
    }
    // rbsp_stop_one_bit and alignment zeros.
    BitWriter &trailing()
    {
        bit(1);
        while (count % 8)
            bit(0);
        return *this;
    }
    // Pads with zero bits to a byte boundary.
    BitWriter &align()
    {
        while (count % 8)
            bit(0);
        return *this;
    }
    std::vector<uint8_t> bytes() const { return data; }
    int bits() const { return count; }

private:
    void bit(int b)
    {
        if (count % 8 == 0)
            data.push_back(0);
        if (b)
            data.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
        count++;
    }
    std::vector<uint8_t> data;
    int count = 0;
};

// Inserts 03 after every 00 00 that is followed by a byte of 0-3.
inline std::vector<uint8_t> escape(const std::vector<uint8_t> &rbsp)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// 00 00 00 01, the header byte, the escaped payload.
inline std::vector<uint8_t> nalUnit(int ref_idc, int type, const std::vector<uint8_t> &rbsp)
{
    std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>((ref_idc << 5) | type)};
    std::vector<uint8_t> body = escape(rbsp);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

#endif
