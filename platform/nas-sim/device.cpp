// The built-in NAS: sessions, settings, disks and storage, and the XML of every answer.
#include "device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace nassim {
namespace {

// Turns a decoded CGI request into an XML reply, working on settings held in memory. parse_query
// cuts a query into pairs, which Request's lookups then search. Device::answer picks a handler by
// path, and the handler reads its subfunction, applies changes if asked, and builds nested
// elements from el, node and own. touch_session has to run first, since its result is the live
// argument that decides whether a handler is reached. Both functions take the same mutex, and the
// private handlers count on answer holding it.
constexpr const char *B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 15 for a hexadecimal digit of either case. The -1 for other characters is what decode
// tests before it treats "%" as an escape.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes URL encoding for one key or value. "%41+b" becomes "A b"; a "%" without two hex digits
// after it, as in "5%" or "%zz", stays as it is.
std::string decode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // A plus sign stands for a blank here, so a Base64 "+" in a query has to arrive as
            // "%2B". Sent bare it becomes a blank, which base64_decode refuses.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += char(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            // Skips the two digits just used; the loop's own increment passes the "%".
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Decodes Base64; false at a character outside the alphabet.
bool base64_decode(const std::string &text, std::string &out)
{
    out.clear();
    unsigned bits = 0, value = 0;
    for (char c : text) {
        if (c == '=')
            break;
        // The index in B64 is the six-bit value of the character. The test for a zero byte is
        // needed because strchr also finds the terminator and would return index 64.
        const char *p = c ? strchr(B64, c) : nullptr;
        if (!p)
            return false;
        // Collects six bits a character and gives out a byte as soon as eight are there. "TWE="
        // yields 6, 12 and 18 bits: "M" comes out at 12, "a" at 18 less 8, and the two bits left
        // over are dropped. Older bits may run off the top of value, which is harmless because the
        // mask takes just the eight wanted.
        value = (value << 6) | unsigned(p - B64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((value >> bits) & 0xff);
        }
    }
    return true;
}

// Makes text fit for element content, so that a name such as "a<b&c" cannot break the reply apart.
// It becomes "a&lt;b&amp;c".
std::string escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Builds a leaf element. The text is escaped here and the name is not, so names must be plain
// literals.
std::string el(const std::string &name, const std::string &text)
{
    return "<" + name + ">" + escape(text) + "</" + name + ">";
}
// Also takes the bool settings, which promote to int and so appear as 1 or 0.
std::string el(const std::string &name, int value)
{
    return el(name, std::to_string(value));
}
// Wraps elements that are already built. The children are inserted unescaped, since escaping them
// again would turn their tags into text; raw values must go through el first.
std::string node(const std::string &name, const std::string &children)
{
    return "<" + name + ">" + children + "</" + name + ">";
}
std::string own(const std::string &children)
{
    return node("func", node("ownContent", children));
}
std::string result(int code)
{
    return el("result", code);
}

// Makes a session id of 32 lower-case hex digits from 16 bytes of /dev/urandom.
std::string random_sid()
{
    unsigned char bytes[16] = {0};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A short read counts as a failure as well, so a half-filled buffer is not used.
        if (read(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes))
            memset(bytes, 0, sizeof bytes);
        close(fd);
    }
    std::string sid;
    char hex[3];
    for (unsigned char b : bytes) {
        snprintf(hex, sizeof hex, "%02x", b);
        sid += hex;
    }
    return sid;
}

