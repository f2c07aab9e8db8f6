/*
 * Lists the members of zip and gzip-compressed tar archives and judges whether they may be
 * unpacked. For zip the central directory is parsed here byte by byte; for tar the program itself
 * is run twice and its two listings are paired line by line. Both ways clear and fill the same
 * kind of vector, which may be left partly filled when they return false. The readers only
 * describe: links, odd names and excessive sizes are listed as found, so a caller has to put the
 * list through the bounds check and each member through the safety check before unpacking.
 */
#include "archive_members.h"

#include "child_process.h"
#include "settings_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace persistence {
namespace settings {

namespace {

// Values as le32() reads them: the file bytes 'P', 'K', 5, 6 give 0x06054b50.
constexpr uint32_t ZIP_END_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP_ENTRY_SIGNATURE = 0x02014b50;
// Sizes of the fixed parts only; the variable-length name, extra field and comment follow them.
constexpr size_t ZIP_END_SIZE = 22;
constexpr size_t ZIP_ENTRY_SIZE = 46;
// The comment length is a 16-bit field, so no comment can be longer.
constexpr size_t ZIP_MAX_COMMENT = 65535;
// A backup archive is far smaller; this keeps a hostile directory from exhausting memory.
constexpr uint64_t ZIP_MAX_DIRECTORY = 64ull * 1024 * 1024;
// The listings of a tarball of MAX_BACKUP_MEMBERS members with long names fit in this.
constexpr size_t MAX_TAR_LISTING = 32ull * 1024 * 1024;

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) {
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Keeps blank lines, so that positions in two listings still correspond, but adds none for a final
// newline: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Reads exactly `count` bytes at `offset`.
bool readAt(int fd, unsigned char* buffer, uint64_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, which is a failure here. A count of zero never gets
        // this far and succeeds.
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// The fields of a line of tar's verbose listing, split at blanks: mode, numeric owner,
// size, date and time come before the name.
std::vector<std::string> leadingFields(const std::string& line, size_t count) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < count) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        // find() gives npos for the last field, and min() turns that into the line's end. A line
        // with too few fields yields a shorter vector, so callers check its size.
        const size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

// A decimal size of tar's listing, or false.
bool listedSize(const std::string& text, uint64_t& size) {
    // Nineteen digits stay below 2^64, so stoull() cannot throw. On false, size is left as it was.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    size = std::stoull(text);
    return true;
}

std::string withoutOuterSlashes(const std::string& name) {
    size_t first = name.find_first_not_of('/');
    // A name made of slashes alone becomes empty; "/a/b//" becomes "a/b".
    if (first == std::string::npos) return std::string();
    size_t last = name.find_last_not_of('/');
    return name.substr(first, last - first + 1);
}

}  // namespace

bool readZipMembers(const std::string& path, std::vector<ArchiveMember>& members,
                    std::string& reason) {
    members.clear();
    // Without blocking, a FIFO opens at once and is then refused as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot open " + path;
        return false;
    }
    const bool read = readZipMembers(fd, members, reason);
    ::close(fd);
    return read;
}

