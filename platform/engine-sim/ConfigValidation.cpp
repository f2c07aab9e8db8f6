/*
 * Judges a proposed configuration file by loading it into memory and trying to parse it as XML,
 * and separately builds and sends the message that names an active configuration. The two entry
 * points share no state. The judgement depends on two steps: a read failure gives INVALID_FILE,
 * and a parse is tried only on content that was read to its end.
 */
#include "ConfigValidation.h"

#include <ctime>
#include <ostream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <libxml/parser.h>

#include "FieldText.h"

namespace enginesim {

namespace {

// The whole file, or false when it cannot be opened or read (a directory, no permission).
bool readWhole(const std::string& path, std::vector<char>& content)
{
    // O_NONBLOCK keeps the open from hanging when the path names a FIFO that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // Opening a directory read-only succeeds and only the read fails, so this check is needed
        // beside the one on open.
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        content.insert(content.end(), buffer, buffer + n);
    }
    ::close(fd);
    return ok;
}

}  // namespace

ipc::VeltoConfigValidationResultCode judgeConfiguration(const std::string& path)
{
    std::vector<char> content;
    if (!readWhole(path, content))
        return ipc::VELTOCONFIGVALIDATIONRESULTCODE_INVALID_FILE;
    // An empty file reads without error and fails here, so it counts as XML_VALIDATION_FAILED, not
    // INVALID_FILE.
    xmlDocPtr doc = xmlReadMemory(content.data(), static_cast<int>(content.size()), path.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return ipc::VELTOCONFIGVALIDATIONRESULTCODE_XML_VALIDATION_FAILED;
    // The tree only proves that the parse succeeded; nothing is taken from it.
    xmlFreeDoc(doc);
    return ipc::VELTOCONFIGVALIDATIONRESULTCODE_VALID;
}

void announceConfiguration(ipc::MessageManager& manager, const std::string& path, std::ostream& log)
{
    boost::shared_ptr<ipc::VeltoConfigInfoMessage_10> info = zeroed<ipc::VeltoConfigInfoMessage_10>();
    static boost::uuids::random_generator uuids;
    const std::string uuid = boost::uuids::to_string(uuids());
    // "/a/b/room.xml" gives "room.xml"; a path without a slash is used whole.
    const std::string::size_type slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &utc);
    setText(info->uuid, uuid);
    setText(info->name, name);
    setText(info->lastModifiedDateTime, when);
    manager.send(info, ipc::MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    log << "engine-sim: config info uuid=" << uuid << " name=" << name << " time=" << when << std::endl;
}

}  // namespace enginesim
