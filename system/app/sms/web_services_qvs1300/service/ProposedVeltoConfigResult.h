#pragma once
// The outcome of the last room-configuration upload, as every web server worker answers it:
// a plain record, also the layout inside the shared block between the workers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "adb_lastVeltoConfigPushErrorType.h"
#include "adb_lastVeltoConfigPushStatus.h"

struct ProposedVeltoConfigResult {
    static constexpr std::size_t kErrorMessageLength = 256;

    // SUCCESS, NO_ERROR and the empty text.
    ProposedVeltoConfigResult();
    // Throws std::invalid_argument "errorMessage is too long" for a text of more than 256
    // characters; one of exactly 256 fills the field without a terminating zero.
    ProposedVeltoConfigResult(adb_lastVeltoConfigPushStatus_enum_t status,
                              adb_lastVeltoConfigPushErrorType_enum_t error, const std::string& errorMessage);

    // The text, at most 256 characters.
    std::string getErrorMessage() const;

    adb_lastVeltoConfigPushStatus_enum_t status;
    adb_lastVeltoConfigPushErrorType_enum_t error;
    char errorMessage[kErrorMessageLength];
};

static_assert(sizeof(adb_lastVeltoConfigPushStatus_enum_t) == 4, "status is 32-bit");
static_assert(sizeof(adb_lastVeltoConfigPushErrorType_enum_t) == 4, "error type is 32-bit");
static_assert(offsetof(ProposedVeltoConfigResult, error) == 4, "error at 4");
static_assert(offsetof(ProposedVeltoConfigResult, errorMessage) == 8, "errorMessage at 8");
static_assert(sizeof(ProposedVeltoConfigResult) == 264, "the result record is 264 bytes");
