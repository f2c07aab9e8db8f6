// Settings of the NAS client library, read from the root-only file
// "/quorin/etc/bayward/libnas.conf": lines "default_password=" (hidden form),
// "default_address=" and "trust_store=".
#ifndef NAS_SETTINGS_H
#define NAS_SETTINGS_H

#include <string>

namespace nas {

constexpr const char *SETTINGS_PATH = "/quorin/etc/bayward/libnas.conf";

struct Settings {
    std::string default_password; // clear text of the hidden default password; empty when unset
    std::string default_address;  // NAS address used when the configuration has none
    std::string trust_store;      // CA file or directory for https; empty = libcurl's default
};

// Reads the settings file anew. A missing file, or one that is not a regular file of the
// effective user writable by nobody else, gives empty settings (the latter with a warning).
Settings load_settings();

} // namespace nas

#endif