bool readZipMembers(int fd, std::vector<ArchiveMember>& members, std::string& reason) {
    members.clear();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Also keeps the subtraction that starts the backward search from wrapping.
    if (size < ZIP_END_SIZE) {
        reason = "too short for a zip archive";
        return false;
    }
    // At most 22 + 65535 = 65557 bytes, the farthest from the file's end that an end record with
    // the longest comment can begin.
    const uint64_t tailSize = std::min<uint64_t>(size, ZIP_END_SIZE + ZIP_MAX_COMMENT);
    std::vector<unsigned char> tail(tailSize);
    if (!readAt(fd, tail.data(), tailSize, size - tailSize)) {
        reason = "cannot read the zip end record";
        return false;
    }
    // The end record is the last signature whose comment fits into the file.
    const unsigned char* end = nullptr;
    // Tests i from tailSize - 22 down to 0; the decrement inside the condition lets an unsigned
    // index reach 0 and stop. In a 100-byte file without a comment the first try is i = 78, and 78
    // + 22 + 0 fits exactly.
    for (size_t i = tailSize - ZIP_END_SIZE + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        if (le32(p) == ZIP_END_SIGNATURE && i + ZIP_END_SIZE + le16(p + 20) <= tailSize) {
            end = p;
            break;
        }
    }
    if (!end) {
        reason = "no zip end-of-directory record";
        return false;
    }
    const uint64_t endOffset = size - tailSize + static_cast<uint64_t>(end - tail.data());
    const uint32_t disk = le16(end + 4), directoryDisk = le16(end + 6);
    const uint32_t entriesHere = le16(end + 8), entries = le16(end + 10);
    const uint64_t directorySize = le32(end + 12), directoryOffset = le32(end + 16);
    // All-ones values are the markers by which zip64 moves the real number to another record.
    if (disk != 0 || directoryDisk != 0 || entriesHere != entries || entries == 0xFFFF ||
        directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        reason = "multi-disk or zip64 archive";
        return false;
    }
    // Both operands are 64-bit copies of 32-bit fields, so the sum cannot wrap. The size is capped
    // before the buffer is allocated.
    if (directoryOffset + directorySize > endOffset || directorySize > ZIP_MAX_DIRECTORY) {
        reason = "zip directory lies outside the file";
        return false;
    }
    std::vector<unsigned char> directory(directorySize);
    if (!readAt(fd, directory.data(), directorySize, directoryOffset)) {
        reason = "cannot read the zip directory";
        return false;
    }
    size_t at = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        // The bounds test must come first: the signature may be read only when a whole fixed part
        // remains.
        if (at + ZIP_ENTRY_SIZE > directory.size() ||
            le32(&directory[at]) != ZIP_ENTRY_SIGNATURE) {
            reason = "damaged zip directory at entry " + std::to_string(i);
            return false;
        }
        const unsigned char* p = &directory[at];
        const size_t nameLength = le16(p + 28);
        // Name, extra field and comment follow the fixed part; lengths 8, 24 and 0 make a record
        // of 46 + 8 + 24 = 78 bytes.
        const size_t recordLength = ZIP_ENTRY_SIZE + nameLength + le16(p + 30) + le16(p + 32);
        if (at + recordLength > directory.size()) {
            reason = "damaged zip directory at entry " + std::to_string(i);
            return false;
        }
        ArchiveMember member;
        member.name.assign(reinterpret_cast<const char*>(p + ZIP_ENTRY_SIZE), nameLength);
        member.size = le32(p + 24);
        if (member.size == 0xFFFFFFFF || le32(p + 20) == 0xFFFFFFFF) {
            reason = "zip64 member " + member.name;
            return false;
        }
        // The upper half of the external attributes is the Unix mode where the
        // archiver recorded one; unzip restores links and file kinds from it.
        const uint32_t mode = le32(p + 38) >> 16;
        // Zero when no Unix mode was recorded. Attributes 0xA1FF0000 give mode 0xA1FF, octal
        // 120777, whose kind is S_IFLNK.
        const uint32_t kind = mode & S_IFMT;
        if (kind == S_IFLNK) {
            // Without a recorded mode, only the trailing slash tells a directory from a file.
            member.kind = ArchiveMember::Kind::LINK;
        } else if (kind == S_IFDIR || (kind == 0 && !member.name.empty() &&
                                       member.name.back() == '/')) {
            member.kind = ArchiveMember::Kind::DIRECTORY;
        } else if (kind == S_IFREG || kind == 0) {
            member.kind = ArchiveMember::Kind::FILE;
        } else {
            member.kind = ArchiveMember::Kind::OTHER;
        }
        members.push_back(std::move(member));
        at += recordLength;
    }
    // Left-over bytes mean that the entry count and the directory size disagree. An archive with
    // no entries and an empty directory passes with an empty list, so refusing that is up to the
    // caller.
    if (at != directory.size()) {
        reason = "zip directory size does not match its entries";
        return false;
    }
    return true;
}

