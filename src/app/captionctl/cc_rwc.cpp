// rwc_cc mode: fixed-size caption records.
#include "captionctl.h"

int cc_show_rwc(const cc_options *options, char *data, size_t length)
{
    if (data == nullptr)
        return -1;
    data[length] = '\0';
    for (size_t start = 0; start < length; start += CC_RWC_RECORD) {
        size_t piece = length - start < size_t{CC_RWC_RECORD} ? length - start : size_t{CC_RWC_RECORD};
        char *record = data + start;
        char saved = record[piece];
        record[piece] = '\0';
        // The record's number is its second byte, signed, counted from a space.
        int number = static_cast<signed char>(record[1]) - 32;
        cc_log(CC_LOG_INFO, "CC(%d): '%s'.\n", number, cc_printable(record).c_str());
        if (options != nullptr && options->verbose)
            cc_dump_hex("\t\t", record, piece);
        record[piece] = saved;
    }
    return 0;
}
