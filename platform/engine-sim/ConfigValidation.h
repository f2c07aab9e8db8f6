// The validator's judgement of a proposed room configuration, and the announcement of a
// configuration that became active.
#pragma once

#include <iosfwd>
#include <string>

#include "ipc/MessageManager.h"
#include "messages.h"

namespace enginesim {

// VALID when the file parses as XML, XML_VALIDATION_FAILED when it does not, INVALID_FILE
// when it is missing or unreadable. The file is only read: no network access, no entities.
ipc::VeltoConfigValidationResultCode judgeConfiguration(const std::string& path);

// Sends VeltoConfigInfoMessage_10 for the configuration at path: a fresh uuid, the path's base
// name and the time in UTC as "YYYY-MM-DDThh:mm:ssZ".
void announceConfiguration(ipc::MessageManager& manager, const std::string& path, std::ostream& log);

}  // namespace enginesim
