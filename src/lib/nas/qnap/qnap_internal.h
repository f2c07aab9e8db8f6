// What the QNAP back end's files share.
#ifndef NAS_QNAP_INTERNAL_H
#define NAS_QNAP_INTERNAL_H

#include <string>

#include <curl/curl.h>

#include "dcinema-toolkit/httpc.h"
#include "nas_settings.h"
#include "qnap/qnap.h"

struct qnap_state {
    main_storage_t *storage = nullptr;        // not owned
    HTTPC_T *http = nullptr;                  // never opened by this back end
    CURL *curl = nullptr;                     // kept transfer handle, made on first use
    int32_t default_timeout = QNAP_DEFAULT_TIMEOUT;
    char *session = nullptr;                  // session id; owned
    nas::Settings settings;
};

namespace qnap {

inline qnap_state *state_of(nas_ops_t *ops) { return static_cast<qnap_state *>(ops->state); }

// Percent-encoding of a value put into a request path.
std::string escape(const char *value);
inline std::string escape(const std::string &value) { return escape(value.c_str()); }

// Owns a reply tree.
class Reply {
public:
    Reply() = default;
    ~Reply() { xml_parser_node_delete(root_); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    xml_parser_node **out() { return &root_; }
    xml_parser_node *root() const { return root_; }
    xml_parser_node *release()
    {
        xml_parser_node *r = root_;
        root_ = nullptr;
        return r;
    }

private:
    xml_parser_node *root_ = nullptr;
};

// The authenticated request with the back end's default time-out set to seconds for
// its length and set back to 20 afterwards.
int32_t request_timed(nas_ops_t *ops, int32_t seconds, const char *name, const std::string &path,
                      xml_parser_node **reply);

inline int32_t request(nas_ops_t *ops, const char *name, const std::string &path, xml_parser_node **reply)
{
    return qnap_request_auth(ops, name, path.c_str(), reply);
}

// The request, then the element named child under the reply's root: 0 with element set,
// the request's error, or NAS_EFAILED when the reply lacks the element.
inline int32_t request_element(nas_ops_t *ops, const char *name, const std::string &path, Reply &reply,
                               const char *child, xml_parser_node *&element)
{
    element = nullptr;
    const int32_t r = request(ops, name, path, reply.out());
    if (r != 0)
        return r;
    element = xml_parser_node_find_child(reply.root(), child);
    return element ? 0 : NAS_EFAILED;
}

// A flag read from a reply: 1 for a non-zero integer text, else 0.
uint8_t flag(const char *text);
// Decimal integer of a text (0 when missing).
long integer(const char *text);
// Copies text into a field of size bytes (zero-filled, cut).
void copy(char *field, size_t size, const char *text);
template <size_t N> void copy(char (&field)[N], const char *text) { copy(field, N, text); }

// The child names of one element, walked in document order.
template <typename Visit> void each_child(const xml_parser_node *parent, const char *name, Visit visit)
{
    for (xml_parser_node *child = xml_parser_node_find_last(parent, nullptr, name); child;
         child = xml_parser_node_find_last(parent, child, name))
        if (!visit(child))
            return;
}

// The pseudo-random number added to some paths to defeat caches.
long cache_breaker();

// Fills the operation table entries of each file.
void fill_service_operations(nas_operations_t &op);
void fill_storage_operations(nas_operations_t &op);

} // namespace qnap

#endif
