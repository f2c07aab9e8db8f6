// The query reports against projector-sim: item bytes in the projector's state, text out.
#include "sdcp_reports.h"
#include "sdcp_test_support.h"

#include <cstring>
#include <functional>

using namespace sdcp_testing;

namespace {

// One table row: `state` is the text handed to the simulator before the report runs, and `text` is
// the complete output expected back, or "FAILED: " plus the error text.
struct Case {
    std::string state;
    std::string text;
};

// Gives the tests one way to run a report. `table` walks the rows and calls `render`, which loads
// the state, runs the report over `fd_` and folds success and failure into one string, so both
// outcomes can sit in the same table.
class SdcpReports : public SdcpPeer {
protected:
    // The peer starts without any items of interest; each check loads its own through `setState`,
    // so no test relies on what another one left behind.
    void SetUp() override { start(""); }

    // Any nonzero result counts as failure, and whatever the report had written to the buffer by
    // then is dropped in favour of `error_text()`. The error text has to be read right after the
    // call, before another request can change it.
    std::string render(const std::function<int(int, char *, size_t)> &report, const std::string &state)
    {
        sim_->setState(state);
        char out[2048];
        // Makes the buffer a valid empty string, so a report that returns 0 without writing
        // compares as "" instead of reading uninitialised bytes.
        out[0] = '\0';
        int result = report(fd_, out, sizeof(out));
        return result == 0 ? std::string(out) : "FAILED: " + std::string(error_text());
    }

