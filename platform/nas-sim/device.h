// The NAS that nas-sim plays: its sessions and a built-in device whose settings the set
// requests change, answered as the NAS's CGI interface answers, in XML.
#ifndef NAS_SIM_DEVICE_H
#define NAS_SIM_DEVICE_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nassim {

// One CGI request as received.
struct Request {
    std::string method;
    std::string uri;                                          // path and query exactly as received
    std::string path;                                         // without the leading "/" and the query
    std::vector<std::pair<std::string, std::string>> query;   // decoded as a CGI decodes them
    std::string upload_name;                                  // file name of the "file" field
    std::string upload_sha256;                                // hex digest of its content
    size_t upload_size = 0;

    // The first value of key, or def.
    std::string get(const std::string &key, const std::string &def = "") const;
    bool has(const std::string &key) const;
    std::vector<std::string> all(const std::string &key) const;
    // The CGI path with its subfunc, func, wiz_func or chart_func.
    std::string route() const;
};

// Splits a query text into decoded pairs ("%XX" and "+" decoded, empty parts skipped).
std::vector<std::pair<std::string, std::string>> parse_query(const std::string &query);

struct Account {
    std::string name;
    std::string password;
    bool admin = false;
    bool enabled = true;
};

class Device {
public:
    // expire_after: requests a session answers before it ends; 0 = never.
    Device(std::vector<Account> accounts, unsigned expire_after);

    // Whether the request's sid names a live session; counts the request against it.
    bool touch_session(const Request &request);
    // The XML reply of a request, given whether its session was live.
    std::string answer(const Request &request, bool live);

private:
    struct Session {
        std::string user;
        unsigned requests = 0;
    };
    struct Volume {
        int number;
        std::string label, pool, capacity;
        int status;
    };
    struct Share {
        std::string name, volume;
        bool nfs_access = false;
        std::string allowed_ip = "*", squash = "root_squash", permission = "rw";
    };
    struct Interface {
        int id;
        std::string mac, type, ip, netmask, gateway, static_ip, static_netmask, static_gateway;
    };
    struct App {
        std::string filename;
        int status;
    };

    std::string login(const Request &request);
    std::string logout(const Request &request);
    std::string network_request(const Request &request);
    std::string priv_request(const Request &request);
    std::string wizard(const Request &request);
    std::string sys_request(const Request &request);
    std::string app_request(const Request &request);
    std::string smart(const Request &request);
    std::string disk_manage(const Request &request);
    std::string usage() const;

    std::mutex mutex_;
    unsigned expire_after_;
    std::vector<Account> accounts_;
    std::map<std::string, Session> sessions_;

    bool nfs_ = true, nfs4_ = false, smb_ = true, afp_ = false;
    bool ftp_ = true, rate_control_ = false;
    int download_rate_ = 0, upload_rate_ = 0;
    bool ssh_ = true, sftp_ = false;
    std::string ssh_port_ = "22";
    std::vector<std::pair<std::string, bool>> ssh_users_{{"admin", true}, {"guest", false}};
    bool snmp_ = false;
    std::string snmp_port_ = "161", snmp_community_ = "public", snmp_event_count_ = "3";
    bool reset_ = true, standby_ = false, low_space_ = true, buzzer_quiet_ = false, buzzer_ = true,
         write_cache_ = true;
    std::string standby_time_ = "30", low_space_size_ = "5", led_logo_ = "1", fan_speed_ = "2", fan_mode_ = "1";
    std::vector<Interface> interfaces_;
    std::vector<App> apps_{{"Transcoder_1.2.qpkg", 1}};
    std::vector<int> pools_{1};
    std::vector<Volume> volumes_;
    std::vector<Share> shares_;
    std::string power_;
};

} // namespace nassim

#endif
