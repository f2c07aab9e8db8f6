// Allocator, error record and environment.
#include <cstdlib>

#include "axutil_env.h"
#include "axutil_string_util.h"
#include "memory.h"

using namespace soapengine;

namespace {

// Provides what engine calls carry with them: an allocator over the C heap, an error record, and
// an environment that ties both to a log. axutil_env_free releases the error record, the log if
// the environment owns it, and the environment itself, but not the allocator. The allocator's
// function pointers are needed for those releases, so it has to be freed last. In the error record
// a message set by a caller takes precedence over the built-in text until the next error number is
// set.
void* systemMalloc(axutil_allocator_t*, size_t size) { return std::malloc(size ? size : 1); }
// Size 0 is raised to 1 because realloc with 0 may free the block and return null, which would
// look like running out of memory.
void* systemRealloc(axutil_allocator_t*, void* ptr, size_t size) { return std::realloc(ptr, size ? size : 1); }
void systemFree(axutil_allocator_t*, void* ptr) { std::free(ptr); }

struct ErrorText {
    int number;
    const char* text;
};

// The engine's texts for its own error numbers.
constexpr ErrorText kErrorTexts[] = {
    {AXIS2_ERROR_NONE, "No error"},
    {AXIS2_ERROR_NO_MEMORY, "Out of memory"},
    {AXIS2_ERROR_INVALID_NULL_PARAM, "NULL parameter was passed when a non NULL parameter was expected"},
    {AXIS2_ERROR_INDEX_OUT_OF_BOUNDS, "Array list index out of bounds"},
    {AXIS2_ERROR_INVALID_PARAMETER, "Invalid parameter"},
    {AXIS2_ERROR_DATA_ELEMENT_IS_NULL, "Data element of the OM Node is NULL"},
    {AXIS2_ERROR_XML_PARSE_FAILED, "XML document is not well-formed"},
    {AXIS2_ERROR_XML_DOCTYPE_NOT_ALLOWED, "XML document type declarations are not allowed"},
    {AXIS2_ERROR_XML_NO_ROOT_ELEMENT, "XML document has no root element"},
    {AXIS2_ERROR_INVALID_DATE_TIME, "Invalid date-time text"},
    {AXIS2_ERROR_SOAP_ENVELOPE_INVALID, "Request is not a SOAP 1.1 or 1.2 envelope"},
    {AXIS2_ERROR_SOAP_BODY_MISSING, "SOAP envelope has no Body element"},
    {AXIS2_ERROR_SOAP_OPERATION_UNKNOWN, "SOAP request names no operation"},
};

}  // namespace

extern "C" {

// The argument is ignored. No allocator exists yet, so this record comes straight from malloc and
// axutil_allocator_free returns it with std::free.
axutil_allocator_t* axutil_allocator_init(axutil_allocator_t*) {
    auto* allocator = static_cast<axutil_allocator_t*>(std::malloc(sizeof(axutil_allocator_t)));
    if (!allocator) return nullptr;
    allocator->malloc_fn = systemMalloc;
    allocator->realloc = systemRealloc;
    allocator->free_fn = systemFree;
    return allocator;
}

void axutil_allocator_free(axutil_allocator_t* allocator) { std::free(allocator); }

axutil_error_t* axutil_error_create(axutil_allocator_t* allocator) {
    if (!allocator) return nullptr;
    auto* error = static_cast<axutil_error_t*>(AXIS2_MALLOC(allocator, sizeof(axutil_error_t)));
    if (!error) return nullptr;
    // Kept so that axutil_error_free and the message functions work without an environment.
    error->allocator = allocator;
    error->error_number = AXIS2_ERROR_NONE;
    error->status_code = AXIS2_SUCCESS;
    error->message = nullptr;
    return error;
}

void axutil_error_free(axutil_error_t* error) {
    if (!error) return;
    // The message is released first, because its pointer and the allocator are both read from the
    // record.
    AXIS2_FREE(error->allocator, error->message);
    AXIS2_FREE(error->allocator, error);
}

// Also drops the stored message, which described the previous error; otherwise the new number
// would be reported with the old text. Callers that want their own message must therefore set the
// number first and the message afterwards.
axis2_status_t axutil_error_set_error_number(axutil_error_t* error, int error_number) {
    if (!error) return AXIS2_FAILURE;
    error->error_number = error_number;
    AXIS2_FREE(error->allocator, error->message);
    error->message = nullptr;
    return AXIS2_SUCCESS;
}

int axutil_error_get_error_number(const axutil_error_t* error) {
    return error ? error->error_number : AXIS2_ERROR_NONE;
}

axis2_status_t axutil_error_set_status_code(axutil_error_t* error, int status_code) {
    if (!error) return AXIS2_FAILURE;
    error->status_code = status_code;
    return AXIS2_SUCCESS;
}

int axutil_error_get_status_code(const axutil_error_t* error) {
    // A null record reads as failure here, although axutil_error_get_error_number reports no error
    // for it.
    return error ? error->status_code : AXIS2_FAILURE;
}

axis2_status_t axutil_error_set_error_message(axutil_error_t* error, const axis2_char_t* message) {
    if (!error) return AXIS2_FAILURE;
    // The new text is copied before the old one is freed, so running out of memory keeps the old
    // message. A null message clears it and brings the built-in text back.
    return replaceText(error->allocator, &error->message, message) ? AXIS2_SUCCESS : AXIS2_FAILURE;
}

// The result belongs to the record or is a constant, so callers must not free it. A stored message
// stays valid only until the number or message is set again or the record is freed.
const axis2_char_t* axutil_error_get_message(const axutil_error_t* error) {
    if (!error) return "Unknown error";
    if (error->message) return error->message;
    for (const ErrorText& entry : kErrorTexts)
        if (entry.number == error->error_number) return entry.text;
    return "Unknown error";
}

// On success the environment takes over error, while log remains the caller's because owns_log is
// false. On failure nothing is taken over, which axutil_env_create relies on when it cleans up. A
// null log is allowed and switches log_enabled off.
axutil_env_t* axutil_env_create_with_error_log(axutil_allocator_t* allocator, axutil_error_t* error,
                                               axutil_log_t* log) {
    if (!allocator || !error) return nullptr;
    auto* env = static_cast<axutil_env_t*>(AXIS2_MALLOC(allocator, sizeof(axutil_env_t)));
    if (!env) return nullptr;
    env->allocator = allocator;
    env->error = error;
    env->log = log;
    env->log_enabled = log != nullptr;
    env->owns_log = AXIS2_FALSE;
    return env;
}

axutil_env_t* axutil_env_create(axutil_allocator_t* allocator) {
    if (!allocator) return nullptr;
    axutil_error_t* error = axutil_error_create(allocator);
    axutil_log_t* log = axutil_log_create_stderr(allocator);
    axutil_env_t* env = (error && log) ? axutil_env_create_with_error_log(allocator, error, log) : nullptr;
    // One branch covers a failure of any of the three creations, since both free functions accept
    // null.
    if (!env) {
        axutil_error_free(error);
        axutil_log_free(allocator, log);
        return nullptr;
    }
    // Set only now, because the shared creation function marks the log as belonging to its caller;
    // without it axutil_env_free would leak the log made above.
    env->owns_log = AXIS2_TRUE;
    return env;
}

void axutil_env_free(axutil_env_t* env) {
    if (!env) return;
    axutil_allocator_t* allocator = env->allocator;
    axutil_error_free(env->error);
    if (env->owns_log) axutil_log_free(allocator, env->log);
    AXIS2_FREE(allocator, env);
}

}  // extern "C"