    // Uses EXPECT rather than ASSERT, so one wrong row doesn't hide the rest, and prints the state
    // to identify the row. Comparison is exact: spacing, spelling and a trailing newline all
    // count.
    void table(sdcp_report_fn report, const std::vector<Case> &cases)
    {
        for (const auto &c : cases)
            EXPECT_EQ(render(report, c.state), c.text) << c.state;
    }
};

TEST_F(SdcpReports, AdjustmentItems)
{
    // The stored picture mode counts from zero and the text from one, so 0 prints "1" and 19
    // prints "20".
    table(report_get_picture_mode, {{"adj 02 0", "1"}, {"adj 02 19", "20"}});
    table(report_get_input, {{"adj 07 0", "Input-A (DVI-D)"},
                             {"adj 07 1", "Input-B (Option)"},
                             {"adj 07 2", "Input-C (MB)"},
                             {"adj 07 3", "Unknown Input"}});
    // Adjustment values are 16 bits wide and this report reads them as signed: 0xffce is 65486,
    // and 65486 - 65536 = -50.
    table(report_get_lamp_power_status, {{"adj 62 0xffce", "-50"}, {"adj 62 50", "50"}});
    table(report_get_lamp_direct, {{"adj 65 75", "75"}});
    // The known values are not contiguous: 5 lies between named modes and still has to come out as
    // unknown. Unknown values print in hex without a prefix, which only 0x1a can show, since 5
    // looks the same in both bases.
    table(report_get_3D_mode, {{"adj 76 0", "Off"},
                               {"adj 76 1", "Single 1 (MB)"},
                               {"adj 76 2", "Single 2 (L-A/R-A)"},
                               {"adj 76 3", "Single 3 (L-B/R-B)"},
                               {"adj 76 4", "Single 4 (L-A/R-B)"},
                               {"adj 76 5", "Unknown 3D mode: 5"},
                               {"adj 76 6", "Dual (L)"},
                               {"adj 76 7", "Dual (R)"},
                               {"adj 76 8", "Dual (A)"},
                               {"adj 76 9", "Dual (B)"},
                               {"adj 76 0x1a", "Unknown 3D mode: 1a"}});
    table(report_get_picture_muting_3D, {{"adj b8 0", "Off"},
                                         {"adj b8 1", "R ON"},
                                         {"adj b8 2", "L ON"},
                                         {"adj b8 3", "LR ON"},
                                         {"adj b8 4", "Unknown Picture Muting for 3D"}});
    // One byte carries two choices: the low digit picks the colour format (0 RGB, 2 YPbPr) and the
    // high digit the range (0 Standard, 1 Full), so 0x12 is "YPbPr Full". In 0x21 neither digit is
    // known, and each half prints the whole byte rather than its own digit.
    table(report_get_input_a_mode, {{"adj 32 0x12", "YPbPr Full"},
                                    {"adj 32 0x00", "RGB Standard"},
                                    {"adj 32 0x21", "Unknown:21 Unknown:21"}});
    table(report_get_input_b_mode, {{"adj 33 0x10", "RGB Full"}});
    table(report_get_input_c_mode, {{"adj 34 0x02", "YPbPr Standard"}});
    // Table numbers are shifted by one for display, but an unknown value prints as stored: 1
    // becomes "Table 2", while 5 stays 5.
    table(report_get_3D_gamma_table, {{"adj 50 0", "Table 1"}, {"adj 50 1", "Table 2"}, {"adj 50 5", "Table Unknown: 5"}});
    // Both ends are tried because the sign matters: 0xfe01 is 65025, and 65025 - 65536 = -511.
    table(report_get_master_V_shift, {{"adj 58 0xfe01", "-511"}, {"adj 58 511", "511"}});
    table(report_get_lamp_control_mode, {{"adj 6f 0", "Lamp power"}, {"adj 6f 1", "Luminance"}, {"adj 6f 2", "Unknown: 2"}});
    // The whole 16-bit value is matched, not just its low byte: the last named mode is 0x0107, and
    // 0x0108 prints as "108" with its high byte included.
    table(report_get_image_mapping_3D_mode, {{"adj 77 0", "Scope full height DC"},
                                             {"adj 77 1", "Flat full height DC"},
                                             {"adj 77 2", "Scope limited height DC"},
                                             {"adj 77 3", "Flat full width DC"},
                                             {"adj 77 4", "Scope full height HD"},
                                             {"adj 77 5", "Flat full height HD"},
                                             {"adj 77 6", "Scope limited height HD"},
                                             {"adj 77 0x0107", "Flat full width HD"},
                                             {"adj 77 0x0108", "Unknown: 108"}});
}

TEST_F(SdcpReports, TestPatternAndRegistration)
{
    // Below 0x80 the high digit names the colour and the low digit the pattern, so 0x43 is Red
    // with "100% flat", and 0x7A keeps its colour although the pattern is unknown. The rows from
    // 0x80 up are matched as whole bytes, so 0x91 is unknown altogether even though 0x96 has a
    // name.
    table(report_get_test_pattern, {{"adj 3d 0x00", "Black off"},
                                    {"adj 3d 0x43", "Red 100% flat"},
                                    {"adj 3d 0x19", "Blue Checker (Inverted)"},
                                    {"adj 3d 0x7A", "White Unknown:7a"},
                                    {"adj 3d 0xC3", "Contrast Adjust 3D"},
                                    {"adj 3d 0x96", "Gray-2 Full"},
                                    {"adj 3d 0x80", "White Full"},
                                    {"adj 3d 0x91", "Unknown:91"}});
    // Six items in the order red H, red V, green H, green V, blue H, blue V. Each has a different
    // magnitude and the V values are negative (0xfffe is -2), so swapped items or a lost sign
    // would show.
    const std::string shifts = "adj 5a 1\nadj 5b 0xfffe\nadj 5c 3\nadj 5d 0xfffc\nadj 5e 5\nadj 5f 0xfffa\n";
    // The shifts are needed only when item 59 is 1: the rows for 0 and 2 supply none and still
    // succeed. With 1, a single shift is not enough; the first one that can't be read fails the
    // whole report, and the "On" text is not returned.
    table(report_get_registration_adjustment,
          {{"adj 59 0", "Off"},
           {"adj 59 1\n" + shifts, "On Red H: 1 V: -2, Green H: 3V: -4, Blue H: 5V: -6"},
           {"adj 59 2", "Unknown: 2"},
           {"adj 59 1\nadj 5a 1\n", "FAILED: Adjustement Item Error"}});
}

TEST_F(SdcpReports, SingleStatusItems)
{
    // Status items are written as raw hex bytes, unlike the adjustment values above, which may be
    // decimal. The named states skip from 05 to 09, and an unknown one prints without a leading
    // zero, so 0a gives "a".
    table(report_get_power_status, {{"status 02 00", "Standby (waiting status, communication is possible)"},
                                    {"status 02 01", "Start Up (power-up status)"},
                                    {"status 02 02", "Start Up Lamp (lighting status)"},
                                    {"status 02 03", "Power On (In Operation)"},
                                    {"status 02 04", "Cooling 1 (lights-out/Cooling down/Relighting-up is prohibited)"},
                                    {"status 02 05", "Cooling 2 (lights-out/Panel current-flowing state)"},
                                    {"status 02 09", "Lamp off"},
                                    {"status 02 0a", "Unknown power status: a"}});
    // The high digit tells normal from abnormal and the low digit lights-out from lighting. Only 0
    // and 1 have a meaning in the low digit, so 02 makes the whole status unknown.
    table(report_get_lamp_status, {{"status 2b 00", "Lamp A Normal, Lights-out"},
                                   {"status 2b 01", "Lamp A Normal, Lighting"},
                                   {"status 2b 10", "Lamp A Abnormal, Lights-out"},
                                   {"status 2b 11", "Lamp A Abnormal, Lighting"},
                                   {"status 2b 02", "Unknown Lamp Status"}});
    table(report_get_shutter_status, {{"status 2f 00", "Closed"}, {"status 2f 01", "Open"}, {"status 2f 02", "Unknown Shutter Status"}});
    table(report_get_mediablock_active,
          {{"status 3f 00", "Not Active State"}, {"status 3f 01", "Active State"}, {"status 3f 05", "Unknown MediaBlock State"}});
    table(report_get_control_mode, {{"status 05 00", "Control Mode: user"}, {"status 05 02", "Control Mode: service"}});
    table(report_get_lamp_z_axis_mode,
          {{"status 67 01", "Lamp Axis Adjust Mode: in progress"}, {"status 67 00", "Lamp Axis Adjust Mode: not in progress"}});
    // Two separate bytes: 03 is the item number out of 7, and 0x32 is 50, the percentage.
    table(report_get_lamp_calibration_progress, {{"status 5e 0332", "Calibration progress:\n\tItem: 3/7\n\tprogress:50%"}});
    // A cleared bit means active, so 00 turns everything on. The lowest two bits are the shutter:
    // 01 is opened, 10 closed, 11 neither and 00 both, the last two being reported as unknown. 03
    // and 00 differ only in that pair, so only the shutter line changes between them. a5 and 5a
    // are complements and therefore flip every on/off.
    table(report_get_lens_status,
          {{"status 2c a5", "Lens status:\n\tShutter: Opened\n\tZoom: S: off, L: on\tFocus: N: on, F: off\tLamp Axis: Z+: on, Z-: off"},
           {"status 2c 5a", "Lens status:\n\tShutter: Closed\n\tZoom: S: on, L: off\tFocus: N: off, F: on\tLamp Axis: Z+: off, Z-: on"},
           {"status 2c 03", "Lens status:\n\tShutter: Unknown (Not opened / closed)\n\tZoom: S: on, L: on\tFocus: N: on, F: on\tLamp Axis: Z+: on, Z-: on"},
           {"status 2c 00", "Lens status:\n\tShutter: Unknown (Opened and closed)\n\tZoom: S: on, L: on\tFocus: N: on, F: on\tLamp Axis: Z+: on, Z-: on"}});
    // An item absent from the state must surface as a failed report carrying the reply's error
    // text, not as an unknown value.
    EXPECT_EQ(render(report_get_power_status, ""), "FAILED: Item error: Invalid Item\nmessage length: 2");
}

TEST_F(SdcpReports, ReportsOfSeveralItems)
{
    // Each width is checked: 0x0102 is 258 hours and 0x00010000 is 65536. The maintenance counter
    // is signed 32-bit, so fffffffe is -2, meaning overdue. In the second row two of the four
    // items are present, yet no partial text comes back.
    table(report_get_timers, {{"status 13 0102\nstatus 08 01\nstatus 10 fffffffe\nstatus 12 00010000",
                               "Lamp age: 258 hours\nLamp alert: yes\nMaintenance needed in: -2 hours\nProjector age: 65536 hours"},
                              {"status 13 0102\nstatus 08 00\n", "FAILED: Item error: Invalid Item\nmessage length: 2"}});
    // Item 09 holds one format byte per input, and items 0a and 0b hold one 16-bit value per
    // input, in units of 100: 0x00f0 is 240 and prints as 24000, 0x0018 is 24 and prints as 2400.
    // The frequencies are printed even when the format is unknown or there is no input.
    table(report_get_input_status,
          {{"status 09 0e0f1c\nstatus 0a 00f000010002\nstatus 0b 00180019001a",
            "Input A: RGB 1024x768, freq.H: 24000, freq.V: 2400\nInput B: unknown value, freq.H: 100, freq.V: 2500\n"
            "Input C: NO INPUT, freq.H: 200, freq.V: 2600"},
           {"status 09 252324\nstatus 0a 000000000000\nstatus 0b 000000000000",
            "Input A: RGB 1400x1050, freq.H: 0, freq.V: 0\nInput B: RGB 1280x720 HD, freq.H: 0, freq.V: 0\n"
            "Input C: YPbPr 1280x720 HD, freq.H: 0, freq.V: 0"}});
    // The items whose text is the same in both rows below: 0x0fa0 is 4000 watts and 0x0064 is 100
    // hours.
    const std::string lamp_items = "status 46 0123456789abcdef\nstatus 4b deadbeef\nstatus 4c 0fa0\nstatus 13 0064\n";
    // The two rows give the remaining items opposite values, so both wordings of each line are
    // covered. This report puts dots between the bytes of the serial code, whereas the version
    // report prints the same item without them.
    table(report_get_lamp_state,
          {{lamp_items + "status 08 00\nstatus 2b 11\nstatus 53 0100\nstatus 5f 00\nstatus 5c 13",
            "Lamp serial code: 01.23.45.67.89.ab.cd.ef\nLamp serial number: deadbeef\nLamp Wattage: 4000 Watts\n"
            "Lamp age: 100 hours\nLamp alert: no\nLamp currently: Lighting, Abnormaly\nLuminance : 256\n"
            "Luminance saving: not in progress\nLamp calibration: abnormal\nLamp calibration abort operating status: "
            "In progress, Lamp calibration status: Under normal operation"},
           {lamp_items + "status 08 01\nstatus 2b 00\nstatus 53 0000\nstatus 5f 01\nstatus 5c 00",
            "Lamp serial code: 01.23.45.67.89.ab.cd.ef\nLamp serial number: deadbeef\nLamp Wattage: 4000 Watts\n"
            "Lamp age: 100 hours\nLamp alert: yes\nLamp currently: Lights-out, Normaly\nLuminance : 0\n"
            "Luminance saving: in progress\nLamp calibration: normal\nLamp calibration abort operating status: "
            "No operation, Lamp calibration status: Operation end"}});
    // The message figures are the masked bits themselves, not counts: 0f splits into Info 8, Warn
    // 2, Fail 4 and Alert 1, and 0a leaves 8 and 2. For the air filters, 01 flags the optical one,
    // 02 the converter, and 04 prints "No alert".
    table(report_get_errors, {{"status 20 01\nstatus 10 00000010\nstatus 08 01\nstatus 3c 0f",
                               "Air filter alert:\n\tOptical: Alert\n\tConverter: Clean\nMaintenance needed in: 16 hours\n"
                               "Lamp alert: yes\nHave error messages: Info: 8, Warn: 2, Fail: 4, Alert: 1"},
                              {"status 20 04\nstatus 10 00000000\nstatus 08 00\nstatus 3c 00",
                               "Air filter alert:\n\tNo alert\nMaintenance needed in: 0 hours\nLamp alert: no\n"
                               "Have error messages: Info: 0, Warn: 0, Fail: 0, Alert: 0"},
                              {"status 20 02\nstatus 10 00000000\nstatus 08 00\nstatus 3c 0a",
                               "Air filter alert:\n\tOptical: Clean\n\tConverter: Alert\nMaintenance needed in: 0 hours\n"
                               "Lamp alert: no\nHave error messages: Info: 8, Warn: 2, Fail: 0, Alert: 0"}});
}

TEST_F(SdcpReports, Versions)
{
    // Everything the version report reads apart from the model name. Within each FPGA item the
    // bytes count upwards and no two items share a range, so a version taken from a wrong offset
    // or item shows up at once in the text.
    const std::string rest =
        "status 34 12345678\nstatus 1d 0102\n"
        "status 27 101112131415161718191a1b1c1d\n"
        "status 28 20212223\n"
        "status 29 303132333435363738393a3b\n"
        "status 2e 404142434445464748494a4b\n"
        "status 49 505152535455565758595a5b5c5d5e5f\n"
        "status 4a 606162636465666768696a6b6c6d6e6f\n"
        "status 46 0123456789abcdef\nstatus 4b cafe0001\nstatus 4c 07d0\n";
    // Some byte pairs are deliberately absent because the report skips them: item 27 prints 10.11
    // and then 14.15, leaving out 12.13. There is no newline after the wattage, the last line.
    const std::string body =
        "Serial number: 12345678\nRom version: 01.02\n"
        "FPGA 1 Versions:\n\tMX:\n\t\tQDI_RD: 10.11\n\t\tQDI_LD: 14.15\n\t\tQDI_RU: 18.19\n\t\tQDI_LU: 1c.1d\n"
        "FPGA 2 Versions:\n\tLPD:\n\t\tTG: 20.21\n\tMX:\n\t\tMTX: 22.23\n"
        "FPGA 3 Versions:\n\tIFA: CSC: 30.31\n\tIFB: CSC: 32.33\n\tIFC: CSC: 34.35\n"
        "\tIFA: DVIBUFFER (input-A): 38.39\n\tIFA: DVIBUFFER (input-B): 3a.3b\n"
        "FPGA 4 Versions:\n\tHIFA: HDSDIC: 40.41; HDSDI module: 48.49\n\tHIFB: HDSDIC: 42.43; HDSDI module: 4a.4b\n"
        "FPGA 5 Versions:\n\tPR:\n\t\tTX1: 50.51\n\t\tTX2: 52.53\n\t\tTX3: 54.55\n\t\tTX4: 56.57\n\t\tTX5: 58.59\n"
        "\t\tTX6: 5a.5b\n\t\tRX1: 5c.5d\n\t\tRX2: 5e.5f\n"
        "FPGA 6 Versions:\n\tLPD:\n\t\tRX1: 60.61\n\t\tRX2: 62.63\n\t\tRX3: 64.65\n\t\tRX4: 66.67\n\t\tRX5: 68.69\n"
        "\t\tRX6: 6a.6b\n\tPR:\n\t\tRX3: 6c.6d\n\t\tRX4: 6e.6f\n"
        "Lamp serial code: 0123456789abcdef\nLamp serial number: cafe0001\nLamp Wattage: 2000 Watts";
    // The model name shows only when it ends within min(16, L - 3) bytes, L its length byte.
    table(report_get_version,
          {{"status 33 4d5831303000000000\n" + rest, "Model name: MX100\n" + body},
           {"status 33 4d58313030000000\n" + rest, "Model name: Unkown\n" + body},
           {"status 33 000000\n" + rest, "Model name: Unkown\n" + body},
           {"status 33 41414141414141414141414141414141414141410000\n" + rest, "Model name: Unkown\n" + body}});

    sim_->setState("status 33 4d5831303000000000\n" + rest);
    // A buffer that is too small is not an error: the report still returns 0 and the text is cut
    // to 39 characters plus the terminator.
    char small[40] = "";
    EXPECT_EQ(report_get_version(fd_, small, sizeof(small)), 0);
    EXPECT_EQ(std::string(small), ("Model name: MX100\n" + body).substr(0, 39));
}

TEST_F(SdcpReports, SingleItemReportsBesideTheCommandSet)
{
    // Unlike the larger reports, these end their last line with a newline, so their outputs can be
    // joined directly.
    table(report_model_name, {{"status 33 4d5831303000000000", "Model name: MX100\n"}, {"status 33 000000", "Model name: Unkown\n"}});
    table(report_serial_number, {{"status 34 cafe0001", "Serial number: cafe0001\n"}});
    table(report_rom_version, {{"status 1d 0102", "Rom version: 01.02\n"}});
    // One item carries both ages as 16-bit values: 0x0064 is 100 and 0x0032 is 50.
    table(report_filter_ages, {{"status 1b 00640032", "Filter1 age: 100 hours\nFilter2 age: 50 hours\n"}});
    table(report_lamp_summary, {{"status 13 0102\nstatus 08 00\nstatus 53 01f4",
                                 "Lamp age: 258 hours\nLamp alert: no\nLuminance: 500\n"}});
    table(report_adjustment_ef, {{"adj ef 12", "12"}});
    // Both items start with values other than those written below, so the later reads can only
    // match if the setters really changed the simulator's state.
    sim_->setState("adj ef 12\nadj 58 0");
    EXPECT_EQ(set_adjustment_ef(fd_, 34), 0);
    // The setter takes the raw 16-bit pattern, so a negative shift is passed as its two's
    // complement: 0xFFFE reads back as -2.
    EXPECT_EQ(set_master_V_shift(fd_, 0xFFFE), 0);
    char out[64] = "";
    EXPECT_EQ(report_adjustment_ef(fd_, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "34");
    // Clears the "34" from the previous report, so old text can't be mistaken for new output.
    out[0] = '\0';
    EXPECT_EQ(report_get_master_V_shift(fd_, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "-2");
}

TEST_F(SdcpReports, DetailedErrors)
{
    // Builds an `errors` state line from (byte index, value) pairs, leaving unnamed bytes at zero,
    // so a case lists only the bytes it cares about. Indexes must stay within 0 to 31, as nothing
    // checks them; a repeated index keeps the last value.
    auto errors = [](std::vector<std::pair<int, int>> set) {
        uint8_t b[32] = {};
        for (auto s : set)
            b[s.first] = static_cast<uint8_t>(s.second);
        std::string line = "errors ";
        // Room for two hex digits and the terminator; the %02x keeps leading zeros, so 32 bytes
        // always give 64 digits.
        char two[3];
        for (uint8_t x : b) {
            snprintf(two, sizeof(two), "%02x", x);
            line += two;
        }
        return line;
    };
    // A one-byte reply is accepted like a full one of zeros. Setting whole bytes to 0xff shows
    // which bits have names: bytes 10 to 12 give 24 lines for 24 bits, bytes 2 to 4 only 22, and
    // bytes 7, 8, 14, 22, 26 and 31 none. Bits without a name add no line. Lines follow a fixed
    // order, grouped under their headings.
    table(report_get_detailed_errors,
          {{errors({}), "Errors detected:\n"},
           {"errors 00", "Errors detected:\n"},
           {errors({{21, 0x01}}), "Errors detected:\nFailure:\n\tCalibration Error\n"},
           {errors({{6, 0x01}}), "Errors detected:\n\tFILTER DUCT\n"},
           {errors({{7, 0xff}, {8, 0xff}, {14, 0xff}, {22, 0xff}, {26, 0xff}, {31, 0xff}}), "Errors detected:\n"},
           {errors({{0, 0x7f}, {1, 0x81}, {5, 0x80}, {6, 0x03}, {9, 0x01}, {13, 0x02}, {17, 0x10}, {25, 0x21}}),
            "Errors detected:\n\tLow Battery\n\tLamp Alert\n\tLamp A Warning\n\tOptical Air Filter Warning\n"
            "\tP/S Air Filter Warning\nAlert:\n\tPWR PROT IFA\n\tPWR PROT DST\n\tFILTER DUCT\n"
            "Warning:\n\tFAN1 Power\nFailure:\nInfo:\n\tDowser Close\n"},
           {errors({{2, 0xff}, {3, 0xff}, {4, 0xff}}),
            "Errors detected:\nAlert:\n\tPWR PROT PR1\n\tPWR PROT PR2\n\tPWR PROT SY\n\tBRD DET CN\n\tBRD DET MX\n"
            "\tBRD DET LPD\n\tBRD DET CT\n\tBRD DET DST\n\tBRD DET PR1\n\tBRD DET PR2\n\tPanel_R Temp\n\tPanel_G Temp\n"
            "\tPanel_B Temp\n\tDET Rear Cover\n\tLamp Temp\n\tFAN1 Lamp\n\tFAN2 Lamp\n\tFAN3 Lamp\n\tFAN4 Lamp\n"
            "\tFAN5 Lamp\n\tFAN6 Lamp\n\tBallast Temp\n"},
           {errors({{10, 0xff}, {11, 0xff}, {12, 0xff}}),
            "Errors detected:\nWarning:\n\tFAN1 PBS_R\n\tFAN2 PBS_G\n\tFAN3 PBS_B\n\tFAN1 Peltier_R\n\tFAN2 Peltier_G\n"
            "\tFAN3 Peltier_B\n\tFAN1 Opt Unit\n\tFAN2 Opt Unit\n\tFAN1 Mirror\n\tFAN1 PSCon\n\tFilter Door\n"
            "\tPeltier_R Device Error\n\tPeltier_G Device Error\n\tPeltier_B Device Error\n\tDET Peltier_R\n"
            "\tDET Peltier_G\n\tDET Peltier_B\n\tDowser Error\n\tBallast Com Error\n\tBallast Range Error\n\tExhaust\n"
            "\tFilter Duct\n\tFAN PS2\n\tFAN PS1\n"},
           {errors({{5, 0x7f}, {17, 0xff}, {18, 0xff}}),
            "Errors detected:\nAlert:\n\tFAN Ballast\n\tBallast Com Timeout\n\tBallast Lamp Status\n"
            "\tBallast Com Illegal\n\tDET Lamp House\n\tPWR PROT CN\n\tChimney Temp\nFailure:\n\t1st Floor Temp\n"
            "\tChimney Temp\n\tMid Floor Temp\n\tAir Intake Temp\n\tOpt Unit Temp\n\tPeltier_R Device Error\n"
            "\tPeltier_G Device Error\n\tPeltier_B Device Error\n\tPanel_R Temp\n\tPanel_G Temp\n\tPanel_B Temp\n"
            "\tLamp Temp\n\tBallast Temp\n\tLens Zoom Error\n"},
           {errors({{19, 0xff}, {20, 0xff}, {21, 0xff}, {25, 0xff}}),
            "Errors detected:\nFailure:\n\tLens Focus Error\n\tLens Zoom\n\tLens Focus\n\tLamp Z-Axis Error\n"
            "\tLamp Z-Axis\n\tInterrupt Luminance Measure\n\tIllegal Luminance\n\tCalibration Error\n\tFPGA Conf\n"
            "\tIIC Access\n\tLVDS Error\n\tPLL Error\n\tParity Error\n\tBallast Error\n\tLum Adj Upper Limit\n"
            "\tLum Adj Lower Limit\n\tCalibration Error\n\tZ-Axis Adjust Upper Limit\n\tZ-Axis Adjust Lower Limit\n"
            "\tDVI Error\nInfo:\n\tDowser Close\n\tLamp Power + limit\n\tLamp Power - limit\n\tLumi Value + limit\n"
            "\tLumi Value - limit\n"}});
}

TEST_F(SdcpReports, FunctionProperties)
{
    // Does the job of `render` for a report that also takes a function number and so doesn't fit
    // the signature `table` expects.
    auto properties = [&](unsigned function, const std::string &state) {
        sim_->setState(state);
        char out[2048] = "";
        int result = report_function_properties(fd_, function, out, sizeof(out));
        return result == 0 ? std::string(out) : "FAILED: " + std::string(error_text());
    };
    // Each line gives function, property and bytes. Property 1 is the date with its decimal digits
    // stored as hex digits, so 20261225134507 prints as 25/12/2026, 13:45:07. Property 2 is the 3D
    // mode and 3 the anamorphic mode.
    const std::string others = "prop 2 1 20261225134507\nprop 2 2 02\nprop 2 3 03\n";
    EXPECT_EQ(properties(2, "name 2 Flat\n" + others),
              "name: Flat\ndate: 25/12/2026, 13:45:07\n3D mode: Single (L-A/R-A)\nAnamorphic mode: flat\n");
    // The date digits are printed without a validity check, so all zeros give 00/00/0000, and
    // unknown mode values don't fail the report.
    EXPECT_EQ(properties(2, "name 2 Flat\nprop 2 1 00000000000000\nprop 2 2 09\nprop 2 3 07\n"),
              "name: Flat\ndate: 00/00/0000, 00:00:00\n3D mode: Unknown\nAnamorphic mode: unknown\n");
    // A name as long as the reply allows (L = 32) is cut inside the 32-byte area.
    const std::string long_name(31, 'L');
    // Of the 31 letters 28 survive. The prefix has 6 characters, so 6 + 28 + 1 for the newline
    // makes the 35 compared here.
    EXPECT_EQ(properties(2, "name 2 " + long_name + "\n" + others).substr(0, 35), "name: " + std::string(28, 'L') + "\n");
    // A length byte above 32 fails the report; so does a missing property.
    EXPECT_EQ(properties(2, "name 2 " + std::string(32, 'L') + "\n" + others), "FAILED: ");
    // `setState` replaces the earlier state, so the properties loaded by the previous checks are
    // gone and only the name can be read.
    EXPECT_EQ(properties(2, "name 2 Flat\n"), "FAILED: Item error: Invalid Item\nmessage length: 2");

    // One value feeds both mode properties, which have separate name lists: 4 is a known 3D mode
    // but an unknown anamorphic one.
    struct {
        int value;
        const char *mode3d, *anamorphic;
    } const modes[] = {{0, "off", "off"}, {1, "Single (MB)", "squeeze"}, {2, "Single (L-A/R-A)", "scope"},
                       {3, "Single (L-B/R-B)", "flat"}, {4, "Single (L-A/R-B)", "unknown"}};
    for (const auto &m : modes) {
        char state[128];
        snprintf(state, sizeof(state), "name 0 x\nprop 0 1 00000000000000\nprop 0 2 %02x\nprop 0 3 %02x\n", m.value,
                 m.value);
        std::string text = properties(0, state);
        // Searches for the line instead of comparing the full text, as name and date are covered
        // above. The trailing newline keeps "Single (L-A/R-A)" or "off" from matching just the
        // start of a longer text.
        EXPECT_NE(text.find(std::string("3D mode: ") + m.mode3d + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Anamorphic mode: ") + m.anamorphic + "\n"), std::string::npos) << text;
    }
}

TEST_F(SdcpReports, FunctionNames)
{
    std::string expected;
    // The list always has 20 lines, numbered from 1. A name that is empty or can't be read is
    // replaced by "Function" and its two-digit number, so positions stay aligned with function
    // numbers.
    for (int n = 1; n <= 20; ++n) {
        char line[32];
        snprintf(line, sizeof(line), "Function %02d\n", n);
        // Function 20 is set to 70 letters below, but only 60 are expected back.
        expected += n == 1 ? "Scope\n" : n == 20 ? std::string(60, 'N') + "\n" : line;
    }
    // Names that cannot be read stay empty; a long one is cut inside the 64-byte area.
    sim_->setState("name 1 Scope\nname 20 " + std::string(70, 'N') + "\nname 7\n");
    char out[2048] = "";
    // Most names are missing from the state, yet the result is 0: here an unreadable name costs
    // only its own line, whereas the properties report fails as a whole.
    EXPECT_EQ(report_get_functions_name(fd_, out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), expected);
}

}  // namespace
