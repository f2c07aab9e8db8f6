// QNAP storage operations: disks, sensors, RAID sets, pools, volumes, shared folders and
// usage.
#include "qnap_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qnap {
namespace {

// Ends in "?", so the first parameter appended needs no "&" in front.
constexpr const char *DISK_MANAGE = "cgi-bin/disk/disk_manage.cgi?";
constexpr int32_t POOL_CREATE_TIMEOUT = 120;
constexpr int32_t VOLUME_GET_TIMEOUT = 60;
// The longest wait in this group, five times that of creating a pool; volume_remove also asks the
// NAS to stop services.
constexpr int32_t VOLUME_REMOVE_TIMEOUT = 600;

// Joins a parameter name to a changing number so that each request has a different address. The
// number follows the key directly: a key ending in "0." makes it look like a decimal fraction,
// while one ending in "=" leaves it whole.
std::string breaker(const char *key)
{
    return key + std::to_string(cache_breaker());
}

// The NAS's own result code: the root child result as a decimal integer. A reply
// without it counts as a failed reply.
int32_t nas_result(nas_ops_t *ops, const char *name, const std::string &path, int32_t timeout)
{
    Reply reply;
    int32_t r = timeout > 0 ? request_timed(ops, timeout, name, path, reply.out()) : request(ops, name, path, reply.out());
    if (r != 0)
        return r;
    const char *result = xml_parser_get_value(reply.root(), "result");
    return result ? int32_t(integer(result)) : NAS_EFAILED;
}

// ---- disks ----

int32_t smart_get(nas_ops_t *ops, nas_smart_table_t *table)
{
    if (!table)
        return NAS_EINVAL;
    int32_t disk = table->disk_id;
    memset(table, 0, sizeof *table);
    table->disk_id = disk;
    Reply reply;
    xml_parser_node *attrs = nullptr;
    int32_t r = request_element(ops, "smart_get",
                                "cgi-bin/disk/qsmart.cgi?func=smartinfo&kick=1" + breaker("&cound=") + "&dev_id=" +
                                    std::to_string(disk), reply, "SmartAttrs", attrs);
    if (r != 0)
        return r;
    int32_t result = 0;
    each_child(attrs, "Attrs", [&](const xml_parser_node *a) {
        const char *names[] = {"AttrID", "AttrName", "RawValue", "Value", "WorstValue", "Threshold", "Status", "Exists"};
        const char *v[8];
        // All eight texts are collected before a slot is taken, so an entry with a missing element
        // fails the call without leaving a half-filled attribute. The order of names fixes the
        // meaning of v[0] to v[7] below.
        for (int i = 0; i < 8; ++i)
            if (!(v[i] = xml_parser_get_value(a, names[i]))) {
                result = NAS_EFAILED;
                return false;
            }
        nas_smart_attribute_t &attr = table->attributes[table->count++];
        attr.id = uint32_t(strtoul(v[0], nullptr, 10));
        // Keeps the name only up to its first space: "Spin_Up_Time (ms)" is stored as
        // "Spin_Up_Time".
        copy(attr.name, std::string(v[1], strcspn(v[1], " ")).c_str());
        copy(attr.raw_value, v[2]);
        copy(attr.value, v[3]);
        copy(attr.worst_value, v[4]);
        copy(attr.threshold, v[5]);
        copy(attr.status, v[6]);
        attr.exists = flag(v[7]);
        // Using up the last slot is reported as a failure, not as a full table, so a successful
        // result holds fewer than NAS_SMART_MAX attributes.
        if (table->count >= NAS_SMART_MAX) {
            result = NAS_EFAILED;
            return false;
        }
        return true;
    });
    return result;
}

// Runs two queries for the same disk and gathers both answers in one property list.
int32_t drive_get(nas_ops_t *ops, nas_id_properties_t *drive)
{
    if (!drive)
        return NAS_EINVAL;
    const std::pair<const char *, const char *> steps[] = {{"drive_info_get", "driveinfo"},
                                                           {"drive_summary_get", "summary"}};
    // Element i belongs to the reply of steps[i], so the two arrays must be kept in the same
    // order.
    const char *elements[] = {"DriveInfo", "Summary"};
    // Cleared once, outside the loop, so that the second query adds to the first. If the second
    // fails, the properties of the first are still in the list.
    drive->properties.count = 0;
    for (int i = 0; i < 2; ++i) {
        Reply reply;
        xml_parser_node *element = nullptr;
        int32_t r = request_element(ops, steps[i].first,
                                    std::string("cgi-bin/disk/qsmart.cgi?func=") + steps[i].second + "&kick=1" +
                                        breaker("&cound=") + "&dev_id=" + std::to_string(drive->id),
                                    reply, elements[i], element);
        if (r != 0)
            return r;
        qnap_collect_properties(element, &drive->properties);
    }
    return 0;
}

// Sorts the children of Enclosure_Info into two groups in one pass: the rows of Disk_Info become
// disks, and any other child with text becomes a property of the enclosure. disks[d] and
// summaries[d] describe the same disk.
int32_t enclosure_get(nas_ops_t *ops, nas_enclosure_info_t *info)
{
    if (!info)
        return NAS_EINVAL;
    memset(info, 0, sizeof *info);
    Reply reply;
    xml_parser_node *enclosure = nullptr;
    int32_t r = request_element(ops, "enclosure_get",
                                std::string(DISK_MANAGE) + "func=extra_get&enclosureID=0&Enclosure_Info=1" + breaker("&dc=0."),
                                reply, "Enclosure_Info", enclosure);
    if (r != 0)
        return r;
    for (xml_parser_node *child = enclosure->children; child; child = child->next) {
        if (strcmp(child->name, "Disk_Info") == 0) {
            each_child(child, "row", [&](const xml_parser_node *row) {
                // The limit is tested before a slot is taken, so it also holds if the array was
                // already filled by an earlier Disk_Info element.
                if (info->disk_count >= NAS_DISK_MAX)
                    return false;
                int32_t d = info->disk_count++;
                qnap_collect_properties(row, &info->disks[d]);
                if (const char *status = xml_parser_get_value(row, "hd_status"))
                    info->summaries[d].state = qnap_status_code_to_state(status);
                if (const char *number = xml_parser_get_value(row, "hd_no")) {
                    unsigned n = 0;
                    // Only numbers written with the "0000:" prefix are understood: "0000:3" gives
                    // 3, and any other form gives 0.
                    info->summaries[d].number = sscanf(number, "0000:%u", &n) == 1 ? n : 0;
                }
                return true;
            });
        } else if (child->value && child->value[0]) {
            nas_property_t &item = info->enclosure.items[info->enclosure.count++];
            copy(item.name, child->name);
            copy(item.value, child->value);
            // Checked after each addition, so the loop ends before the next property would be
            // written past the end of the array.
            if (info->enclosure.count >= NAS_PROPERTY_MAX)
                break;
        }
    }
    return 0;
}

// Turns a fixed set of elements into named sensors. New entries are added from sensors->count
// onwards and the count is not cleared here, so the caller must set it before the call.
int32_t sensors_get(nas_ops_t *ops, nas_sensor_list_t *sensors)
{
    if (!sensors)
        return NAS_EINVAL;
    Reply reply;
    xml_parser_node *enclosure = nullptr;
    int32_t r = request_element(ops, "sensors-list-get", std::string(DISK_MANAGE) + "func=extra_get&Enclosure_Info=1&enclosureID=0",
                                reply, "Enclosure_Info", enclosure);
    if (r != 0)
        return r;
    const struct {
        const char *name;
        int32_t type;
        const char *element;
    } table[] = {{"CPU", NAS_SENSOR_TEMPERATURE, "CPUTemp"},
                 {"System", NAS_SENSOR_TEMPERATURE, "SystemTemp"},
                 {"Fan1", NAS_SENSOR_FAN, "FanRPM1"},
                 {"Fan2", NAS_SENSOR_FAN, "FanRPM2"},
                 {"Fan3", NAS_SENSOR_FAN, "FanRPM3"}};
    // A sensor whose element is missing or not numeric is skipped without an error, so a NAS with
    // fewer fans simply gives a shorter list.
    for (const auto &s : table) {
        const char *text = xml_parser_get_value(enclosure, s.element);
        if (!text)
            continue;
        char *end = nullptr;
        // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise
        // reject a good reading.
        errno = 0;
        long long value = strtoll(text, &end, 10);
        // Text after the number is accepted: "45 C" gives 45. Text with no leading number leaves
        // end at the start and is skipped, as is a value that would not fit the 32-bit field.
        if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
            continue;
        if (sensors->count >= NAS_SENSOR_MAX)
            return NAS_EFAILED;
        nas_sensor_t &sensor = sensors->sensors[sensors->count++];
        copy(sensor.name, s.name);
        sensor.type = s.type;
        sensor.value = int32_t(value);
    }
    return 0;
}

// ---- RAID, pools, volumes ----

int32_t raid_get(nas_ops_t *ops, nas_raid_list_t *raids)
{
    if (!raids)
        return NAS_EINVAL;
    memset(raids, 0, sizeof *raids);
    Reply reply;
    xml_parser_node *info = nullptr;
    int32_t r = request_element(ops, "raid_get", std::string(DISK_MANAGE) + "func=extra_get&Raid_Info=1&raidID=1",
                                reply, "Raid_Info", info);
    if (r != 0)
        return r;
    // A row lacking one of its four elements is a reply the NAS never gives: it fails the
    // operation rather than report a RAID set with made-up values.
    int32_t result = 0;
    each_child(info, "row", [&](const xml_parser_node *row) {
        const char *id = xml_parser_get_value(row, "raidID");
        const char *disks = xml_parser_get_value(row, "pd_list");
        const char *progress = xml_parser_get_value(row, "progress");
        const char *status = xml_parser_get_value(row, "status");
        if (!id || !disks || !progress || !status) {
            result = NAS_EFAILED;
            return false;
        }
        nas_raid_t &raid = raids->entries[raids->count++];
        raid.raid_id = int32_t(integer(id));
        copy(raid.disk_list, disks);
        raid.disk_count = 0;
        // The number of disks is taken from the colons in the stored list, one per disk entry:
        // "0000:1,0000:2" counts as 2. It runs over the copy in the record, so count and text
        // agree.
        for (const char *c = raid.disk_list; *c; ++c)
            raid.disk_count += *c == ':';
        float percent = 0;
        // Expects text such as "(12.5%)", which gives 12.5. Text in another form, as when no
        // rebuild is reported, gives 0.
        raid.rebuild_progress = sscanf(progress, "(%f%%)", &percent) == 1 ? percent : 0;
        raid.state = qnap_status_code_to_state(status);
        return raids->count < NAS_RAID_MAX;
    });
    // Rows accepted before the bad one are wiped, so a caller that ignores the result does not see
    // a partial list.
    if (result != 0)
        memset(raids, 0, sizeof *raids);
    return result;
}

// Fills the array from the front and marks unused slots with -1, which is how the caller finds the
// end, since no count is returned. The return value is the NAS's own result code when the reply is
// complete.
int32_t pool_list_get(nas_ops_t *ops, int32_t ids[NAS_POOL_ID_MAX])
{
    if (!ids)
        return NAS_EINVAL;
    // Done before the request, so the array holds only -1 if the request fails.
    for (int i = 0; i < NAS_POOL_ID_MAX; ++i)
        ids[i] = -1;
    Reply reply;
    xml_parser_node *index = nullptr;
    int32_t r = request_element(ops, "pool_list_get", std::string(DISK_MANAGE) + "func=extra_get&extra_pool_index=1",
                                reply, "Pool_Index", index);
    if (r != 0)
        return r;
    int n = 0;
    bool complete = true;
    each_child(index, "row", [&](const xml_parser_node *row) {
        const char *id = xml_parser_get_value(row, "poolID");
        if (!id) {
            complete = false;
            return false;
        }
        ids[n++] = int32_t(integer(id));
        return n < NAS_POOL_ID_MAX;
    });
    const char *result = xml_parser_get_value(reply.root(), "result");
    // A missing pool id and a missing result code are both treated as a broken reply, and ids
    // already stored are taken back.
    if (!complete || !result) {
        for (int i = 0; i < NAS_POOL_ID_MAX; ++i)
            ids[i] = -1;
        return NAS_EFAILED;
    }
    return int32_t(integer(result));
}

// The request names the pool, but the row is still picked by comparing poolID as a number, so
// formatting such as leading zeros does not matter. No matching row is a failure, with an empty
// property list.
int32_t pool_get(nas_ops_t *ops, nas_id_properties_t *pool)
{
    if (!pool)
        return NAS_EINVAL;
    pool->properties.count = 0;
    Reply reply;
    int32_t r = request(ops, "pool_get",
                        std::string(DISK_MANAGE) + "func=extra_get&Pool_Info=1&poolID=" + std::to_string(pool->id),
                        reply.out());
    if (r != 0)
        return r;
    xml_parser_node *index = xml_parser_node_find_child(reply.root(), "Pool_Index");
    const xml_parser_node *found = nullptr;
    each_child(index, "row", [&](const xml_parser_node *row) {
        const char *id = xml_parser_get_value(row, "poolID");
        if (id && integer(id) == pool->id) {
            found = row;
            return false;
        }
        return true;
    });
    if (!found)
        return NAS_EFAILED;
    qnap_collect_properties(found, &pool->properties);
    return 0;
}

int32_t pool_remove(nas_ops_t *ops, int32_t pool_id)
{
    return nas_result(ops, "pool_remove",
                      std::string(DISK_MANAGE) + "func=pool_mgmt_set&pool_remove=1&poolID=" + std::to_string(pool_id), 0);
}

// Takes no settings from the caller: it asks for a RAID level 5 pool on the four disks listed in
// the path. Another layout means changing this string.
int32_t pool_create(nas_ops_t *ops)
{
    return nas_result(ops, "pool_create",
                      std::string(DISK_MANAGE) +
                          "func=pool_mgmt_set&pool_create=1&raidLevel=5&dataDisks=00000001,00000002,00000003,00000004",
                      POOL_CREATE_TIMEOUT);
}

// Fetches all volumes in one request. properties[v] holds everything in a row, while summaries[v]
// holds the label, number and state already converted, under the same index.
int32_t volume_get(nas_ops_t *ops, nas_volume_info_t *info)
{
    if (!info)
        return NAS_EINVAL;
    memset(info, 0, sizeof *info);
    Reply reply;
    int32_t r = request_timed(ops, VOLUME_GET_TIMEOUT, "volume_get",
                              std::string(DISK_MANAGE) +
                                  "store=localVolumeInfo&func=extra_get&Volume_Info=1&qpkg_list=0&volumeID=all" +
                                  breaker("&dc=0."),
                              reply.out());
    if (r != 0)
        return r;
    xml_parser_node *volumes = xml_parser_node_find_child(reply.root(), "Volume_Info");
    each_child(volumes, "row", [&](const xml_parser_node *row) {
        int32_t v = info->count++;
        qnap_collect_properties(row, &info->properties[v]);
        copy(info->summaries[v].label, xml_parser_get_value(row, "vol_label"));
        info->summaries[v].number = int32_t(integer(xml_parser_get_value(row, "vol_no")));
        info->summaries[v].state = qnap_status_code_to_state(xml_parser_get_value(row, "vol_status"));
        // The count has already been raised, so this stops the walk once the last slot is used.
        return info->count < NAS_VOLUME_MAX;
    });
    return 0;
}

// The caller chooses pool, capacity and label, all sent as escaped text. The other volume options,
// such as the threshold of 80 and the write cache, are fixed in the path.
int32_t volume_create(nas_ops_t *ops, const nas_volume_t *volume)
{
    if (!volume)
        return NAS_EINVAL;
    char pool[64], capacity[64], label[64];
    copy(pool, volume->pool_id);
    copy(capacity, volume->capacity);
    copy(label, volume->label);
    return nas_result(ops, "volume_create",
                      std::string(DISK_MANAGE) + "func=volume_mgmt&vol_create=1&poolID=" + escape(pool) +
                          "&lv_type=2&lv_capacity=" + escape(capacity) + "&lv_threshold=80&lv_ifssd=no&volumeLabel=" +
                          escape(label) + "&writeCache=yes&inodeRatio=32768",
                      0);
}

// Identifies the volume by volume_id alone; the other fields of the record are not looked at.
int32_t volume_remove(nas_ops_t *ops, const nas_volume_t *volume)
{
    if (!volume)
        return NAS_EINVAL;
    return nas_result(ops, "volume_remove",
                      std::string(DISK_MANAGE) + "func=volume_mgmt&vol_remove=1&volumeID=" +
                          std::to_string(volume->volume_id) + "&stop_service=yes",
                      VOLUME_REMOVE_TIMEOUT);
}

// ---- shared folders, usage ----

// One property list per child of the element (at most max).
void collect_lists(const xml_parser_node *parent, const char *name, nas_property_list_set_t *set, int32_t max)
{
    each_child(parent, name, [&](const xml_parser_node *child) {
        nas_property_list_t &list = set->lists[set->count++];
        // Callers clear only the number of lists, so each list has to be emptied here before
        // properties are added to it.
        list.count = 0;
        qnap_collect_properties(child, &list);
        return set->count < max;
    });
}

int32_t shared_folders_get(nas_ops_t *ops, nas_property_list_set_t *shares)
{
    if (!shares)
        return NAS_EINVAL;
    shares->count = 0;
    Reply reply;
    int32_t r = request(ops, "shared_folders_get", "cgi-bin/priv/privRequest.cgi?subfunc=share" + breaker("&count=0."),
                        reply.out());
    if (r != 0)
        return r;
    xml_parser_node *data =
        xml_parser_node_find_va(reply.root(), XML_PARSER_FORWARD, "func", "ownContent", "shareInfo", "data", nullptr);
    collect_lists(data, "share", shares, NAS_PROPERTY_LIST_SET_MAX);
    return 0;
}

// Creates a share on the given volume with guest access denied and path_type=auto. Only the name
// and volume are taken from the record, and success is judged by request alone, as the reply is
// not read.
int32_t shared_folder_create(nas_ops_t *ops, const nas_share_t *share)
{
    if (!share)
        return NAS_EINVAL;
    char name[64], volume[64];
    copy(name, share->name);
    copy(volume, share->volume);
    return request(ops, "shared_folder_create",
                   "cgi-bin/wizReq.cgi?wiz_func=share_create&action=add_share&access_r=nolimit&hidden=0&oplocks=1"
                   "&share_name=" + escape(name) + "&vol_no=" + escape(volume) +
                       "&comment=&guest=deny&img_file_path=&path_type=auto",
                   nullptr);
}

// Deletes exactly one share, as del_cnt=1 states; a list of names would need that number changed
// as well.
int32_t shared_folder_delete(nas_ops_t *ops, const nas_share_t *share)
{
    if (!share)
        return NAS_EINVAL;
    char name[64];
    copy(name, share->name);
    return request(ops, "shared_folder_delete",
                   "cgi-bin/priv/privRequest.cgi?subfunc=share&apply=1&del_cnt=1&share_list=" + escape(name), nullptr);
}

constexpr const char *NFS_CONTROL = "cgi-bin/priv/privWizard.cgi?wiz_func=share_nfs_control&action=";

// Reads the NFS access rules of one share. The name is the search key and is then replaced by the
// name in the reply, so the record reflects what the NAS answered for. On a failed request the
// record is unchanged.
int32_t shared_folder_properties_get(nas_ops_t *ops, nas_share_t *share)
{
    if (!share)
        return NAS_EINVAL;
    char name[64];
    copy(name, share->name);
    Reply reply;
    xml_parser_node *nfs = nullptr;
    int32_t r = request_element(ops, "shared_folder_properties_get",
                                std::string(NFS_CONTROL) + "get_share_nfs_control&sharename=" + escape(name),
                                reply, "shareNFS", nfs);
    if (r != 0)
        return r;
    const char *access = xml_parser_get_value(nfs, "access");
    // Any text other than "TRUE", in upper or lower case, and a missing element count as no
    // access.
    share->nfs_access = access && strcasecmp(access, "TRUE") == 0 ? 1 : 0;
    copy(share->name, xml_parser_get_value(nfs, "shareName"));
    copy(share->allowed_ip, xml_parser_get_value(nfs, "allowIp"));
    copy(share->squash_option, xml_parser_get_value(nfs, "squash_option"));
    copy(share->permission, xml_parser_get_value(nfs, "permission"));
    return 0;
}

// Sends all the access rules together, so a caller changing one of them should start from
// shared_folder_properties_get. Unlike the service switches, access is always sent, as TRUE or
// FALSE.
int32_t shared_folder_properties_set(nas_ops_t *ops, const nas_share_t *share)
{
    if (!share)
        return NAS_EINVAL;
    char name[64], ip[64], permission[64], squash[64];
    copy(name, share->name);
    copy(ip, share->allowed_ip);
    copy(permission, share->permission);
    copy(squash, share->squash_option);
    return request(ops, "shared_folder_properties_set",
                   std::string(NFS_CONTROL) + "set_share_nfs_control&sharename=" + escape(name) +
                       "&access=" + (share->nfs_access ? "TRUE" : "FALSE") + "&allowIp=" + escape(ip) +
                       "&permission=" + escape(permission) + "&squash_option=" + escape(squash) +
                       "&anonymous_group=65534&anonymous_user=65534",
                   nullptr);
}

// Gives one property list per volume. It shares the record type of shared_folders_get but stops at
// its own limit, NAS_USAGE_MAX, which must not exceed the size of the lists array.
int32_t usage_get(nas_ops_t *ops, nas_property_list_set_t *usage)
{
    if (!usage)
        return NAS_EINVAL;
    usage->count = 0;
    Reply reply;
    xml_parser_node *volumes = nullptr;
    int32_t r = request_element(ops, "usage_get",
                                "cgi-bin/management/chartReq.cgi?chart_func=disk_usage&disk_select=all&include=all",
                                reply, "volumeList", volumes);
    if (r != 0)
        return r;
    collect_lists(volumes, "volume", usage, NAS_USAGE_MAX);
    return 0;
}

} // namespace

// Assigns only the storage members and leaves the rest of the table alone. A new operation above
// stays unreachable from outside until it is added here, because the functions are local to this
// source file.
void fill_storage_operations(nas_operations_t &op)
{
    op.smart_get = smart_get;
    op.drive_get = drive_get;
    op.enclosure_get = enclosure_get;
    op.volume_get = volume_get;
    op.volume_create = volume_create;
    op.volume_remove = volume_remove;
    op.pool_list_get = pool_list_get;
    op.pool_get = pool_get;
    op.pool_remove = pool_remove;
    op.pool_create = pool_create;
    op.shared_folders_get = shared_folders_get;
    op.shared_folder_create = shared_folder_create;
    op.shared_folder_delete = shared_folder_delete;
    op.shared_folder_properties_get = shared_folder_properties_get;
    op.shared_folder_properties_set = shared_folder_properties_set;
    op.sensors_get = sensors_get;
    op.raid_get = raid_get;
    op.usage_get = usage_get;
}

} // namespace qnap
