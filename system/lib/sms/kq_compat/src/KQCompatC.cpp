// The exported C interface: each function obtains the instance (creating it on first use)
// and forwards to one operation. No exception leaves a function: a failure is logged at
// ERROR and the function returns its neutral result (texts: -1 and an empty buffer).
#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <log4cxx/logger.h>

#include "KQCompat.h"
#include "KQCompatC.h"

// The structures cross the C boundary by value, so host and library must agree on each offset. A
// changed member or packing stops the build here instead of shifting fields at run time.
static_assert(sizeof(aes_output_config) == 16, "aes_output_config: four 32-bit routes");
static_assert(sizeof(aes67_config) == 120, "aes67_config: 120 bytes");
static_assert(offsetof(aes67_config, destination_ip) == 16, "aes67_config: destination_ip at 16");
static_assert(offsetof(aes67_config, legacy_mode) == 116, "aes67_config: legacy_mode at 116");
static_assert(sizeof(kq_selected_input) == 4 && sizeof(kq_bitstream_format) == 4 &&
                  sizeof(kq_tavix_velto_playback_status) == 4 && sizeof(kq_aes_output_source) == 4,
              "the interface's enumerations are 32 bits wide");

namespace {

using kq::KQCompat;

// Logs the exception being handled; never throws.
void reportFailure(const char* function) noexcept
{
    // The outer try also covers getLogger and the formatting of the message. An exception from
    // either would otherwise leave a noexcept function and end the process through std::terminate.
    try {
        log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("KQCompat");
        try {
            // Rethrows the exception that the caller is handling, to find out its type here. This
            // works only while a catch block is active; with no current exception, throw ends the
            // process.
            throw;
        } catch (const std::exception& e) {
            LOG4CXX_ERROR(logger, function << " failed: " << boost::diagnostic_information(e));
        } catch (...) {
            LOG4CXX_ERROR(logger, function << " failed with an unknown exception");
        }
    } catch (...) {
    }
}

// Runs body and returns its result, or failed once the exception has been logged. The body must
// return something convertible to Result; bodies with nothing to report return 0, the same value
// as their failed result, so the caller cannot tell the two apart and only the log shows the
// failure.
template <typename Result, typename Body>
Result guarded(const char* function, Result failed, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        reportFailure(function);
        return failed;
    }
}

std::string textOf(const char* text)
{
    // Constructing a std::string from a null pointer is undefined behaviour, so a null text from
    // the host becomes an empty one.
    return text ? std::string(text) : std::string();
}

// snprintf's rule: at most length - 1 characters and a NUL, nothing when length is 0.
// 0 when the text is not empty and fitted whole, else -1.
int copyText(const std::string& text, char* buffer, size_t length)
{
    // The text goes through "%s" rather than serving as the format itself, so a percent sign in a
    // name or path is copied as it is.
    if (buffer && length > 0)
        std::snprintf(buffer, length, "%s", text.c_str());
    // The comparison is strict because the NUL needs a place too: "stereo" has 6 characters, so
    // length 7 gives 0, while length 6 stores "stere" and gives -1. An empty text also gives -1,
    // the same result as a failed call.
    return !text.empty() && text.size() < length ? 0 : -1;
}

// A failed text call leaves an empty text.
int failedText(char* buffer, size_t length)
{
    // Accepts a null buffer or length 0, as copyText does, because it runs inside catch blocks
    // with the host's arguments unchecked.
    if (buffer && length > 0)
        buffer[0] = '\0';
    return -1;
}

}  // namespace

extern "C" {

// A null callback is turned into an empty callable, which clears the slot. Since the function is
// void, the result of guarded is dropped and a failed registration shows only in the log. The
// first registration may also create the instance and so wait for the bus.
#define KQ_REGISTRATION(event, cType, Type, member, setter)                                          \
    void kq_register_##event##_callback(cType callback)                                             \
    {                                                                                               \
        guarded("kq_register_" #event "_callback", 0, [&] {                                         \
            KQCompat::GetInstance()->setter(callback ? KQCompat::Type(callback) : KQCompat::Type()); \
            return 0;                                                                               \
        });                                                                                         \
    }
KQ_CALLBACK_SLOTS(KQ_REGISTRATION)
#undef KQ_REGISTRATION

#define KQ_VALUE_CALL(Result, function, operation, failed)                                              \
    Result function(void)                                                                               \
    {                                                                                                   \
        return guarded(#function, static_cast<Result>(failed),                                          \
                       [] { return static_cast<Result>(KQCompat::GetInstance()->operation()); });       \
    }
KQ_VALUE_CALLS(KQ_VALUE_CALL)
#undef KQ_VALUE_CALL

#define KQ_ACTION_CALL(function, parameters, call) \
    int function parameters                        \
    {                                              \
        return guarded(#function, 0, [&] {         \
            KQCompat::GetInstance()->call;         \
            return 0;                              \
        });                                        \
    }
KQ_ACTION_CALLS(KQ_ACTION_CALL)
#undef KQ_ACTION_CALL

#define KQ_TEXT_CALL(function, operation)                                                   \
    int function(char* text, size_t length)                                                 \
    {                                                                                       \
        try {                                                                               \
            return copyText(KQCompat::GetInstance()->operation(), text, length);            \
        } catch (...) {                                                                     \
            reportFailure(#function);                                                       \
            return failedText(text, length);                                                \
        }                                                                                   \
    }
KQ_TEXT_CALLS(KQ_TEXT_CALL)
#undef KQ_TEXT_CALL

void kq_compat_init(char*)
{
    // Creates the instance ahead of the first real call, so the wait for the bus happens here. The
    // argument is ignored and the result dropped; after a failure the next interface call tries
    // the creation again.
    guarded("kq_compat_init", 0, [] { return KQCompat::GetInstance() ? 0 : -1; });
}

kq_tavix_velto_playback_status kq_get_tavix_velto_playing_status(char* reversion_reason, size_t reversion_reason_len)
{
    try {
        KQCompat* instance = KQCompat::GetInstance();
        // The result of copyText is dropped: an empty or shortened reason does not change the
        // returned status.
        copyText(instance->getPCMReversionReason(), reversion_reason, reversion_reason_len);
        return instance->getTavixVeltoPlayingStatus();
    } catch (...) {
        reportFailure("kq_get_tavix_velto_playing_status");
        // The reason may already be in the buffer when the status call throws; clearing it keeps
        // an old reason from standing beside the fallback status.
        failedText(reversion_reason, reversion_reason_len);
        return PCM;
    }
}

}  // extern "C"
