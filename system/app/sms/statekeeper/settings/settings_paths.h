// Fixed paths of the settings backup, restore and reset. The appliance's layout is
// compiled in; nothing changes these at run time.
#pragma once

namespace persistence {
namespace settings {

// The data directory the backup packs and the restore writes back into.
constexpr const char* DATA_DIR = "/quorin/kq/data/";
constexpr const char* STORE_TEXT_DIR = "/quorin/kq/data/parameters/text/";
constexpr const char* ROOM_CONFIG_FILE = "/quorin/kq/data/velto_config.xml";

// The temporary area where archives are built and unpacked. It must be a directory
// of the server's own user (see TempArea).
constexpr const char* TEMP_DIR = "/tmp/kq/";
constexpr const char* TEMP_DIR_NO_SLASH = "/tmp/kq";
constexpr const char* WORK_DIR = "/tmp/kq/kq420/";
constexpr const char* WORK_DIR_NAME = "kq420/";
constexpr const char* SETTINGS_TARBALL = "/tmp/kq/kq420/settings.tgz";
constexpr const char* BACKUP_ARCHIVE = "/tmp/kq/tavixVeltoConfiguration.tvz";

// Names inside the backup archive, relative to TEMP_DIR, in archive order.
constexpr const char* MEMBER_ROOM_CONFIG = "kq420/tavixVeltoConfiguration.xml";
constexpr const char* MEMBER_SETTINGS_TARBALL = "kq420/settings.tgz";
constexpr const char* MEMBER_PARAMETER_TEXT = "kq420/parameters.txt";
constexpr const char* ROOM_CONFIG_NAME = "tavixVeltoConfiguration.xml";
constexpr const char* OLD_LAYOUT_DIR_NAME = "common/";

// Members of the settings tarball, relative to TEMP_DIR once extracted.
constexpr const char* TAR_DATA_PREFIX = "quorin/kq/data/";
constexpr const char* TAR_PING_DIR = "quorin/kq/data/parameters/ping/";
constexpr const char* TAR_BASE_DIR = "quorin/kq/data/parameters/";
constexpr const char* USER_ACCESS_NAME = ".htdigest";
constexpr const char* AGENT_CONF_NAME = "zolt_agent.conf";

// Factory files, outside the system.
constexpr const char* FACTORY_DIR = "/quorin/kq/etc/";
constexpr const char* FACTORY_ROOM_CONFIG_AES3 = "default_velto_config_aes3.xml";
constexpr const char* FACTORY_ROOM_CONFIG_AES67 = "default_velto_config_aes67.xml";
constexpr const char* ROOM_CONFIG_CONVERTER = "/quorin/kq/bin/config_version_converter.py";

// The standard programs, started directly (never through a shell).
constexpr const char* TAR_PROGRAM = "/bin/tar";
constexpr const char* ZIP_PROGRAM = "/usr/bin/zip";
constexpr const char* UNZIP_PROGRAM = "/usr/bin/unzip";

}  // namespace settings
}  // namespace persistence
