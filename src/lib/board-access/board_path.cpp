// Device path operations and the checked driver request, shared with the self-test tools.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "nerilla_board.h"

namespace {

constexpr const char *DEFAULT_DEVICE = "/dev/nerilla0";
// Null means that the next request for the path copies the default.
char *device_path = nullptr;  // process-wide, created on first use

// Must wrap the system call directly, because another library call in between could change errno.
// Results of zero and above pass through.
int result_of(int rc)
{
    return rc < 0 ? -errno : rc;
}

}  // namespace

// The string stays owned here and is valid until the next board_set_device_path. It is null only
// when the copy fails, which board_open_descriptor checks.
extern "C" const char *board_device_path(void)
{
    if (!device_path)
        device_path = strdup(DEFAULT_DEVICE);
    return device_path;
}

// Copies the path, so the caller keeps its own string; null goes back to the default. Contexts
// already open keep their descriptor.
extern "C" void board_set_device_path(const char *path)
{
    free(device_path);
    device_path = path ? strdup(path) : nullptr;
}

extern "C" BOARD_T *board_open_descriptor(void)
{
    const char *path = board_device_path();
    if (!path)
        return nullptr;
    // Zeroed memory leaves both info records without a set bit, so until they are filled a row
    // that needs a bit is refused.
    auto *board = static_cast<BOARD_T *>(calloc(1, sizeof(BOARD_T)));
    if (!board)
        return nullptr;
    board->descriptor = open(path, O_RDWR | O_CLOEXEC);
    if (board->descriptor < 0) {
        free(board);
        return nullptr;
    }
    return board;
}

extern "C" int board_close(BOARD_T *board)
{
    if (board) {
        if (board->descriptor >= 0)
            close(board->descriptor);
        free(board);
    }
    return 0;
}

// The row indexes the table directly and must be below BOARD_ROW_COUNT.
extern "C" int board_has_capability(const BOARD_T *board, int row)
{
    const board_request_row &r = board_request_rows[row];
    bool set;
    switch (r.cap_kind) {
    case BOARD_CAP_NONE:
        return 1;
    case BOARD_CAP_INFO_BYTE:
        set = (board->info[r.cap_offset] & r.cap_mask) != 0;
        break;
    case BOARD_CAP_EXT_BYTE:
        set = (board->info_ext[r.cap_offset] & r.cap_mask) != 0;
        break;
    // The remaining kinds test a mask on a 32-bit word in host byte order; memcpy allows an offset
    // that is not aligned.
    default: {
        uint32_t word;
        memcpy(&word, board->info + r.cap_offset, sizeof word);
        set = (word & r.cap_mask) != 0;
        break;
    }
    }
    return r.cap_negate ? !set : set;
}

extern "C" int board_request(BOARD_T *board, int row, void *record)
{
    if (!board_has_capability(board, row))
        return -EINVAL;
    return result_of(ioctl(board->descriptor, board_request_rows[row].request, record));
}

// The value itself is the ioctl argument here, not a pointer to a record.
extern "C" int board_request_value(BOARD_T *board, int row, unsigned long value)
{
    if (!board_has_capability(board, row))
        return -EINVAL;
    return result_of(ioctl(board->descriptor, board_request_rows[row].request, value));
}
