// QNAP back end: the request transport, the session with its cookie file, login and
// logout, and the helpers the operations share.
#include "qnap_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dcinema-toolkit/base64.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/safe_file.h"

namespace {

// Turns a CGI path into one HTTP transfer and a parsed XML reply, and keeps a login session around
// it. send() does the transfer and sorts the outcome into three results; qnap_request() reduces
// them to success or failure, while qnap_request_auth() can answer not_authenticated with a login
// and a second send. Both work on the state's transfer handle and session id, which build_url()
// appends to the URL. The id is also kept in hidden form in the cookie file, so another object
// with the same cookie path can adopt it through load_cookie().
enum class SendResult { ok, failed, not_authenticated };

constexpr size_t COOKIE_READ_MAX = 255;
constexpr mode_t COOKIE_MODE = 0600;
constexpr size_t LOGIN_PASSWORD_BASE64 = 253; // 189 bytes give 252 characters

// Query keys whose values never appear in a log line, and elements whose text never
// appears in a reply dump.
const char *const MASKED_KEYS[] = {"sid", "pwd", "a_passwd"};
const char *const MASKED_ELEMENTS[] = {"authSid", "sid", "pwd", "passwd", "a_passwd"};

// The function-local static makes the first call do the work and later ones return at once, even
// with several threads. A failed initialisation is not tried again.
void ensure_global_init()
{
    static const bool done = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    (void)done;
}

// The URL with every character of the masked query values replaced by 'X'.
std::string masked_url(std::string url)
{
    for (const char *key : MASKED_KEYS) {
        std::string pattern = std::string(key) + "=";
        // The character before the match must be '?' or '&', so a key that merely ends in "sid" is
        // left alone. Masking keeps the length: "?user=admin&pwd=abc" becomes
        // "?user=admin&pwd=XXX".
        for (size_t at = url.find(pattern); at != std::string::npos; at = url.find(pattern, at + 1)) {
            if (at == 0 || (url[at - 1] != '?' && url[at - 1] != '&'))
                continue;
            for (size_t i = at + pattern.size(); i < url.size() && url[i] != '&'; ++i)
                url[i] = 'X';
        }
    }
    return url;
}

bool is_masked_element(const char *name)
{
    for (const char *masked : MASKED_ELEMENTS)
        if (name && strcmp(name, masked) == 0)
            return true;
    return false;
}

// Prints the tree with the texts of masked elements replaced by 'X'.
void dump_masked(xml_parser_node *tree)
{
    struct Saved {
        xml_parser_node *node;
        char *value;
        std::string mask;
    };
    std::vector<Saved> saved;
    std::vector<xml_parser_node *> pending{tree};
    while (!pending.empty()) {
        xml_parser_node *node = pending.back();
        pending.pop_back();
        if (node->value && is_masked_element(node->name))
            saved.push_back({node, node->value, std::string(strlen(node->value), 'X')});
        for (xml_parser_node *child = node->children; child; child = child->next)
            pending.push_back(child);
    }
    // The mask pointers are taken only after the walk, because a growing vector moves its strings
    // and a short string keeps its characters inside the object.
    for (Saved &s : saved)
        s.node->value = &s.mask[0];
    xml_parser_serialize_to_stream(tree, stdout);
    // The original pointers must be back before the tree is used or deleted, since the masks die
    // with this function.
    for (Saved &s : saved)
        s.node->value = s.value;
}

std::string build_url(qnap_state *state, const char *path)
{
    const main_storage_t *cfg = state->storage;
    std::string url = cfg->protocol[0] ? cfg->protocol : QNAP_DEFAULT_PROTOCOL;
    url += "://";
    url += cfg->ip;
    url += ":";
    url += cfg->port[0] ? cfg->port : QNAP_DEFAULT_PORT;
    url += "/";
    url += path;
    if (state->session) {
        url += strchr(path, '?') ? "&sid=" : "?sid=";
        url += qnap::escape(state->session);
    }
    return url;
}

// Sends one request on the kept handle (made when missing).
SendResult send(nas_ops_t *ops, const char *name, const char *path, xml_parser_node **reply)
{
    // The reply pointer is cleared before anything can fail, so a caller may release it whatever
    // the result.
    qnap_state *state = qnap::state_of(ops);
    if (reply)
        *reply = nullptr;
    if (!state->curl && !(state->curl = curl_easy_init()))
        return SendResult::failed;
    CURL *curl = state->curl;
    std::string url = build_url(state, path);
    qnap_reply_buffer_t body{nullptr, 0, 0};
    // An override of 0 or more in ops wins over the state's default, even over one set by
    // request_timed(). With the initial -1 the default of 20 seconds applies. To libcurl, 0 means
    // no limit.
    long timeout = ops->timeout >= 0 ? ops->timeout : state->default_timeout;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, qnap_write_reply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The protocol text comes from the configuration, so the schemes libcurl will accept are
    // limited here.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (strcasecmp(state->storage->protocol, "https") == 0) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string &store = state->settings.trust_store;
        struct stat st;
        // libcurl takes a directory of CA certificates and a single CA file through different
        // options. A path that stat() cannot examine is passed as a file too, so a wrong setting
        // does not silently fall back to the default store.
        if (!store.empty() && stat(store.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            curl_easy_setopt(curl, CURLOPT_CAPATH, store.c_str());
        else if (!store.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, store.c_str());
    }

    v_printf(V_DEBUG, "libnas-qnap-%s: Send '%s'\n", state->storage->ip, masked_url(url).c_str());
    CURLcode rc = curl_easy_perform(curl);
    // The handle outlives this call but body is on the stack, so the pointer to it is withdrawn.
    // qnap_write_reply() refuses a null buffer.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (rc != CURLE_OK) {
        fprintf(stderr, "curl_easy_perform(%s) failed: %s\n", name, curl_easy_strerror(rc));
        free(body.data);
        return SendResult::failed;
    }
    // A transfer that succeeds with no content counts as failed, because there is nothing to
    // parse.
    if (!body.data || body.size == 0) {
        free(body.data);
        return SendResult::failed;
    }
    xml_parser_node *tree = xml_parser_deserialize_from_string(body.data);
    free(body.data);
    if (!tree)
        return SendResult::failed;
    if (v_get_verbosity_level() == V_DEBUG) {
        v_printf(V_DEBUG, "libnas-qnap-%s: Receive '", state->storage->ip);
        dump_masked(tree);
        fputs("'\n", stdout);
        fflush(stdout);
    }
    // The authentication check applies just while auto-login is on; with it off, any reply that
    // parses is a success and the caller must look at authPassed itself.
    if (ops->autologin) {
        const char *auth = xml_parser_get_value(tree, "authPassed");
        if (!auth || strcasecmp(auth, "1") != 0) {
            xml_parser_node_delete(tree);
            return SendResult::not_authenticated;
        }
    }
    if (reply)
        *reply = tree;
    else
        xml_parser_node_delete(tree);
    return SendResult::ok;
}

// Sends with the verbosity lowered to debug while the report flag is set.
SendResult send_reported(nas_ops_t *ops, const char *name, const char *path, xml_parser_node **reply)
{
    if (!ops->report)
        return send(ops, name, path, reply);
    // send() dumps replies when the level equals V_DEBUG, so this switches the dump on for one
    // request, and the earlier level returns afterwards.
    unsigned previous = v_set_verbosity_level(V_DEBUG);
    SendResult result = send(ops, name, path, reply);
    v_set_verbosity_level(previous);
    return result;
}

void drop_session(qnap_state *state)
{
    free(state->session);
    state->session = nullptr;
}

// The cookie file is trusted only as a regular file of the effective user with one link
// that nobody else may write.
bool trusted_cookie(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// write() may take fewer bytes than asked, so the rest is offered again until nothing is left. A
// result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// Writes the cookie file, which lies in /tmp, through safe_file: never through a link
// planted at its path or its directory. An existing file is reused only when trusted,
// anything else standing there is removed and the file made afresh. Returns 0 or -1.
int write_cookie(const char *path, const char *text)
{
    // No O_CREAT here: a missing file must fail this open so that the branch below creates it with
    // its own mode.
    int fd = safe_file_open(path, O_WRONLY, 0);
    if (fd >= 0 && !trusted_cookie(fd)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // ENOENT is the ordinary case of a first login. Any other failure to remove what stands
        // there ends the attempt, since the exclusive create below would fail on it.
        if (safe_file_remove(path) != 0 && errno != ENOENT)
            return -1;
        fd = safe_file_open(path, O_WRONLY | O_CREAT | O_EXCL, COOKIE_MODE);
        if (fd < 0)
            return -1;
    }
    // Truncating first leaves no tail of a longer earlier id, and the mode is narrowed before the
    // text is written.
    bool ok = ftruncate(fd, 0) == 0 && fchmod(fd, COOKIE_MODE) == 0 && write_all(fd, text, strlen(text));
    // close() stands first in the condition so that the descriptor is released even when writing
    // failed, and its own error counts as a failed write.
    return close(fd) == 0 && ok ? 0 : -1;
}

// Adopts the session of the cookie file when no session is held.
void load_cookie(nas_ops_t *ops)
{
    qnap_state *state = qnap::state_of(ops);
    if (state->session || !ops->cookie_path)
        return;
    // O_NONBLOCK keeps a FIFO at this path from blocking the open until a writer appears.
    int fd = open(ops->cookie_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // The buffer is zero-filled and one byte longer than the read, so the text is terminated even
    // when all 255 bytes arrive.
    char hidden[COOKIE_READ_MAX + 1] = {0};
    ssize_t n = trusted_cookie(fd) ? read(fd, hidden, COOKIE_READ_MAX) : -1;
    close(fd);
    if (n <= 0)
        return;
    char clear[NAS_PASSWORD_SIZE];
    nas_password_clear(hidden, clear);
    // A text that decodes to nothing, or a failed strdup(), leaves the session null, which callers
    // treat as not logged in.
    if (clear[0])
        state->session = strdup(clear);
}

void store_cookie(nas_ops_t *ops)
{
    qnap_state *state = qnap::state_of(ops);
    if (!ops->cookie_path || !state->session)
        return;
    char hidden[NAS_PASSWORD_SIZE];
    nas_password_hide(state->session, hidden);
    // Only a warning: the session in memory stays usable, and just the sharing through the file is
    // lost.
    if (write_cookie(ops->cookie_path, hidden) != 0)
        v_printf(V_WARNING, "libnas-qnap: cannot write the session file %s\n", ops->cookie_path);
}

void remove_cookie(nas_ops_t *ops)
{
    if (ops->cookie_path)
        safe_file_remove(ops->cookie_path);
}

// The administrator's password: the configured one, else the library's default.
const char *admin_password(qnap_state *state)
{
    if (state->storage->password_clear[0])
        return state->storage->password_clear;
    return state->settings.default_password.c_str();
}

} // namespace

namespace qnap {

// Null gives an empty string, while a failed allocation throws instead of returning a wrong value.
// libcurl's text is copied because it must be released with curl_free().
std::string escape(const char *value)
{
    if (!value)
        return std::string();
    char *escaped = curl_easy_escape(nullptr, value, 0);
    if (!escaped)
        throw std::bad_alloc();
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// A login that qnap_request_auth() puts in front of the request runs under the same limit. The
// value set back is the fixed default, not the one found on entry, so these calls do not nest.
int32_t request_timed(nas_ops_t *ops, int32_t seconds, const char *name, const std::string &path,
                      xml_parser_node **reply)
{
    qnap_state *state = state_of(ops);
    state->default_timeout = seconds;
    int32_t result = qnap_request_auth(ops, name, path.c_str(), reply);
    state->default_timeout = QNAP_DEFAULT_TIMEOUT;
    return result;
}

// Text without leading digits gives 0, so "1" and "-1" yield 1, while "0", "abc" and null yield 0.
uint8_t flag(const char *text)
{
    return text && strtol(text, nullptr, 10) != 0 ? 1 : 0;
}

long integer(const char *text)
{
    return text ? strtol(text, nullptr, 10) : 0;
}

// At most size - 1 bytes are copied into the zeroed field, so it stays terminated. size must be at
// least 1, because size - 1 would wrap for 0.
void copy(char *field, size_t size, const char *text)
{
    memset(field, 0, size);
    if (text)
        strncpy(field, text, size - 1);
}

// Seeds once per process, with the process id mixed in so that two processes started in the same
// second differ. The comma expression is needed because srandom() returns nothing. The generator
// is shared with the rest of the process.
long cache_breaker()
{
    static const bool seeded = (srandom(unsigned(time(nullptr)) ^ unsigned(getpid())), true);
    (void)seeded;
    return random();
}

} // namespace qnap

extern "C" {

// The object keeps the storage pointer and reads it at each request, so the configuration must
// outlive the object, and later changes to it take effect.
nas_ops_t *qnap_ops_new(main_storage_t *storage)
{
    nas_ops_t *ops = static_cast<nas_ops_t *>(calloc(1, sizeof(nas_ops_t)));
    qnap_state *state = new (std::nothrow) qnap_state;
    // Either allocation may have failed alone; both releases accept null.
    if (!ops || !state) {
        free(ops);
        delete state;
        return nullptr;
    }
    ensure_global_init(); // before any transfer handle, while the caller is single-threaded
    state->storage = storage;
    // Read once here, so a change to the settings file reaches only objects made later.
    state->settings = nas::load_settings();
    ops->autologin = 0;
    ops->timeout = -1;
    ops->report = 0;
    ops->state = state;
    ops->op.login_ext = qnap_login_ext;
    ops->op.login_default = qnap_login_default;
    ops->op.logout = qnap_logout;
    ops->op.detect = qnap_detect;
    qnap::fill_service_operations(ops->op);
    qnap::fill_storage_operations(ops->op);
    return ops;
}

// Neither logs out nor removes the cookie file, so another object can still adopt the stored
// session.
void qnap_ops_free(nas_ops_t *ops)
{
    if (!ops)
        return;
    qnap_state *state = qnap::state_of(ops);
    if (state) {
        if (state->curl)
            curl_easy_cleanup(state->curl);
        if (state->http)
            httpc_close_free(state->http);
        free(state->session);
        delete state;
    }
    free(ops);
}

// Sends once with whatever session is held, without loading the cookie file or logging in. With
// auto-login on, a reply lacking authPassed 1 is still a failure here.
int32_t qnap_request(nas_ops_t *ops, const char *name, const char *path, xml_parser_node **reply)
{
    if (!ops || !ops->state || !path)
        return NAS_EFAILED;
    return send(ops, name, path, reply) == SendResult::ok ? 0 : NAS_EFAILED;
}

// One call makes at most one login and two sends of the request. The steps are: adopt a stored
// session, try it, and on refusal log in and send again. The second outcome is final, so a NAS
// that keeps refusing cannot cause a loop.
int32_t qnap_request_auth(nas_ops_t *ops, const char *name, const char *path, xml_parser_node **reply)
{
    if (!ops || !ops->state || !path)
        return NAS_EFAILED;
    if (!ops->autologin)
        return send_reported(ops, name, path, reply) == SendResult::ok ? 0 : NAS_EFAILED;
    qnap_state *state = qnap::state_of(ops);
    load_cookie(ops);
    if (state->session) {
        SendResult result = send_reported(ops, name, path, reply);
        if (result == SendResult::ok)
            return 0;
        // Only a reply that reports the session as not authenticated is repeated: a
        // request that failed on its way may already have been carried out.
        if (result == SendResult::failed)
            return NAS_EFAILED;
        drop_session(state);
        // The file must go before the login, because qnap_login() calls load_cookie() and would
        // otherwise adopt the refused id again.
        remove_cookie(ops);
    }
    int32_t login = qnap_login(ops, "admin", admin_password(state), nullptr);
    if (login != 0)
        return login;
    return send_reported(ops, name, path, reply) == SendResult::ok ? 0 : NAS_EFAILED;
}

int32_t qnap_login(nas_ops_t *ops, const char *user, const char *password, uint8_t *is_admin)
{
    if (!ops || !ops->state)
        return NAS_EFAILED;
    ensure_global_init();
    if (is_admin)
        *is_admin = 0;
    qnap_state *state = qnap::state_of(ops);
    load_cookie(ops);
    if (!password || !password[0])
        return NAS_EFAILED; // no password to log in with: nothing is sent

    char encoded[LOGIN_PASSWORD_BASE64];
    qnap_base64_encode(password, encoded, sizeof encoded);
    // Base64 text may contain '+', '/' and '=', which have meanings of their own in a query, so it
    // is percent-encoded as well: '=' is sent as "%3D".
    std::string path = "cgi-bin/authLogin.cgi?user=" + qnap::escape(user ? user : "") +
                       "&pwd=" + qnap::escape(encoded);

    // send() takes its handle from the state, so a fresh one stands in for this request and the
    // kept one is put back afterwards. The kept handle may be null, in which case a later send()
    // makes it.
    CURL *kept = state->curl;
    state->curl = curl_easy_init();
    if (!state->curl) {
        state->curl = kept;
        return NAS_EFAILED;
    }
    // Noted before sending, when build_url() adds the held id to the login. With a session held,
    // the id in the reply is not adopted and the cookie file is not rewritten.
    bool had_session = state->session != nullptr;
    qnap::Reply reply;
    SendResult sent = send_reported(ops, "login", path.c_str(), reply.out());
    curl_easy_cleanup(state->curl);
    state->curl = kept;
    if (sent != SendResult::ok)
        return NAS_EFAILED;
    if (!had_session) {
        const char *sid = xml_parser_get_value(reply.root(), "authSid");
        if (!sid || !sid[0])
            return NAS_EFAILED;
        // Copied, because the reply tree that owns the text is deleted on return.
        state->session = strdup(sid);
        if (!state->session)
            return NAS_EFAILED;
        store_cookie(ops);
    }
    const char *admin = xml_parser_get_value(reply.root(), "isAdmin");
    if (is_admin)
        *is_admin = admin && strcmp(admin, "1") == 0 ? 1 : 0;
    return 0;
}

int32_t qnap_login_ext(nas_ops_t *ops, const char *user, const char *password, uint8_t *is_admin)
{
    if (!ops || !ops->state)
        return NAS_EFAILED;
    int32_t result = qnap_login(ops, user, password, is_admin);
    qnap_state *state = qnap::state_of(ops);
    if (result != 0 && state->session) {
        drop_session(state);
        result = qnap_login(ops, user, password, is_admin);
    }
    return result;
}

// The user name is fixed to "admin". When neither the configuration nor the settings hold a
// password, this returns NAS_EFAILED and sends nothing.
int32_t qnap_login_default(nas_ops_t *ops, uint8_t *is_admin)
{
    if (!ops || !ops->state)
        return NAS_EFAILED;
    return qnap_login_ext(ops, "admin", admin_password(qnap::state_of(ops)), is_admin);
}

int32_t qnap_logout(nas_ops_t *ops)
{
    if (!ops || !ops->state)
        return NAS_EFAILED;
    // The local session is dropped before the request, so it is gone even when the NAS cannot be
    // reached and this returns an error.
    drop_session(qnap::state_of(ops));
    remove_cookie(ops);
    return qnap_request(ops, "logout", "cgi-bin/authLogin.cgi", nullptr);
}

// "abc" encodes to "YWJj"; with a size of 4 the output holds "YWJ" and the terminator. If the
// encoder fails, the output is left as an empty string.
void qnap_base64_encode(const char *text, char *output, size_t size)
{
    if (!output || size == 0)
        return;
    memset(output, 0, size);
    char *encoded = base64_encode_alloc(text ? text : "", text ? strlen(text) : 0);
    if (!encoded)
        return;
    strncpy(output, encoded, size - 1);
    free(encoded);
}

size_t qnap_write_reply(const void *data, size_t size, size_t count, void *buffer)
{
    qnap_reply_buffer_t *reply = static_cast<qnap_reply_buffer_t *>(buffer);
    size_t bytes = size * count;
    // Dividing the maximum by count catches a product that would overflow. reply->size never
    // passes the maximum, so the subtraction cannot wrap.
    if (!reply || (count != 0 && size > QNAP_REPLY_MAX / count) || bytes > QNAP_REPLY_MAX - reply->size)
        return 0;
    size_t needed = reply->size + bytes + 1;
    if (needed > reply->capacity) {
        // Doubled, so that a large reply is not copied again for every piece.
        size_t capacity = reply->capacity > needed / 2 ? 2 * reply->capacity : needed;
        if (capacity > QNAP_REPLY_MAX + 1)
            capacity = QNAP_REPLY_MAX + 1;
        char *grown = static_cast<char *>(realloc(reply->data, capacity));
        // A failed realloc() leaves the old block in place and still owned by reply->data, which
        // send() frees after the aborted transfer.
        if (!grown)
            return 0;
        reply->data = grown;
        reply->capacity = capacity;
    }
    memcpy(reply->data + reply->size, data, bytes);
    reply->size += bytes;
    reply->data[reply->size] = '\0';
    return bytes;
}

// Entries go behind those already counted, so the caller must set list->count before the first
// call. Children without text use up no place, and long names or values are cut to their fields.
void qnap_collect_properties(const xml_parser_node *element, nas_property_list_t *list)
{
    if (!element || !list)
        return;
    for (const xml_parser_node *child = element->children; child; child = child->next) {
        if (list->count >= NAS_PROPERTY_MAX)
            return;
        if (!child->value || !child->value[0])
            continue;
        nas_property_t &item = list->items[list->count++];
        qnap::copy(item.name, child->name);
        qnap::copy(item.value, child->value);
    }
}

// The texts are compared exactly, not as numbers, so "07" or " 0" gives NAS_STATE_UNKNOWN, as does
// null.
int32_t qnap_status_code_to_state(const char *text)
{
    static const struct {
        const char *text;
        int32_t state;
    } codes[] = {{"0", NAS_STATE_READY},      {"-7", NAS_STATE_DEGRADED},      {"-8", NAS_STATE_DEAD},
                 {"6", NAS_STATE_REBUILD},    {"-5", NAS_STATE_NOT_EXIST},     {"-9", NAS_STATE_RW_ERROR},
                 {"40", NAS_STATE_REMOVING},  {"41", NAS_STATE_CREATING},      {"15", NAS_STATE_SYNCHRONIZING}};
    for (const auto &code : codes)
        if (text && strcmp(text, code.text) == 0)
            return code.state;
    return NAS_STATE_UNKNOWN;
}

} // extern "C"
