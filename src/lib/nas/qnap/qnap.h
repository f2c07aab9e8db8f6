/* QNAP back end of the NAS client library: the CGI request transport, the session and
 * login, discovery, and the operations that fill the device's operation table. */
#ifndef NAS_QNAP_QNAP_H
#define NAS_QNAP_QNAP_H

#include <stddef.h>
#include <stdint.h>

#include "dcinema-toolkit/xml_parser.h"
#include "nas/nas.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The back end's default transfer time-out, and the value it returns to after an
 * operation that sets its own. */
#define QNAP_DEFAULT_TIMEOUT 20
#define QNAP_DEFAULT_PORT "8080"
#define QNAP_DEFAULT_PROTOCOL "http"

typedef struct qnap_state qnap_state_t;

/* The back-end object for the configuration (not owned): auto-login 0, time-out override
 * -1, report 0, the full operation table. NULL when memory is short. */
nas_ops_t *qnap_ops_new(main_storage_t *storage);

/* Releases the transfer handle, the session id, the state and the object; NULL is
 * accepted. */
void qnap_ops_free(nas_ops_t *ops);

/* One request to the NAS: path relative to the web root, name labels messages only. The
 * reply tree goes to *reply (the caller frees it) when reply is given. 0, or -12 on any
 * failure. */
int32_t qnap_request(nas_ops_t *ops, const char *name, const char *path, xml_parser_node **reply);

/* The request with automatic login: with auto-login on, a reply that arrived without
 * authPassed 1 ends the held session, logs in again and repeats the request once;
 * transport, time-out and parse failures return -12 without a repeat. */
int32_t qnap_request_auth(nas_ops_t *ops, const char *name, const char *path, xml_parser_node **reply);

int32_t qnap_login(nas_ops_t *ops, const char *user, const char *password, uint8_t *is_admin);
int32_t qnap_login_ext(nas_ops_t *ops, const char *user, const char *password, uint8_t *is_admin);
int32_t qnap_login_default(nas_ops_t *ops, uint8_t *is_admin);
int32_t qnap_logout(nas_ops_t *ops);

/* Standard Base64 of text into a zero-filled output of size bytes (cut to fit). */
void qnap_base64_encode(const char *text, char *output, size_t size);

/* A growing, zero-terminated reply buffer. */
typedef struct qnap_reply_buffer {
    char *data;
    size_t size;     /* bytes held, not counting the terminating zero */
    size_t capacity; /* bytes allocated at data */
} qnap_reply_buffer_t;

/* The largest reply kept: far above any reply of the NAS's interface, far below what
 * would drive the appliance out of memory. */
#define QNAP_REPLY_MAX (16u * 1024u * 1024u)

/* libcurl write function: appends size * count bytes to the buffer; returns the bytes
 * taken, 0 (which aborts the transfer, a transport failure) when the buffer cannot grow
 * or would hold more than QNAP_REPLY_MAX bytes. */
size_t qnap_write_reply(const void *data, size_t size, size_t count, void *buffer);

/* Appends a (name, value) pair for every child element with text, in document order,
 * until the list holds 64 pairs. */
void qnap_collect_properties(const xml_parser_node *element, nas_property_list_t *list);

/* NAS status text to state code: "0" 0, "-7" 1, "-8" 2, "6" 3, "-5" 4, "-9" 5, "40" 6,
 * "41" 7, "15" 8, anything else 9. */
int32_t qnap_status_code_to_state(const char *text);

/* Discovery by UDP broadcast on the configured interface (about five seconds). */
int32_t qnap_detect(nas_ops_t *ops, nas_detect_list_t *list);

#ifdef __cplusplus
}
#endif

#endif
