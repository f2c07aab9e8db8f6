// The query reports: projector state as the operator reads it.
#include "sdcp_reports.h"

#include "sdcp.h"
#include "sdcp_names.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Status items are read 32 bytes at a time; dest[3] is the first data byte.
enum { STATUS_READ_MAX = 32, STATUS_DATA = 3, PROPERTY_LENGTH_MAX = 32 };

// Appends formatted text to out, never past its end.
void put(char *out, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void put(char *out, size_t size, const char *format, ...)
{
    // Text is appended by measuring what out already holds, so the caller must hand over a
    // zero-terminated buffer, empty or not, before the first report writes to it.
    size_t used = strnlen(out, size);
    // Stops when there is no room beyond the terminator. This also covers size 0, where used is 0,
    // and a buffer with no terminator, where strnlen gives size itself. In both cases size - used
    // would leave vsnprintf nothing to write into.
    if (used + 1 >= size)
        return;
    va_list ap;
    va_start(ap, format);
    // vsnprintf cuts text that does not fit and still writes the terminator, so a later put finds
    // a full buffer and adds nothing.
    vsnprintf(out + used, size - used, format, ap);
    va_end(ap);
}

const char *yes_no(int set)
{
    return set ? "yes" : "no";
}

// For inputs where a clear bit means active: a set bit reads "off". The argument is a masked value
// such as f & 0x20, so it is tested against zero, not against 1.
const char *off_on(int bit_set)
{
    return bit_set ? "off" : "on";
}

// One report's reads of status items into one shared area, cleared once.
class StatusReader {
public:
    // Clearing makes the bytes a first, short reply does not carry read as zero.
    explicit StatusReader(int fd) : fd_(fd) { memset(dest_, 0, sizeof(dest_)); }
    // Reads item; d() then gives its data bytes. false on failure.
    bool read(uint8_t item) { return sdcp_data_get(fd_, &packet_, item, STATUS_READ_MAX, dest_) == 0; }
    // Points into the shared area, so the address stays the same over the reader's life while each
    // successful read replaces what it shows. Data of one item must be printed, or held in a
    // reader of its own, before the next item is read.
    const uint8_t *d() const { return dest_ + STATUS_DATA; }
    // The reply's length byte. sdcp_data_get copies from reply byte 17, so byte 19 lands at index
    // 2, just before the data.
    uint8_t length() const { return dest_[2]; }

private:
    int fd_;
    SdcpPacket packet_;
    // The three leading bytes share this area, which leaves room for 29 data bytes per item. The
    // highest one the reports use is d[15].
    uint8_t dest_[STATUS_READ_MAX];
};

// High byte first: 0x01 0x2C gives 1 * 256 + 44 = 300.
unsigned be16(const uint8_t *d)
{
    return static_cast<unsigned>(d[0] << 8 | d[1]);
}

// High byte first, read as signed: FF FF FF FF gives -1. The bytes are widened to unsigned before
// the shift, because a first byte of 0x80 or more shifted by 24 would not fit an int.
int be32(const uint8_t *d)
{
    return static_cast<int32_t>(static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
                                static_cast<uint32_t>(d[2]) << 8 | d[3]);
}

// Reads an adjustment item; -1 on failure, else the unsigned 16-bit value.
int adj(int fd, uint16_t item)
{
    // The value is at most 65535 as an int, so a negative result can only mean failure. Callers
    // test for that before they reinterpret the value as signed.
    SdcpPacket packet;
    return sdcp_adj_get(fd, &packet, item);
}

// Takes the low 16 bits as two's complement: 65534 (0xFFFE) becomes -2, while 5 stays 5.
int16_t as_signed(int v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// The name when there is one, else the fallback format with the value.
void put_name(char *out, size_t size, const char *name, const char *fallback, int value)
{
    // A name goes through "%s", so a percent sign in it would print as it stands. The fallback is
    // itself a format: it may hold one integer conversion or none, and in the latter case the
    // value is ignored.
    if (name)
        put(out, size, "%s", name);
    else
        put(out, size, fallback, value);
}

// An adjustment item shown as the decimal number shown() makes of its raw value.
int number_adjustment(int fd, uint16_t item, int (*shown)(int), char *out, size_t size)
{
    // Failure is tested on the raw value, before shown() runs, since signed_value may well return
    // a negative number for a good reading.
    int v = adj(fd, item);
    if (v < 0)
        return -1;
    put(out, size, "%d", shown(v));
    return 0;
}

int raw_value(int v)
{
    return v;
}

int signed_value(int v)
{
    return as_signed(v);
}

// For items counted from 0 on the wire and from 1 in the report: raw 0 shows as 1.
int one_based(int v)
{
    return v + 1;
}

// An adjustment item shown by a name table, or by a fallback format with the value.
int named_adjustment(int fd, uint16_t item, const ValueNames &names, const char *fallback, char *out,
                     size_t size)
{
    // The whole 16-bit value is looked up. Items whose name depends on a few bits need masking
    // first and therefore have their own functions, such as report_get_image_mapping_3D_mode.
    int v = adj(fd, item);
    if (v < 0)
        return -1;
    put_name(out, size, value_name(names, v), fallback, v);
    return 0;
}

// A status item shown by the name of its first data byte, or by a fallback.
int named_status(int fd, uint8_t item, const ValueNames &names, const char *fallback, char *out,
                 size_t size)
{
    StatusReader r(fd);
    if (!r.read(item))
        return -1;
    // Just the first data byte chooses the name; further bytes of the item are ignored.
    put_name(out, size, value_name(names, r.d()[0]), fallback, r.d()[0]);
    return 0;
}

int input_mode(int fd, uint16_t item, char *out, size_t size)
{
    int v = adj(fd, item);
    if (v < 0)
        return -1;
    // The low four bits choose the signal type and the next four the range. 0x12 gives "YPbPr
    // Full". An unknown part shows the whole value, not its four bits: 0x25 gives "Unknown:25
    // Unknown:25".
    switch (v & 0x0F) {
    case 0: put(out, size, "RGB "); break;
    case 2: put(out, size, "YPbPr "); break;
    default: put(out, size, "Unknown:%x ", v); break;
    }
    switch ((v >> 4) & 0x0F) {
    case 0: put(out, size, "Standard"); break;
    case 1: put(out, size, "Full"); break;
    default: put(out, size, "Unknown:%x", v); break;
    }
    return 0;
}

// This and the next three helpers return 0 or -1, so callers chain them with || and stop at the
// first nonzero result. The helpers of the version report return bool instead and are tested with
// !.
int lamp_alert_line(StatusReader &r, char *out, size_t size)
{
    if (!r.read(0x08))
        return -1;
    put(out, size, "Lamp alert: %s\n", yes_no(r.d()[0] != 0));
    return 0;
}

int lamp_age_line(StatusReader &r, char *out, size_t size)
{
    if (!r.read(0x13))
        return -1;
    put(out, size, "Lamp age: %d hours\n", be16(r.d()));
    return 0;
}

// Read as four bytes, unlike the two-byte lamp age, and signed, so a negative number of hours can
// be shown.
int maintenance_line(StatusReader &r, char *out, size_t size)
{
    if (!r.read(0x10))
        return -1;
    put(out, size, "Maintenance needed in: %d hours\n", be32(r.d()));
    return 0;
}

int lamp_serial_number_line(StatusReader &r, char *out, size_t size)
{
    if (!r.read(0x4B))
        return -1;
    const uint8_t *d = r.d();
    // Each byte prints as two hex digits with leading zeros, so 0x01 0x20 0x03 0x45 reads
    // 01200345.
    put(out, size, "Lamp serial number: %02x%02x%02x%02x\n", d[0], d[1], d[2], d[3]);
    return 0;
}

}  // namespace

int report_get_picture_mode(int fd, char *out, size_t size)
{
    return number_adjustment(fd, 0x02, one_based, out, size);
}

int report_get_input(int fd, char *out, size_t size)
{
    return named_adjustment(fd, 0x07, kInputNames, "Unknown Input", out, size);
}

// Shown as signed, so raw 65535 reads -1; report_get_lamp_direct shows its item unsigned.
int report_get_lamp_power_status(int fd, char *out, size_t size)
{
    return number_adjustment(fd, 0x62, signed_value, out, size);
}

int report_get_lamp_direct(int fd, char *out, size_t size)
{
    return number_adjustment(fd, 0x65, raw_value, out, size);
}

int report_get_3D_mode(int fd, char *out, size_t size)
{
    return named_adjustment(fd, 0x76, k3DModeNames, "Unknown 3D mode: %x", out, size);
}

int report_get_picture_muting_3D(int fd, char *out, size_t size)
{
    return named_adjustment(fd, 0xB8, kPictureMutingNames, "Unknown Picture Muting for 3D", out, size);
}

int report_get_input_a_mode(int fd, char *out, size_t size)
{
    return input_mode(fd, 0x32, out, size);
}

int report_get_input_b_mode(int fd, char *out, size_t size)
{
    return input_mode(fd, 0x33, out, size);
}

int report_get_input_c_mode(int fd, char *out, size_t size)
{
    return input_mode(fd, 0x34, out, size);
}

int report_get_test_pattern(int fd, char *out, size_t size)
{
    int v = adj(fd, 0x3D);
    if (v < 0)
        return -1;
    // Bit 7 separates the two families of patterns. When it is set, the low seven bits are the
    // code looked up among the advanced patterns; 0x83 looks up 3.
    if (v & 0x80) {
        put_name(out, size, pattern_display_name(v & 0x7F), "Unknown:%x", v);
        return 0;
    }
    // Three bits give an index from 0 to 7, so it stays within the eight colours. 0x25 takes
    // colour 2 here and fill 5 below.
    put(out, size, "%s ", kBasicColors[(v & 0x70) >> 4]);
    put_name(out, size, value_name(kFillNames, v & 0x0F), "Unknown:%x", v);
    return 0;
}

int report_get_3D_gamma_table(int fd, char *out, size_t size)
{
    return named_adjustment(fd, 0x50, kGammaTableNames, "Table Unknown: %x", out, size);
}

int report_get_master_V_shift(int fd, char *out, size_t size)
{
    return number_adjustment(fd, 0x58, signed_value, out, size);
}

int report_get_registration_adjustment(int fd, char *out, size_t size)
{
    // Six formats with one integer each, in the order of the items 0x5A to 0x5F: horizontal then
    // vertical for red, green and blue.
    static const char *const kLines[6] = {"Red H: %d ", "V: %d, ", "Green H: %d", "V: %d, ", "Blue H: %d", "V: %d"};
    int v = adj(fd, 0x59);
    if (v < 0)
        return -1;
    if (v == 0) {
        put(out, size, "Off");
        return 0;
    }
    // Just 0 and 1 are known states; with another value the six offsets are not read.
    if (v != 1) {
        put(out, size, "Unknown: %x", v);
        return 0;
    }
    put(out, size, "On ");
    for (uint16_t i = 0; i < 6; ++i) {
        int w = adj(fd, static_cast<uint16_t>(0x5A + i));
        // A failure here leaves "On " and the offsets read so far in out, as for other reports
        // made of several reads.
        if (w < 0)
            return -1;
        put(out, size, kLines[i], as_signed(w));
    }
    return 0;
}

int report_get_lamp_control_mode(int fd, char *out, size_t size)
{
    return named_adjustment(fd, 0x6F, kLampControlNames, "Unknown: %x", out, size);
}

int report_get_image_mapping_3D_mode(int fd, char *out, size_t size)
{
    int v = adj(fd, 0x77);
    if (v < 0)
        return -1;
    // The name depends on the low four bits, but the fallback shows the full value: 0x12 is looked
    // up as 2.
    put_name(out, size, value_name(kImageMappingNames, v & 0x0F), "Unknown: %x", v);
    return 0;
}

int report_get_power_status(int fd, char *out, size_t size)
{
    return named_status(fd, 0x02, kPowerStatusNames, "Unknown power status: %x", out, size);
}

int report_get_lamp_status(int fd, char *out, size_t size)
{
    return named_status(fd, 0x2B, kLampStatusNames, "Unknown Lamp Status", out, size);
}

int report_get_shutter_status(int fd, char *out, size_t size)
{
    return named_status(fd, 0x2F, kShutterNames, "Unknown Shutter Status", out, size);
}

int report_get_mediablock_active(int fd, char *out, size_t size)
{
    return named_status(fd, 0x3F, kMediaBlockNames, "Unknown MediaBlock State", out, size);
}

int report_get_control_mode(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    if (!r.read(0x05))
        return -1;
    // Any nonzero byte counts as service mode.
    put(out, size, "Control Mode: %s", r.d()[0] ? "service" : "user");
    return 0;
}

int report_get_lamp_z_axis_mode(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    if (!r.read(0x67))
        return -1;
    put(out, size, "Lamp Axis Adjust Mode: %s progress", r.d()[0] ? "in" : "not in");
    return 0;
}

int report_get_lamp_calibration_progress(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    if (!r.read(0x5E))
        return -1;
    // The first data byte is the current item, the second the percentage.
    put(out, size, "Calibration progress:\n\tItem: %d/7\n\tprogress:%d%%", r.d()[0], r.d()[1]);
    return 0;
}

int report_get_timers(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    // One reader serves the four reads in turn, and || stops at the first that fails, so no later
    // item is requested. Lines already written stay in out.
    if (lamp_age_line(r, out, size) || lamp_alert_line(r, out, size) || maintenance_line(r, out, size))
        return -1;
    if (!r.read(0x12))
        return -1;
    put(out, size, "Projector age: %d hours", be32(r.d()));
    return 0;
}

int report_get_lens_status(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    if (!r.read(0x2C))
        return -1;
    uint8_t f = r.d()[0];
    put(out, size, "Lens status:\n\tShutter: ");
    // The two low bits are read together, and a clear bit means its position is reached: 01 is
    // opened, 10 closed, 11 neither, 00 both at once. The remaining six bits follow the same rule
    // through off_on. For 0xF9 the shutter is opened and, bit 2 being clear, zoom S is on.
    switch (f & 0x03) {
    case 0x03: put(out, size, "Unknown (Not opened / closed)\n"); break;
    case 0x01: put(out, size, "Opened\n"); break;
    case 0x02: put(out, size, "Closed\n"); break;
    default: put(out, size, "Unknown (Opened and closed)\n"); break;
    }
    put(out, size, "\tZoom: S: %s, L: %s", off_on(f & 0x04), off_on(f & 0x08));
    put(out, size, "\tFocus: N: %s, F: %s", off_on(f & 0x10), off_on(f & 0x20));
    put(out, size, "\tLamp Axis: Z+: %s, Z-: %s", off_on(f & 0x40), off_on(f & 0x80));
    return 0;
}

int report_get_input_status(int fd, char *out, size_t size)
{
    // Three readers, because each printed line combines bytes of all three items; one shared
    // reader would keep just the last reply.
    StatusReader codes(fd), horizontal(fd), vertical(fd);
    if (!codes.read(0x09) || !horizontal.read(0x0A) || !vertical.read(0x0B))
        return -1;
    static const char *const kFormats[3] = {"Input A: %s, freq.H: %d, freq.V: %d\n",
                                            "Input B: %s, freq.H: %d, freq.V: %d\n",
                                            "Input C: %s, freq.H: %d, freq.V: %d"};
    for (int i = 0; i < 3; ++i) {
        const char *signal = value_name(kSignalNames, codes.d()[i]);
        // The signal code takes one byte per input, the frequencies two, hence the offset 2 * i.
        // The raw frequency is in units of 100: bytes 0x02 0xA3 are 675 and show as 67500.
        put(out, size, kFormats[i], signal ? signal : "unknown value", be16(horizontal.d() + 2 * i) * 100,
            be16(vertical.d() + 2 * i) * 100);
    }
    return 0;
}

namespace {

// The first lines of the version report, each also a report of its own.
bool model_name_line(StatusReader &r, char *out, size_t size)
{
    if (!r.read(0x33))
        return false;
    const uint8_t *d = r.d();
    // The model name is shown only when it ends within its field.
    bool terminated = false;
    // At least 4 is required so that the unsigned subtraction below cannot wrap and the field has
    // one byte or more. The field is the length less 3, at most 16 bytes: length 10 gives 7,
    // length 30 gives 16.
    if (r.length() >= 4) {
        size_t field = r.length() - 3u < 16 ? r.length() - 3u : 16;
        terminated = memchr(d, 0, field) != nullptr;
    }
    // Printing with "%s" is allowed only once a zero was found within the field. Otherwise a
    // substitute line appears, and the result is still success, since the read itself worked.
    if (terminated)
        put(out, size, "Model name: %s\n", reinterpret_cast<const char *>(d));
    else
        put(out, size, "Model name: Unkown\n");
    return true;
}

bool serial_number_line(StatusReader &r, char *out, size_t size)
{
    if (!r.read(0x34))
        return false;
    const uint8_t *d = r.d();
    put(out, size, "Serial number: %02x%02x%02x%02x\n", d[0], d[1], d[2], d[3]);
    return true;
}

bool rom_version_line(StatusReader &r, char *out, size_t size)
{
    if (!r.read(0x1D))
        return false;
    put(out, size, "Rom version: %02x.%02x\n", r.d()[0], r.d()[1]);
    return true;
}

}  // namespace

int report_get_version(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    // Taken before the first read, which is fine because it is an address inside r. The reads
    // below change what it shows, so each item's lines must be put out before the next read.
    const uint8_t *d = r.d();
    if (!model_name_line(r, out, size) || !serial_number_line(r, out, size) || !rom_version_line(r, out, size))
        return -1;
    if (!r.read(0x27))
        return -1;
    put(out, size, "FPGA 1 Versions:\n");
    // The four versions lie four bytes apart, at 0, 4, 8 and 12, with the first two bytes of each
    // shown.
    put(out, size, "\tMX:\n\t\tQDI_RD: %02x.%02x\n\t\tQDI_LD: %02x.%02x\n\t\tQDI_RU: %02x.%02x\n\t\tQDI_LU: %02x.%02x\n",
        d[0], d[1], d[4], d[5], d[8], d[9], d[12], d[13]);
    if (!r.read(0x28))
        return -1;
    put(out, size, "FPGA 2 Versions:\n");
    put(out, size, "\tLPD:\n\t\tTG: %02x.%02x\n\tMX:\n\t\tMTX: %02x.%02x\n", d[0], d[1], d[2], d[3]);
    if (!r.read(0x29))
        return -1;
    put(out, size, "FPGA 3 Versions:\n");
    // The pairs at 0, 2 and 4 belong to the three CSC entries; bytes 6 and 7 are not shown, and
    // the buffer entries start at 8.
    put(out, size,
        "\tIFA: CSC: %02x.%02x\n\tIFB: CSC: %02x.%02x\n\tIFC: CSC: %02x.%02x\n\tIFA: DVIBUFFER (input-A): "
        "%02x.%02x\n\tIFA: DVIBUFFER (input-B): %02x.%02x\n",
        d[0], d[1], d[2], d[3], d[4], d[5], d[8], d[9], d[10], d[11]);
    if (!r.read(0x2E))
        return -1;
    put(out, size, "FPGA 4 Versions:\n");
    // The printed order differs from the byte order: the HDSDIC pairs are at 0 and 2, the module
    // pairs at 8 and 10, and each line joins one of each.
    put(out, size, "\tHIFA: HDSDIC: %02x.%02x; HDSDI module: %02x.%02x\n\tHIFB: HDSDIC: %02x.%02x; HDSDI module: %02x.%02x\n",
        d[0], d[1], d[8], d[9], d[2], d[3], d[10], d[11]);
    if (!r.read(0x49))
        return -1;
    put(out, size, "FPGA 5 Versions:\n");
    put(out, size,
        "\tPR:\n\t\tTX1: %02x.%02x\n\t\tTX2: %02x.%02x\n\t\tTX3: %02x.%02x\n\t\tTX4: %02x.%02x\n\t\tTX5: "
        "%02x.%02x\n\t\tTX6: %02x.%02x\n\t\tRX1: %02x.%02x\n\t\tRX2: %02x.%02x\n",
        d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    if (!r.read(0x4A))
        return -1;
    put(out, size, "FPGA 6 Versions:\n");
    put(out, size,
        "\tLPD:\n\t\tRX1: %02x.%02x\n\t\tRX2: %02x.%02x\n\t\tRX3: %02x.%02x\n\t\tRX4: %02x.%02x\n\t\tRX5: "
        "%02x.%02x\n\t\tRX6: %02x.%02x\n\tPR:\n\t\tRX3: %02x.%02x\n\t\tRX4: %02x.%02x\n",
        d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    if (!r.read(0x46))
        return -1;
    put(out, size, "Lamp serial code: %02x%02x%02x%02x%02x%02x%02x%02x\n", d[0], d[1], d[2], d[3], d[4], d[5],
        d[6], d[7]);
    // Not negated, unlike the bool helpers at the top: zero is success here. The call reuses r, so
    // d shows the serial number afterwards.
    if (lamp_serial_number_line(r, out, size))
        return -1;
    if (!r.read(0x4C))
        return -1;
    put(out, size, "Lamp Wattage: %d Watts", be16(d));
    return 0;
}

int report_get_lamp_state(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    const uint8_t *d = r.d();
    if (!r.read(0x46))
        return -1;
    put(out, size, "Lamp serial code: %02x.%02x.%02x.%02x.%02x.%02x.%02x.%02x\n", d[0], d[1], d[2], d[3], d[4],
        d[5], d[6], d[7]);
    if (lamp_serial_number_line(r, out, size))
        return -1;
    if (!r.read(0x4C))
        return -1;
    put(out, size, "Lamp Wattage: %d Watts\n", be16(d));
    if (lamp_age_line(r, out, size) || lamp_alert_line(r, out, size))
        return -1;
    if (!r.read(0x2B))
        return -1;
    // Bits 0 and 4 of this item are shown separately: 0x11 gives "Lighting, Abnormaly".
    // report_get_lamp_status looks the same byte up whole.
    put(out, size, "Lamp currently: %s%s", (d[0] & 0x01) ? "Lighting, " : "Lights-out, ",
        (d[0] & 0x10) ? "Abnormaly\n" : "Normaly\n");
    if (!r.read(0x53))
        return -1;
    put(out, size, "Luminance : %d\n", be16(d));
    if (!r.read(0x5F))
        return -1;
    put(out, size, "Luminance saving: %sin progress\n", d[0] ? "" : "not ");
    if (!r.read(0x5C))
        return -1;
    // Three independent bits of one byte: bit 4 the abnormal flag, bit 1 the abort, bit 0 the
    // calibration itself. 0x03 gives "normal", "In progress", "Under normal operation".
    put(out, size, "Lamp calibration: %s\nLamp calibration abort operating status: ",
        (d[0] & 0x10) ? "abnormal" : "normal");
    put(out, size, "%s, Lamp calibration status: %s", (d[0] & 0x02) ? "In progress" : "No operation",
        (d[0] & 0x01) ? "Under normal operation" : "Operation end");
    return 0;
}

int report_get_errors(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    const uint8_t *d = r.d();
    if (!r.read(0x20))
        return -1;
    put(out, size, "Air filter alert:\n");
    // When either filter has an alert both are listed, so the other shows as "Clean"; with
    // neither, one line replaces the two.
    if (d[0] & 0x03)
        put(out, size, "\tOptical: %s\n\tConverter: %s\n", (d[0] & 0x01) ? "Alert" : "Clean",
            (d[0] & 0x02) ? "Alert" : "Clean");
    else
        put(out, size, "\tNo alert\n");
    if (maintenance_line(r, out, size) || lamp_alert_line(r, out, size))
        return -1;
    if (!r.read(0x3C))
        return -1;
    // The numbers are the masked bits themselves, so a set flag shows as 8, 2, 4 or 1 in this
    // order and a clear one as 0.
    put(out, size, "Have error messages: Info: %d, Warn: %d, Fail: %d, Alert: %d", d[0] & 0x08, d[0] & 0x02,
        d[0] & 0x04, d[0] & 0x01);
    return 0;
}

int report_get_detailed_errors(int fd, char *out, size_t size)
{
    uint8_t b[ERROR_STATUS_BYTES];
    // sdcp_error_status copies just the bytes that arrived. The zeros left after a short reply
    // read as no error.
    memset(b, 0, sizeof(b));
    SdcpPacket packet;
    if (sdcp_error_status(fd, &packet, sizeof(b), b) != 0)
        return -1;
    // Prints the named bits that are set, from bit 0 up, and skips those without a name. Both ends
    // are inclusive, and last must stay below ERROR_NAMED_BYTES because it indexes the name table.
    auto lines = [&](size_t first, size_t last) {
        for (size_t i = first; i <= last; ++i)
            for (int bit = 0; bit < 8; ++bit)
                if ((b[i] >> bit & 1) && kErrorBitNames[i][bit])
                    put(out, size, "\t%s\n", kErrorBitNames[i][bit]);
    };
    // Tests whole bytes, so a set bit without a name also counts: a group's header can then stand
    // with no line under it.
    auto any = [&](size_t first, size_t last) {
        for (size_t i = first; i <= last; ++i)
            if (b[i])
                return true;
        return false;
    };
    put(out, size, "Errors detected:\n");
    // Byte 0 comes first and has no header of its own.
    lines(0, 0);
    for (const auto &group : kErrorGroups) {
        if (any(group.first, group.last))
            put(out, size, "%s", group.header);
        lines(group.first, group.last);
        if (group.first == 1)
            lines(6, 6);  // follows the Alert group, with or without its header
    }
    return 0;
}

int report_function_properties(int fd, unsigned function, char *out, size_t size)
{
    SdcpPacket packet;
    uint8_t dest[PROPERTY_LENGTH_MAX];
    for (unsigned property = 0; property < 4; ++property) {
        // Cleared for each property, so a short reply does not show bytes of the property before
        // it.
        memset(dest, 0, sizeof(dest));
        if (sdcp_prop_get(fd, &packet, function, property, dest, sizeof(dest)) != 0)
            return -1;
        if (dest[2] > PROPERTY_LENGTH_MAX)
            return -1;
        const uint8_t *p = dest + 3;
        const char *name;
        // sdcp_prop_get accepts a reply only if its first byte is the property asked for, so this
        // follows the loop: name, date, 3D mode, anamorphic mode.
        switch (dest[0]) {
        case 0:
            // The text ends inside dest because sdcp_prop_get writes a zero after the bytes it
            // copies. With 32 bytes, three of them leading, up to 28 characters fit.
            put(out, size, "name: %s\n", reinterpret_cast<const char *>(p));
            break;
        case 1:
            // The bytes are printed as hex digits, so 0x59 reads 59. The first two bytes are
            // joined and go last in the date part, after the fourth and the third.
            put(out, size, "date: %02x/%02x/%02x%02x, %02x:%02x:%02x\n", p[3], p[2], p[0], p[1], p[4], p[5], p[6]);
            break;
        case 2:
            name = value_name(kFunction3DModeNames, p[0]);
            put(out, size, "3D mode: %s\n", name ? name : "Unknown");
            break;
        case 3:
            name = value_name(kAnamorphicNames, p[0]);
            put(out, size, "Anamorphic mode: %s\n", name ? name : "unknown");
            break;
        default:
            put(out, size, "Unknown item: %x\n", dest[0]);
            break;
        }
    }
    return 0;
}

int report_get_functions_name(int fd, char *out, size_t size)
{
    SdcpPacket packet;
    uint8_t dest[64];
    for (unsigned function = 1; function <= 20; ++function) {
        memset(dest, 0, sizeof(dest));
        // The result is not needed: on failure sdcp_prop_get leaves dest as it was, and the
        // cleared dest[3] selects the numbered line. A name that is empty takes the same path.
        sdcp_prop_get(fd, &packet, function, 0, dest, sizeof(dest));
        if (dest[3] != 0)
            put(out, size, "%s\n", reinterpret_cast<const char *>(dest + 3));
        else
            put(out, size, "Function %02u\n", function);
    }
    return 0;
}

// ---- single-item reports beside the command set ----

int report_model_name(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    return model_name_line(r, out, size) ? 0 : -1;
}

int report_serial_number(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    return serial_number_line(r, out, size) ? 0 : -1;
}

int report_rom_version(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    return rom_version_line(r, out, size) ? 0 : -1;
}

// One item carries both ages, two bytes each, at data offsets 0 and 2.
int report_filter_ages(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    if (!r.read(0x1B))
        return -1;
    put(out, size, "Filter1 age: %d hours\nFilter2 age: %d hours\n", be16(r.d()), be16(r.d() + 2));
    return 0;
}

int report_adjustment_ef(int fd, char *out, size_t size)
{
    return number_adjustment(fd, 0xEF, raw_value, out, size);
}

// Writes the item that report_get_master_V_shift shows as signed, so a negative shift is passed as
// its 16-bit pattern: -2 as 0xFFFE.
int set_master_V_shift(int fd, uint16_t value)
{
    SdcpPacket packet;
    return sdcp_adj_set(fd, &packet, 0x58, value);
}

int set_adjustment_ef(int fd, uint16_t value)
{
    SdcpPacket packet;
    return sdcp_adj_set(fd, &packet, 0xEF, value);
}

int report_lamp_summary(int fd, char *out, size_t size)
{
    StatusReader r(fd);
    if (lamp_age_line(r, out, size) || lamp_alert_line(r, out, size))
        return -1;
    if (!r.read(0x53))
        return -1;
    put(out, size, "Luminance: %d\n", be16(r.d()));
    return 0;
}
