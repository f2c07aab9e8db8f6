// The three room-configuration operations: upload and propose a configuration, read the
// stored one, and tell which one is active and how the last upload fared (the outcome is
// shared between the workers, whichever of them took the upload).
//
// Uploads of every worker go through one file: each writes a temporary file beside it, checks
// every step and renames it into place, all under an exclusive lock on a lock file in the
// upload directory that is held until the proposal is on the bus. A failed upload proposes
// nothing and leaves the previous upload file as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "HandlerSupport.h"
#include "axis2_skel_SiteControl_v1_1.h"
#include "axutil_date_time.h"
#include "binding_text.h"

namespace {

using sitecontrol::handle;
using sitecontrol::mayControl;

constexpr const char* kUploadFilePath = "/var/cache/apache2/uploads/velto_config.xml";
constexpr const char* kStoredConfigFilePath = "/tavix/kq/data/velto_config.xml";

// A file descriptor closed when it goes out of scope (unless released).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }
    // Closes now; false when the close reports an error.
    bool close()
    {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }

private:
    int fd;
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file at path with text: a temporary file beside it, written, flushed to the
// medium and closed without error, then renamed over it. False (errno set, nothing left
// behind, the old file untouched) on any failure.
bool replaceFile(const std::string& path, const std::string& text)
{
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0)
        return false;
    const bool written = ::fchmod(file.get(), 0644) == 0 && writeAll(file.get(), text.data(), text.size()) &&
                         ::fsync(file.get()) == 0;
    const int writeErrno = errno;
    const bool closed = file.close();
    if (written && closed && ::rename(name.data(), path.c_str()) == 0)
        return true;
    const int failure = written ? errno : writeErrno;
    ::unlink(name.data());
    errno = failure;
    return false;
}

template <typename Fault>
void ioError(const axutil_env_t* env, Fault* fault, int errorCode, const std::string& what)
{
    LOG4CXX_ERROR(WebServicesUtils::logger(), what);
    fault->Fault = WebServicesUtils::generateFaultHelper(env, errorCode, kFaultReasonIoError);
}

}  // namespace

extern "C" {

AXIS2_EXTERN adb_setVeltoConfigResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_setVeltoConfig(
    const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, adb_setVeltoConfigRequest_t* request,
    axis2_skel_SiteControl_v1_1_setVeltoConfig_fault* fault)
{
    return handle<adb_setVeltoConfigResponse_t>("setVeltoConfig", [&]() -> adb_setVeltoConfigResponse_t* {
        const int code = AXIS2_SKEL_SITECONTROL_V1_1_SETVELTOCONFIG_FAULT_FAULT;
        if (!mayControl(env, msgCtx, fault, code, "setVeltoConfig"))
            return nullptr;
        const boost::filesystem::path upload(kUploadFilePath);
        const boost::filesystem::path directory = upload.parent_path();
        boost::system::error_code error;
        if (!boost::filesystem::exists(directory, error) && !boost::filesystem::create_directory(directory, error)) {
            ioError(env, fault, code, "setVeltoConfig: cannot create " + directory.string() + ": " + error.message());
            return nullptr;
        }
        const std::string lockPath = (directory / ".velto_config.xml.lock").string();
        FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        int locked = -1;
        while (lock.get() >= 0 && (locked = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            ioError(env, fault, code, "setVeltoConfig: cannot lock " + lockPath + ": " + std::strerror(errno));
            return nullptr;
        }
        const axis2_char_t* config = adb_setVeltoConfigRequest_get_config(request, env);
        if (!replaceFile(kUploadFilePath, config ? config : "")) {
            ioError(env, fault, code, std::string("setVeltoConfig: cannot write ") + kUploadFilePath + ": " +
                                          std::strerror(errno));
            return nullptr;
        }
        StateManager::instance()->proposeConfiguration(kUploadFilePath);
        return adb_setVeltoConfigResponse_create(env);
    });
}

AXIS2_EXTERN adb_getVeltoConfigResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getVeltoConfig(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getVeltoConfigRequest_t*,
    axis2_skel_SiteControl_v1_1_getVeltoConfig_fault* fault)
{
    return handle<adb_getVeltoConfigResponse_t>("getVeltoConfig", [&]() -> adb_getVeltoConfigResponse_t* {
        const int code = AXIS2_SKEL_SITECONTROL_V1_1_GETVELTOCONFIG_FAULT_FAULT;
        const boost::filesystem::path stored(kStoredConfigFilePath);
        boost::system::error_code error;
        std::ifstream in;
        if (boost::filesystem::is_regular_file(stored, error))
            in.open(kStoredConfigFilePath, std::ios::binary);
        if (!in.is_open()) {
            ioError(env, fault, code, std::string("getVeltoConfig: cannot open ") + kStoredConfigFilePath);
            return nullptr;
        }
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            ioError(env, fault, code, std::string("getVeltoConfig: cannot read ") + kStoredConfigFilePath);
            return nullptr;
        }
        adb_getVeltoConfigResponse_t* response = adb_getVeltoConfigResponse_create(env);
        adb_getVeltoConfigResponse_set_name(response, env, stored.filename().string().c_str());
        // The client receives the document's characters: decoded by its declared encoding,
        // whole (a zero byte included), in the reply's UTF-8.
        const std::string characters = adb::xml_text(content.data(), content.size(), adb::TextOrigin::Document);
        adb_getVeltoConfigResponse_set_config(response, env, characters.c_str());
        return response;
    });
}

AXIS2_EXTERN adb_getVeltoConfigInfoResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getVeltoConfigInfo(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getVeltoConfigInfoRequest_t*,
    axis2_skel_SiteControl_v1_1_getVeltoConfigInfo_fault*)
{
    return handle<adb_getVeltoConfigInfoResponse_t>("getVeltoConfigInfo", [&]() {
        StateManager* state = StateManager::instance();
        adb_getVeltoConfigInfoResponse_t* response = adb_getVeltoConfigInfoResponse_create(env);
        adb_getVeltoConfigInfoResponse_set_uuid(response, env, state->getCurrentVeltoConfigUUID().c_str());
        adb_getVeltoConfigInfoResponse_set_name(response, env, state->getCurrentVeltoConfigName().c_str());
        // An empty or unreadable text leaves the date-time as the engine creates it.
        axutil_date_time_t* when = axutil_date_time_create(env);
        axutil_date_time_deserialize_date_time(when, env, state->getCurrentVeltoConfigLastModifiedDateTime().c_str());
        adb_getVeltoConfigInfoResponse_set_lastModifiedDateTime(response, env, when);
        const ProposedVeltoConfigResult result = state->getProposedVeltoConfigResult();
        adb_lastVeltoConfigPushStatus_t* status = adb_lastVeltoConfigPushStatus_create(env);
        adb_lastVeltoConfigPushStatus_set_lastVeltoConfigPushStatus_enum(status, env, result.status);
        adb_getVeltoConfigInfoResponse_set_status(response, env, status);
        adb_lastVeltoConfigPushErrorType_t* errorType = adb_lastVeltoConfigPushErrorType_create(env);
        adb_lastVeltoConfigPushErrorType_set_lastVeltoConfigPushErrorType_enum(errorType, env, result.error);
        adb_getVeltoConfigInfoResponse_set_errorType(response, env, errorType);
        adb_getVeltoConfigInfoResponse_set_errorMessage(response, env, result.getErrorMessage().c_str());
        return response;
    });
}

}  // extern "C"