bool readTarMembers(const std::string& path, std::vector<ArchiveMember>& members,
                    std::string& reason) {
    members.clear();
    // One listing gives bare names, the other kinds and sizes, which spares finding where the name
    // begins in a verbose line. Escaped quoting writes a newline within a name as \n, keeping each
    // member on one line.
    std::string names, listing;
    // Owners listed as numbers hold no blank, so the size is always the third field.
    const CommandLine listNames{TAR_PROGRAM, "-tzf", path, "--quoting-style=escape"};
    const CommandLine listKinds{TAR_PROGRAM, "-tvzf", path, "--quoting-style=escape",
                                "--numeric-owner"};
    CommandLimits limits;
    limits.capturedOutput = MAX_TAR_LISTING;
    if (!runCommand(listNames, std::string(), &names, limits) ||
        !runCommand(listKinds, std::string(), &listing, limits)) {
        reason = "tar cannot list " + path + " within " + std::to_string(MAX_TAR_LISTING) + " bytes";
        return false;
    }
    const std::vector<std::string> nameLines = lines(names), kindLines = lines(listing);
    // Members are paired by index below, so unequal counts would attach a kind or size to the
    // wrong name.
    if (nameLines.size() != kindLines.size()) {
        reason = "tar listings of " + path + " disagree";
        return false;
    }
    for (size_t i = 0; i < nameLines.size(); ++i) {
        // Starts as OTHER, so a type letter the switch does not know leaves a member that
        // isSafeMember() refuses.
        ArchiveMember member{nameLines[i], ArchiveMember::Kind::OTHER};
        const std::vector<std::string> fields = leadingFields(kindLines[i], 3);
        switch (kindLines[i].empty() ? '?' : kindLines[i][0]) {
        case '-':
            member.kind = ArchiveMember::Kind::FILE;
            // A line starting "-rw-r--r-- 0/0 1234" gives size 1234. Only plain files get a size;
            // directories and links keep 0 and add nothing to the total.
            if (fields.size() < 3 || !listedSize(fields[2], member.size)) {
                reason = "tar lists no size for " + member.name;
                return false;
            }
            break;
        case 'd': member.kind = ArchiveMember::Kind::DIRECTORY; break;
        case 'l':
        case 'h': member.kind = ArchiveMember::Kind::LINK; break;
        default: break;
        }
        members.push_back(std::move(member));
    }
    return true;
}

bool fitsBackupBounds(const std::vector<ArchiveMember>& members, std::string& reason) {
    if (members.size() > MAX_BACKUP_MEMBERS) {
        reason = std::to_string(members.size()) + " members, more than a backup holds";
        return false;
    }
    uint64_t total = 0;
    for (const ArchiveMember& member : members) {
        // Clamping keeps the sum from wrapping: a member declaring 2^63 bytes counts as 67108865,
        // one past the bound, and is refused at once.
        total += std::min(member.size, MAX_BACKUP_BYTES + 1);
        if (total > MAX_BACKUP_BYTES) {
            reason = "members larger than a backup holds, at " + member.name;
            return false;
        }
    }
    return true;
}

bool isSafeMember(const ArchiveMember& member, std::string& reason) {
    const std::string& name = member.name;
    // A NUL would cut the name short wherever it is passed on as a C string.
    if (name.empty() || name.find('\0') != std::string::npos) {
        reason = "member with an empty or binary name";
        return false;
    }
    if (name[0] == '/' || name[0] == '\\') {
        reason = "member with an absolute path: " + name;
        return false;
    }
    size_t start = 0;
    // Compares whole components, so "a/../b" is refused while "a..b" passes. With <=, start may
    // equal the size, as after a trailing slash; that last component is empty and harmless to
    // compare().
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) {
            reason = "member with a \"..\" component: " + name;
            return false;
        }
        start = end + 1;
    }
    // Once unpacked, a link could lead later writes through it to a place outside the target
    // directory.
    if (member.kind == ArchiveMember::Kind::LINK) {
        reason = "member that is a link: " + name;
        return false;
    }
    if (member.kind == ArchiveMember::Kind::OTHER) {
        reason = "member that is neither a file nor a directory: " + name;
        return false;
    }
    return true;
}

bool isInSubtree(const std::string& name, const std::string& subtree) {
    const std::string member = withoutOuterSlashes(name), top = withoutOuterSlashes(subtree);
    // The character after the prefix must be a slash: for "etc", "etc/a" matches and "etcetera"
    // does not.
    return member == top ||
           (member.size() > top.size() && member.compare(0, top.size(), top) == 0 &&
            member[top.size()] == '/');
}

}  // namespace settings
}  // namespace persistence
