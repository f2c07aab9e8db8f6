// Query reports of sdcpctl: each reads the items its command needs and renders them as text.
//
// A report writes into out (size bytes, zero-terminated, appended to; never past the end: a
// longer report is cut). Result 0 when every read succeeded, -1 at the first failed read;
// the text is then incomplete and the error text (sdcp.h) tells why.
#ifndef SDCP_REPORTS_H
#define SDCP_REPORTS_H

#include <cstddef>
#include <cstdint>

using sdcp_report_fn = int (*)(int fd, char *out, size_t size);

// Adjustment reports.
int report_get_picture_mode(int fd, char *out, size_t size);
int report_get_input(int fd, char *out, size_t size);
int report_get_lamp_power_status(int fd, char *out, size_t size);
int report_get_lamp_direct(int fd, char *out, size_t size);
int report_get_3D_mode(int fd, char *out, size_t size);
int report_get_picture_muting_3D(int fd, char *out, size_t size);
int report_get_input_a_mode(int fd, char *out, size_t size);
int report_get_input_b_mode(int fd, char *out, size_t size);
int report_get_input_c_mode(int fd, char *out, size_t size);
int report_get_test_pattern(int fd, char *out, size_t size);
int report_get_3D_gamma_table(int fd, char *out, size_t size);
int report_get_master_V_shift(int fd, char *out, size_t size);
int report_get_registration_adjustment(int fd, char *out, size_t size);
int report_get_lamp_control_mode(int fd, char *out, size_t size);
int report_get_image_mapping_3D_mode(int fd, char *out, size_t size);

// Status reports.
int report_get_power_status(int fd, char *out, size_t size);
int report_get_lamp_status(int fd, char *out, size_t size);
int report_get_shutter_status(int fd, char *out, size_t size);
int report_get_mediablock_active(int fd, char *out, size_t size);
int report_get_version(int fd, char *out, size_t size);
int report_get_control_mode(int fd, char *out, size_t size);
int report_get_input_status(int fd, char *out, size_t size);
int report_get_timers(int fd, char *out, size_t size);
int report_get_lens_status(int fd, char *out, size_t size);
int report_get_lamp_state(int fd, char *out, size_t size);
int report_get_lamp_calibration_progress(int fd, char *out, size_t size);
int report_get_errors(int fd, char *out, size_t size);
int report_get_detailed_errors(int fd, char *out, size_t size);
int report_get_lamp_z_axis_mode(int fd, char *out, size_t size);

// Stored functions: the four properties of one function (0..20), and the names of 1..20
// (never fails; a name that cannot be read shows as "Function %02d").
int report_function_properties(int fd, unsigned function, char *out, size_t size);
int report_get_functions_name(int fd, char *out, size_t size);

// Single-item reports and writes beside the command set (no command calls them): the model
// name, the serial number and the ROM version alone, the two filter ages, adjustment item
// 0xEF, writes of items 0x58 and 0xEF (0 or -1), and the lamp summary (ages, alert, luminance).
int report_model_name(int fd, char *out, size_t size);
int report_serial_number(int fd, char *out, size_t size);
int report_rom_version(int fd, char *out, size_t size);
int report_filter_ages(int fd, char *out, size_t size);
int report_adjustment_ef(int fd, char *out, size_t size);
int set_master_V_shift(int fd, uint16_t value);
int set_adjustment_ef(int fd, uint16_t value);
int report_lamp_summary(int fd, char *out, size_t size);

#endif
