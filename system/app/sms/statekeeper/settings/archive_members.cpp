#include "archive_members.h"

#include "child_process.h"
#include "settings_paths.h"

#include <cstdint>
#include <fstream>
#include <sys/stat.h>

namespace persistence {
namespace settings {

namespace {

constexpr uint32_t ZIP_END_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP_ENTRY_SIGNATURE = 0x02014b50;
constexpr size_t ZIP_END_SIZE = 22;
constexpr size_t ZIP_ENTRY_SIZE = 46;
constexpr size_t ZIP_MAX_COMMENT = 65535;
// A backup archive is far smaller; this keeps a hostile directory from exhausting memory.
constexpr uint64_t ZIP_MAX_DIRECTORY = 64ull * 1024 * 1024;

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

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

std::string withoutOuterSlashes(const std::string& name) {
    size_t first = name.find_first_not_of('/');
    if (first == std::string::npos) return std::string();
    size_t last = name.find_last_not_of('/');
    return name.substr(first, last - first + 1);
}

}  // namespace

bool readZipMembers(const std::string& path, std::vector<ArchiveMember>& members,
                    std::string& reason) {
    members.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "cannot open " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    if (size < ZIP_END_SIZE) {
        reason = "too short for a zip archive";
        return false;
    }
    const uint64_t tailSize = std::min<uint64_t>(size, ZIP_END_SIZE + ZIP_MAX_COMMENT);
    std::vector<unsigned char> tail(tailSize);
    in.seekg(static_cast<std::streamoff>(size - tailSize));
    if (!in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tailSize))) {
        reason = "cannot read " + path;
        return false;
    }
    // The end record is the last signature whose comment fits into the file.
    const unsigned char* end = nullptr;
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
    if (disk != 0 || directoryDisk != 0 || entriesHere != entries || entries == 0xFFFF ||
        directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        reason = "multi-disk or zip64 archive";
        return false;
    }
    if (directoryOffset + directorySize > endOffset || directorySize > ZIP_MAX_DIRECTORY) {
        reason = "zip directory lies outside the file";
        return false;
    }
    std::vector<unsigned char> directory(directorySize);
    in.seekg(static_cast<std::streamoff>(directoryOffset));
    if (!in.read(reinterpret_cast<char*>(directory.data()),
                 static_cast<std::streamsize>(directorySize))) {
        reason = "cannot read the zip directory";
        return false;
    }
    size_t at = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (at + ZIP_ENTRY_SIZE > directory.size() ||
            le32(&directory[at]) != ZIP_ENTRY_SIGNATURE) {
            reason = "damaged zip directory at entry " + std::to_string(i);
            return false;
        }
        const unsigned char* p = &directory[at];
        const size_t nameLength = le16(p + 28);
        const size_t recordLength = ZIP_ENTRY_SIZE + nameLength + le16(p + 30) + le16(p + 32);
        if (at + recordLength > directory.size()) {
            reason = "damaged zip directory at entry " + std::to_string(i);
            return false;
        }
        ArchiveMember member;
        member.name.assign(reinterpret_cast<const char*>(p + ZIP_ENTRY_SIZE), nameLength);
        // The upper half of the external attributes is the Unix mode where the
        // archiver recorded one; unzip restores links and file kinds from it.
        const uint32_t mode = le32(p + 38) >> 16;
        const uint32_t kind = mode & S_IFMT;
        if (kind == S_IFLNK) {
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
    if (at != directory.size()) {
        reason = "zip directory size does not match its entries";
        return false;
    }
    return true;
}

bool readTarMembers(const std::string& path, std::vector<ArchiveMember>& members,
                    std::string& reason) {
    members.clear();
    std::string names, listing;
    const CommandLine listNames{TAR_PROGRAM, "-tzf", path, "--quoting-style=escape"};
    const CommandLine listKinds{TAR_PROGRAM, "-tvzf", path, "--quoting-style=escape"};
    if (!runCommand(listNames, std::string(), &names) ||
        !runCommand(listKinds, std::string(), &listing)) {
        reason = "tar cannot list " + path;
        return false;
    }
    const std::vector<std::string> nameLines = lines(names), kindLines = lines(listing);
    if (nameLines.size() != kindLines.size()) {
        reason = "tar listings of " + path + " disagree";
        return false;
    }
    for (size_t i = 0; i < nameLines.size(); ++i) {
        ArchiveMember member{nameLines[i], ArchiveMember::Kind::OTHER};
        switch (kindLines[i].empty() ? '?' : kindLines[i][0]) {
        case '-': member.kind = ArchiveMember::Kind::FILE; break;
        case 'd': member.kind = ArchiveMember::Kind::DIRECTORY; break;
        case 'l':
        case 'h': member.kind = ArchiveMember::Kind::LINK; break;
        default: break;
        }
        members.push_back(std::move(member));
    }
    return true;
}

bool isSafeMember(const ArchiveMember& member, std::string& reason) {
    const std::string& name = member.name;
    if (name.empty() || name.find('\0') != std::string::npos) {
        reason = "member with an empty or binary name";
        return false;
    }
    if (name[0] == '/' || name[0] == '\\') {
        reason = "member with an absolute path: " + name;
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) {
            reason = "member with a \"..\" component: " + name;
            return false;
        }
        start = end + 1;
    }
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
    return member == top ||
           (member.size() > top.size() && member.compare(0, top.size(), top) == 0 &&
            member[top.size()] == '/');
}

}  // namespace settings
}  // namespace persistence