std::string octets(const std::string &address)
{
    unsigned a[4] = {0, 0, 0, 0};
    sscanf(address.c_str(), "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]);
    return el("IP1", int(a[0])) + el("IP2", int(a[1])) + el("IP3", int(a[2])) + el("IP4", int(a[3]));
}

struct SmartAttribute {
    int id;
    const char *name;
    const char *value, *worst, *threshold, *raw;
};
// Reported alike for each disk; smart adds the "Good" status and the Exists flag itself.
const SmartAttribute SMART[] = {
    {1, "Raw_Read_Error_Rate", "100", "100", "016", "0"},
    {5, "Reallocated_Sector_Ct", "100", "100", "005", "0"},
    {9, "Power_On_Hours", "098", "098", "000", "14021"},
    {194, "Temperature_Celsius (Min/Max 20/45)", "171", "150", "000", "35"},
};
// Both the upper limit of dev_id in smart and the number of rows in disk_manage's Disk_Info, so
// the two agree on which disks exist.
constexpr int DISKS = 4;

} // namespace

// Splits first and decodes afterwards, so an encoded "%26" or "%3D" inside a value does not act as
// a separator. "a=1&&b" gives (a, 1) and (b, empty). Order and repeated keys are kept, which all
// and the interface editing in sys_request depend on.
std::vector<std::pair<std::string, std::string>> parse_query(const std::string &query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // The "<=" lets the loop end by itself: after the last part, end is query.size() and start
    // becomes one more than that. A start equal to the size is still valid for find and substr.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string part = query.substr(start, end - start);
        if (!part.empty()) {
            // Cuts at the first "=", so later ones stay in the value: "pwd=YQ==" keeps its Base64
            // padding.
            size_t eq = part.find('=');
            if (eq == std::string::npos)
                pairs.emplace_back(decode(part), "");
            else
                pairs.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

std::string Request::get(const std::string &key, const std::string &def) const
{
    for (const auto &p : query)
        if (p.first == key)
            return p.second;
    return def;
}

// True for a key with an empty value too, which get cannot tell from a missing key. The checkbox
// settings rely on this.
bool Request::has(const std::string &key) const
{
    for (const auto &p : query)
        if (p.first == key)
            return true;
    return false;
}

// Returns the values of a repeated key in request order, and an empty list if the key is absent;
// the delete loops then do nothing.
std::vector<std::string> Request::all(const std::string &key) const
{
    std::vector<std::string> values;
    for (const auto &p : query)
        if (p.first == key)
            values.push_back(p.second);
    return values;
}

// Builds the key under which the server looks up canned replies, delays and drops, such as
// "cgi-bin/priv/privRequest.cgi?subfunc=user". If several of the four keys are present, the first
// in this list wins. Other parameters are left out, so reading and applying share one route.
std::string Request::route() const
{
    for (const char *key : {"subfunc", "func", "wiz_func", "chart_func"})
        if (has(key))
            return path + "?" + key + "=" + get(key);
    return path;
}

// Sets the starting state that needs more than the defaults in the class: interfaces, volumes and
// shares.
Device::Device(std::vector<Account> accounts, unsigned expire_after)
    : expire_after_(expire_after), accounts_(std::move(accounts))
{
    // The last three addresses are the static ones. They equal the current ones on the static
    // interface and are zero on the DHCP one, until an edit sets them.
    interfaces_ = {
        {1, "00:08:9b:c4:10:01", "static", "192.0.2.10", "255.255.255.0", "192.0.2.1", "192.0.2.10",
         "255.255.255.0", "192.0.2.1"},
        {2, "00:08:9b:c4:10:02", "dhcp", "198.51.100.7", "255.255.255.0", "198.51.100.1", "0.0.0.0", "0.0.0.0",
         "0.0.0.0"},
    };
    volumes_ = {{1, "DataVol1", "1", "8000000000000", 0}, {2, "OptVol", "1", "1000000000000", 0}};
    shares_ = {{"partition_data", "1"}, {"partition_opt", "2"}};
    shares_[0].nfs_access = true;
    shares_[0].allowed_ip = "192.0.2.0/24";
}

// Call it once for a request and before answer, because it counts as well as checks. The mutex is
// released on return, so another request may end the session before answer runs; answer then still
// goes by the result it was given.
bool Device::touch_session(const Request &request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string sid = request.get("sid");
    auto it = sessions_.find(sid);
    if (sid.empty() || it == sessions_.end())
        return false;
    // Counts before comparing, so with a limit of 2 the first two requests pass and the third
    // erases the session and is dead. With a limit of 0 nothing is counted.
    if (expire_after_ && ++it->second.requests > expire_after_) {
        sessions_.erase(it);
        return false;
    }
    return true;
}

std::string Device::answer(const Request &request, bool live)
{
    // Held until the reply is built, so a change and the state reported after it belong together.
    // The mutex is not recursive: no handler may lock it again or call touch_session.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string body;
    const std::string &p = request.path;
    // Login and logout come before the live test, since a client without a session must be able to
    // log in. The presence of "user" tells the two apart.
    if (p == "cgi-bin/authLogin.cgi") {
        body = request.has("user") ? login(request) : logout(request);
    } else if (!live) {
        // A dead session gets this one element and no handler runs, so it can change nothing.
        body = el("authPassed", 0);
    } else {
        // Goes ahead of whatever the handler returns. A path without a handler, or a handler that
        // returns an empty string, leaves a reply with just this element.
        body = el("authPassed", 1);
        if (p == "cgi-bin/net/networkRequest.cgi")
            body += network_request(request);
        else if (p == "cgi-bin/priv/privRequest.cgi")
            body += priv_request(request);
        else if (p == "cgi-bin/wizReq.cgi" || p == "cgi-bin/priv/privWizard.cgi")
            body += wizard(request);
        else if (p == "cgi-bin/sys/sysRequest.cgi")
            body += sys_request(request);
        else if (p == "cgi-bin/application/appRequest.cgi")
            body += app_request(request);
        else if (p == "cgi-bin/disk/qsmart.cgi")
            body += smart(request);
        else if (p == "cgi-bin/disk/disk_manage.cgi")
            body += disk_manage(request);
        else if (p == "cgi-bin/management/chartReq.cgi")
            body += usage();
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QDocRoot version=\"1.0\">" + body + "</QDocRoot>\n";
}

// The password arrives in Base64 and is decoded before it is compared. Bad Base64, an unknown
// name, a wrong password and a disabled account all end in the same authPassed 0.
std::string Device::login(const Request &request)
{
    std::string password;
    if (!base64_decode(request.get("pwd"), password))
        return el("authPassed", 0);
    for (const Account &account : accounts_) {
        if (account.name != request.get("user") || account.password != password || !account.enabled)
            continue;
        std::string sid = random_sid();
        // Adds a session without touching others of the same user, so one account can be logged in
        // several times. The request count starts at 0.
        sessions_[sid] = Session{account.name, 0};
        return el("authPassed", 1) + el("authSid", sid) + el("username", account.name) +
               el("isAdmin", account.admin ? 1 : 0);
    }
    return el("authPassed", 0);
}

// Erasing an unknown or empty sid does nothing, and the reply is the same as for a live one.
std::string Device::logout(const Request &request)
{
    sessions_.erase(request.get("sid"));
    return el("authPassed", 1);
}

// Each subfunction applies first if asked and then reports, so a setting request is answered with
// the new values and a reading one with the present values. An unknown subfunction returns
// nothing.
std::string Device::network_request(const Request &r)
{
    std::string sub = r.get("subfunc");
    bool apply = r.get("apply") == "1";
    if (sub == "nfs_srv") {
        // A browser form leaves out a cleared checkbox, so absence means off. An apply must
        // therefore carry every box that is to stay on; one without chk_nfsserver_v4 turns that
        // setting off.
        if (apply)
            nfs_ = r.has("chk_nfsserver"), nfs4_ = r.has("chk_nfsserver_v4");
        return own(el("nfsServerEnabled", nfs_) + el("nfsServerEnabledV4", nfs4_));
    }
    if (sub == "ms_net") {
        if (apply)
            smb_ = r.has("chk_msserver");
        return own(el("msServerEnabled", smb_));
    }
    if (sub == "apple_net") {
        if (apply)
            afp_ = r.has("chk_appletalk");
        return own(el("appletalkEnabled", afp_));
    }
    if (sub == "ftp_srv") {
        if (apply) {
            // Here the value counts and not just the presence of the field. Bandwidth control can
            // be on only together with FTP, and the stored rates change only while it is on, so
            // switching it off keeps them.
            ftp_ = r.get("chk_ftp") == "checkbox";
            rate_control_ = ftp_ && r.get("chk_bcontrol") == "checkbox";
            if (rate_control_)
                download_rate_ = atoi(r.get("txt_drate").c_str()), upload_rate_ = atoi(r.get("txt_urate").c_str());
        }
        return own(el("ftpServerEnabled", ftp_) + el("enableBandwidthControl", rate_control_) +
                   el("downloadRatePerConnection", download_rate_) + el("uploadRatePerConnection", upload_rate_));
    }
    if (sub == "tel_ssh") {
        // One subfunction serves two forms, told apart by action. This one replaces the whole user
        // list, and each name sent is enabled; an apply without adduser empties it.
        if (apply && r.get("action") == "allowuser") {
            ssh_users_.clear();
            for (const std::string &user : r.all("adduser"))
                ssh_users_.emplace_back(user, true);
        } else if (apply) {
            ssh_ = r.get("chk_ssh") == "1";
            // The port changes only while SSH is being switched on, and a missing txt_ssh keeps
            // the old one. SFTP depends on SSH and goes off with it.
            if (ssh_)
                ssh_port_ = r.get("txt_ssh", ssh_port_);
            sftp_ = ssh_ && r.get("chk_sftp") == "1";
        }
        if (r.get("action") == "allowuser") {
            std::string users;
            for (const auto &u : ssh_users_)
                users += node("user", el("Name", u.first) + el("Enabled", u.second ? 1 : 0));
            return own(node("ssh_allow_user", users));
        }
        return own(el("sshEnabled", ssh_) + el("sshPort", ssh_port_) + el("sftpEnabled", sftp_));
    }
    if (sub == "snmp") {
        if (apply) {
            snmp_ = r.get("chk_snmp") == "on";
            // Switching SNMP off leaves port, community and count as they were. When it is on,
            // port and community are taken as sent, while a missing event_count keeps the old
            // count.
            if (snmp_) {
                snmp_port_ = r.get("snmp_port");
                snmp_community_ = r.get("snmp_community");
                snmp_event_count_ = r.get("event_count", snmp_event_count_);
            }
        }
        return own(el("snmp_enable", snmp_) + el("snmp_port", snmp_port_) + el("snmp_community", snmp_community_) +
                   el("snmp_event_count", snmp_event_count_));
    }
    return "";
}

std::string Device::priv_request(const Request &r)
{
    std::string sub = r.get("subfunc");
    bool apply = r.get("apply") == "1";
    if (sub == "user") {
        if (apply) {
            // Removes every account whose name equals a listed one; the comparison is exact,
            // unlike the filter below. Names that match nothing are passed over.
            for (const std::string &name : r.all("user_list"))
                accounts_.erase(std::remove_if(accounts_.begin(), accounts_.end(),
                                               [&](const Account &a) { return a.name == name; }),
                                accounts_.end());
            return "";
        }
        // Like the NAS, the filter matches names that contain it, whatever their case.
        std::string filter = r.get("filter"), users;
        // An empty filter matches every name, because strcasestr finds an empty string at the
        // start of any text. A missing filter thus lists all accounts.
        for (const Account &a : accounts_)
            if (strcasestr(a.name.c_str(), filter.c_str()))
                users += node("user", el("username", a.name) + el("user_enable", a.enabled ? 1 : 0) +
                                          el("isAdmin", a.admin ? 1 : 0));
        return node("userroot", node("data", users));
    }
    if (sub == "share") {
        if (apply) {
            for (const std::string &name : r.all("share_list"))
                shares_.erase(std::remove_if(shares_.begin(), shares_.end(),
                                             [&](const Share &s) { return s.name == name; }),
                              shares_.end());
            return "";
        }
        std::string shares;
        for (const Share &s : shares_)
            shares += node("share", el("sharename", s.name) + el("vol_no", s.volume) + el("hidden", 0));
        // Shares come wrapped in own, while the user list above goes straight under the root.
        return own(node("shareInfo", node("data", shares)));
    }
    return "";
}

std::string Device::wizard(const Request &r)
{
    std::string func = r.get("wiz_func");
    if (func == "user_create") {
        std::string password;
        // A password that is not valid Base64 creates no account. The reply is empty either way,
        // so a client has to list the users to learn the outcome. New accounts are enabled and not
        // administrators.
        if (base64_decode(r.get("a_passwd"), password))
            accounts_.push_back(Account{r.get("a_username"), password, false, true});
        return "";
    }
    if (func == "share_create") {
        // The NFS fields take the defaults of Share: no access, any address "*", "root_squash" and
        // "rw".
        shares_.push_back(Share{r.get("share_name"), r.get("vol_no")});
        return "";
    }
    if (func == "share_nfs_control") {
        auto it = std::find_if(shares_.begin(), shares_.end(),
                               [&](const Share &s) { return s.name == r.get("sharename"); });
        // An unknown share ends here without a shareNFS element, and this must come before it is
        // dereferenced.
        if (it == shares_.end())
            return "";
        // Setting falls through to the report below, so both actions answer with the share's
        // current state. The four fields are replaced together; one that is missing becomes empty,
        // or no access.
        if (r.get("action") == "set_share_nfs_control") {
            it->nfs_access = r.get("access") == "TRUE";
            it->allowed_ip = r.get("allowIp");
            it->permission = r.get("permission");
            it->squash = r.get("squash_option");
        }
        return node("shareNFS", el("access", it->nfs_access ? "TRUE" : "FALSE") + el("shareName", it->name) +
                                    el("allowIp", it->allowed_ip) + el("squash_option", it->squash) +
                                    el("permission", it->permission));
    }
    return "";
}

std::string Device::sys_request(const Request &r)
{
    std::string sub = r.get("subfunc");
    if (sub == "hardware") {
        if (r.get("apply") == "1") {
            // The switches follow the presence of their fields, so a missing one turns off. The
            // values after them keep their old setting when missing, because the old value is
            // passed as the default.
            reset_ = r.has("reset_en"), standby_ = r.has("sby_en"), write_cache_ = r.has("write_cache_en");
            buzzer_quiet_ = r.has("buzzer_quiet"), buzzer_ = r.has("buzzer_en"), low_space_ = r.has("falert_en");
            standby_time_ = r.get("sby_time", standby_time_);
            low_space_size_ = r.get("falert_size", low_space_size_);
            led_logo_ = r.get("setlogoledmode", led_logo_);
            fan_speed_ = r.get("Fan_speed", fan_speed_);
            fan_mode_ = r.get("tfan_mode", fan_mode_);
        }
        // Shapes one switch as an element with an enable child, and puts extra, which must be
        // finished XML, after it.
        auto enable = [](const char *name, bool on, const std::string &extra = "") {
            return node(name, el("enable", on ? 1 : 0) + extra);
        };
        return own(enable("reset", reset_) + enable("standby", standby_, el("timeInterval", standby_time_)) +
                   enable("freesizeAlert", low_space_, el("size", low_space_size_)) +
                   enable("buzzer_quiet", buzzer_quiet_) + enable("buzzer", buzzer_) +
                   enable("writeCache", write_cache_) + el("ledlogoModel", led_logo_) +
                   node("Smart_Fan", el("Fan_Speed", fan_speed_) + el("tfan_mode", fan_mode_)));
    }
    if (sub == "net_setting") {
        if (r.get("apply") == "edit_interface") {
            Interface *current = nullptr;
            for (const auto &p : r.query) {
                if (p.first == "interfaceId") {
                    // Cleared first, so that fields after an unknown id are ignored instead of
                    // landing on the interface before it.
                    current = nullptr;
                    for (Interface &i : interfaces_)
                        if (i.id == atoi(p.second.c_str()))
                            current = &i;
                } else if (current && p.first == "NetSelect") {
                    current->type = p.second == "DHCP" ? "dhcp" : "static";
                } else if (current && p.first == "StaticIP") {
                    // Changes the address in use and the stored static one together, whatever the
                    // interface's type is.
                    current->static_ip = current->ip = p.second;
                } else if (current && p.first == "Netmask") {
                    current->static_netmask = current->netmask = p.second;
                } else if (current && p.first == "Gateway") {
                    current->static_gateway = current->gateway = p.second;
                }
            }
            return "";
        }
        std::string infos;
        for (const Interface &i : interfaces_)
            infos += node("IPInfo", el("interfaceId", i.id) + el("macAddress", i.mac) + el("IPType", i.type) +
                                        node("IP", octets(i.ip)) + node("netmask", octets(i.netmask)) +
                                        node("gateway", octets(i.gateway)) + node("StaticIP", octets(i.static_ip)) +
                                        node("StaticNetmask", octets(i.static_netmask)) +
                                        node("StaticGateway", octets(i.static_gateway)));
        return node("model", el("displayModelName", "NS-880 Cinema Store")) + own(infos);
    }
    if (sub == "power_mgmt") {
        power_ = r.get("apply");
        return "";
    }
    return "";
}

std::string Device::app_request(const Request &r)
{
    std::string apply = r.get("apply");
    if (apply == "10")
        return own(node("qItem", el("name", "Transcoder") + node("attr", el("version", "1.2.0"))) +
                   node("qItem", el("name", "MediaIndexer") + node("attr", el("version", "3.4.1"))));
    // Has to come before the plain apply of "1" below, which would otherwise take this status
    // query for an upload.
    if (apply == "1" && r.get("getstatus") == "2") {
        std::string apps;
        for (const App &a : apps_)
            apps += node("app", el("filename", a.filename) + el("updateStatus", a.status));
        return own(apps);
    }
    if (apply == "1") {
        // The web server fills in upload_name from the posted "file" field. Without a name nothing
        // is added and retValue is 0.
        bool received = !r.upload_name.empty();
        if (received)
            apps_.push_back(App{r.upload_name, 3});
        return own(el("retValue", received ? 1 : 0));
    }
    return "";
}

std::string Device::smart(const Request &r)
{
    std::string func = r.get("func");
    int disk = atoi(r.get("dev_id").c_str());
    // atoi gives 0 for a missing or non-numeric dev_id, so those are refused along with numbers
    // beyond the last disk.
    if (disk < 1 || disk > DISKS)
        return "";
    if (func == "smartinfo") {
        std::string attrs;
        for (const SmartAttribute &a : SMART)
            attrs += node("Attrs", el("AttrID", a.id) + el("AttrName", a.name) + el("RawValue", a.raw) +
                                       el("Value", a.value) + el("WorstValue", a.worst) +
                                       el("Threshold", a.threshold) + el("Status", "Good") + el("Exists", 1));
        return node("SmartAttrs", attrs);
    }
    if (func == "driveinfo")
        return node("DriveInfo", el("model", "HDD-8000 Cinema") + el("serial", "ZX40" + std::to_string(disk)) +
                                     el("capacity", "8001563222016"));
    // The temperature differs by disk: disk 3 reports 38.
    if (func == "summary")
        return node("Summary", el("health", "Good") + el("temperature", 35 + disk));
    return "";
}

std::string Device::disk_manage(const Request &r)
{
    std::string func = r.get("func"), out;
    // Sections are asked for by flags of their own and appended in a fixed order, so one request
    // can fetch several. With no flag set the result is empty.
    if (func == "extra_get") {
        if (r.get("Enclosure_Info") == "1") {
            std::string disks;
            for (int d = 1; d <= DISKS; ++d)
                disks += node("row", el("hd_no", "0000:" + std::to_string(d)) + el("hd_status", "0") +
                                         el("hd_model", "HDD-8000 Cinema") + el("hd_capacity", "8TB"));
            out += node("Enclosure_Info", el("enc_model", "NS-880") + el("enc_sn", "Q21AB00123") +
                                              el("CPUTemp", 48) + el("SystemTemp", 37) + el("FanRPM1", 1520) +
                                              el("FanRPM2", 1490) + el("FanRPM3", 1505) + node("Disk_Info", disks));
        }
        if (r.get("Raid_Info") == "1")
            out += node("Raid_Info", node("row", el("raidID", 1) + el("pd_list", "1:2:3:4") +
                                                     el("progress", "(100.0%)") + el("status", "0") +
                                                     el("raid_level", "5")));
        if (r.get("extra_pool_index") == "1" || r.get("Pool_Info") == "1") {
            std::string rows;
            for (int id : pools_)
                rows += node("row", el("poolID", id) + el("pool_status", "0") + el("raid_level", "5") +
                                        el("capacity_bytes", "24004689666048"));
            // The result element stands beside Pool_Index, not inside it, and is sent even when no
            // pool is left.
            out += node("Pool_Index", rows) + result(0);
        }
        if (r.get("Volume_Info") == "1") {
            std::string rows;
            for (const Volume &v : volumes_)
                rows += node("row", el("vol_no", v.number) + el("vol_label", v.label) + el("vol_status", v.status) +
                                        el("poolID", v.pool) + el("capacity", v.capacity));
            out += node("Volume_Info", rows);
        }
        return out;
    }
    if (func == "pool_mgmt_set") {
        if (r.get("pool_create") == "1") {
            // Takes the highest id plus one: pools 1 and 3 give 4. The test for an empty list is
            // needed because max_element would return end, which must not be dereferenced.
            pools_.push_back(pools_.empty() ? 1 : *std::max_element(pools_.begin(), pools_.end()) + 1);
            return result(0);
        }
        // Without pool_create the request means deletion. An id that is not in the list answers -1
        // and changes nothing.
        int id = atoi(r.get("poolID").c_str());
        auto it = std::find(pools_.begin(), pools_.end(), id);
        if (it == pools_.end())
            return result(-1);
        pools_.erase(it);
        return result(0);
    }
    if (func == "volume_mgmt") {
        if (r.get("vol_create") == "1") {
            int pool = atoi(r.get("poolID").c_str());
            // A volume can be created only on a pool that exists at that moment; otherwise the
            // answer is -1.
            if (std::find(pools_.begin(), pools_.end(), pool) == pools_.end())
                return result(-1);
            // One above the highest number in use, or 1 with no volumes. Volumes 1 and 2 give 3; a
            // gap lower down is not filled, but the number of a deleted last volume is used again.
            int number = 1;
            for (const Volume &v : volumes_)
                number = std::max(number, v.number + 1);
            volumes_.push_back(Volume{number, r.get("volumeLabel"), r.get("poolID"), r.get("lv_capacity"), 0});
            return result(0);
        }
        int id = atoi(r.get("volumeID").c_str());
        auto it = std::find_if(volumes_.begin(), volumes_.end(), [&](const Volume &v) { return v.number == id; });
        if (it == volumes_.end())
            return result(-1);
        volumes_.erase(it);
        return result(0);
    }
    return "";
}

// Lists the volumes as they stand, so created ones appear with the capacity text of their request.
// used_size is the same fixed figure for each.
std::string Device::usage() const
{
    std::string volumes;
    for (const Volume &v : volumes_)
        volumes += node("volume", el("volumeLabel", v.label) + el("volumeValue", v.number) +
                                      el("used_size", "1200000000000") + el("total_size", v.capacity));
    return node("volumeList", volumes);
}

} // namespace nassim
