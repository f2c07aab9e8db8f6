// The storage configuration file, the hidden password form, the device object and its
// name functions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <unistd.h>

#include "nas/nas.h"
#include "nas_sim_harness.h"

using namespace nastest;

namespace {

// Checks the client's local side without any NAS: the hidden password form, loading and saving the
// storage configuration, creating a device from it, and the name tables. This helper reverses
// hide() through a buffer of NAS_PASSWORD_SIZE, so that tests can compare round trips as strings.
// The file tests write XML under /tmp, load it and inspect the result, which the test then frees.
// A device is built on such a configuration and is refused when the file is missing or names
// another storage type.
std::string clear(const std::string &hidden)
{
    char out[NAS_PASSWORD_SIZE];
    nas_password_clear(hidden.c_str(), out);
    return out;
}

} // namespace

TEST(HiddenPassword, WorkedExampleAndEdgeCases)
{
    // Each byte is rotated left by 3 bits and the result is Base64: 61 62 63 becomes 0B 13 1B,
    // which encodes as "CxMb".
    EXPECT_EQ(hide("abc"), "CxMb");
    EXPECT_EQ(clear("CxMb"), "abc");
    EXPECT_EQ(hide(""), "");
    EXPECT_EQ(clear(""), "");
    EXPECT_EQ(hide("a"), "Cw=="); // 61 rotated within itself: 0B
    EXPECT_EQ(clear("Cw=="), "a");
    EXPECT_EQ(clear("not base64!"), ""); // used only as a login password, which then fails
}

TEST(HiddenPassword, RoundTripsEveryLengthUpTo189Bytes)
{
    // The fixed seed gives the same passwords on every run, so a failing length can be reproduced.
    std::mt19937 random(25);
    // Starts at 1 because a zero byte would end the C string early. Values above 127 are included,
    // so bytes with the top bit set are covered too.
    std::uniform_int_distribution<int> byte(1, 255);
    for (size_t length = 0; length <= NAS_PASSWORD_CLEAR_MAX; ++length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += char(byte(random));
        std::string hidden = hide(text);
        // Strictly less, to leave room for the terminator. 189 bytes form 63 groups of three and
        // so give 252 characters.
        ASSERT_LT(hidden.size(), size_t(NAS_PASSWORD_SIZE)) << length;
        ASSERT_EQ(clear(hidden), text) << "length " << length;
    }
}

TEST(StorageConfig, LoadsFieldsAndDefaults)
{
    write_settings(ADMIN_PASSWORD, "10.20.30.40");
    // The type is in lower case and still loads as NAS. Interface, address, port, protocol and
    // password are left out to show their defaults.
    write_file("/tmp/a.xml", "<MainStorage><Type>nas</Type><MainDirectory>/m</MainDirectory>"
                             "<OptDirectory>/o</OptDirectory></MainStorage>");
    main_storage_t *s = main_storage_load("/tmp/a.xml");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, MAIN_STORAGE_TYPE_NAS);
    EXPECT_STREQ(s->interface, "eth1");
    EXPECT_STREQ(s->ip, "10.20.30.40"); // the default_address setting
    EXPECT_STREQ(s->port, "");
    EXPECT_STREQ(s->protocol, "");
    EXPECT_STREQ(s->password_hidden, "");
    EXPECT_STREQ(s->password_clear, "");
    EXPECT_STREQ(s->main_directory, "/m");
    EXPECT_STREQ(s->opt_directory, "/o");
    main_storage_free(s);

    // Here the elements stand in another order than in the first file, so loading must go by name
    // and not by position.
    write_file("/tmp/b.xml", "<MainStorage><Protocol>https</Protocol><Port>8443</Port><Type>RAID</Type>"
                             "<Interface>abcdefghijklmnopqrst</Interface><IP>192.0.2.7</IP>"
                             "<Password>CxMb</Password><MainDirectory>/m</MainDirectory>"
                             "<OptDirectory>/o</OptDirectory></MainStorage>");
    s = main_storage_load("/tmp/b.xml");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, MAIN_STORAGE_TYPE_RAID);
    // The 20 letters are cut to 15, the longest interface name that Linux allows with its
    // terminator in 16 bytes.
    EXPECT_STREQ(s->interface, "abcdefghijklmno");
    EXPECT_STREQ(s->ip, "192.0.2.7");
    EXPECT_STREQ(s->port, "8443");
    EXPECT_STREQ(s->protocol, "https");
    EXPECT_STREQ(s->password_hidden, "CxMb");
    // Fills password_clear from password_hidden. The lines below go the other way: a new clear
    // password is hidden and then read back for comparison.
    main_storage_clear_password(s);
    EXPECT_STREQ(s->password_clear, "abc");
    strcpy(s->password_clear, "xyz");
    main_storage_hide_password(s);
    EXPECT_EQ(clear(s->password_hidden), "xyz");
    main_storage_free(s);
    // Freeing a null pointer is allowed and reports success.
    EXPECT_EQ(main_storage_free(nullptr), 0);
}

TEST(StorageConfig, RefusesInvalidFiles)
{
    // Shared by the cases that are not about a directory, so that each document has a single
    // fault.
    const std::string dirs = "<MainDirectory>/m</MainDirectory><OptDirectory>/o</OptDirectory>";
    // The root element must match in case, unlike the value of Type, which loaded in lower case
    // above.
    const std::pair<const char *, std::string> cases[] = {
        {"NAS followed by a digit", "<MainStorage><Type>NAS1</Type>" + dirs + "</MainStorage>"},
        {"no Type", "<MainStorage>" + dirs + "</MainStorage>"},
        {"root in another case", "<mainstorage><Type>NAS</Type>" + dirs + "</mainstorage>"},
        {"no MainDirectory", "<MainStorage><Type>NAS</Type><OptDirectory>/o</OptDirectory></MainStorage>"},
        {"no OptDirectory", "<MainStorage><Type>NAS</Type><MainDirectory>/m</MainDirectory></MainStorage>"},
        {"not XML", "<MainStorage><Type>NAS"},
    };
    for (const auto &c : cases) {
        write_file("/tmp/bad.xml", c.second);
        EXPECT_EQ(main_storage_load("/tmp/bad.xml"), nullptr) << c.first;
    }
    EXPECT_EQ(main_storage_load("/tmp/missing.xml"), nullptr);
}

// The main storage file lies in the shared /tmp: whatever else stands at its name loads
// as no configuration and is never waited on (a hang ends the test).
TEST(StorageConfig, WhatIsNotARegularFileAtTheNameLoadsNothing)
{
    // Opening a FIFO for reading can block until a writer comes, and /dev/zero never reaches an
    // end, so a loader that just opened and read the name would hang on these.
    const std::pair<const char *, const char *> plants[] = {
        {"FIFO", "mkfifo /tmp/mainStorage/main-storage.current.xml"},
        {"socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"/tmp/mainStorage/main-storage.current.xml\")'"},
        {"directory", "mkdir /tmp/mainStorage/main-storage.current.xml"},
        {"link to a device", "ln -s /dev/zero /tmp/mainStorage/main-storage.current.xml"},
    };
    // SIGALRM ends the process by default, so a load that hangs fails the run after 60 seconds at
    // most.
    alarm(60);
    for (const auto &plant : plants) {
        // Rebuilds the directory for each plant, since mkfifo, mkdir, bind and ln would fail on a
        // name already taken.
        ASSERT_EQ(system("rm -rf /tmp/mainStorage && mkdir /tmp/mainStorage"), 0);
        ASSERT_EQ(system(plant.second), 0) << plant.first;
        EXPECT_EQ(main_storage_load(CONFIG_PATH), nullptr) << plant.first;
        // Opening the default device reads the same file, so it has to refuse in the same way.
        EXPECT_EQ(nas_device_open_default(), nullptr) << plant.first;
    }
    // Cancels the alarm, which would otherwise go off during a later test.
    alarm(0);
    ASSERT_EQ(system("rm -rf /tmp/mainStorage && mkdir /tmp/mainStorage"), 0);
    // With a regular file back at the same path loading works, so the refusals above came from the
    // kind of file and not from the path.
    write_config();
    main_storage_t *storage = main_storage_load(CONFIG_PATH);
    EXPECT_NE(storage, nullptr);
    main_storage_free(storage);
}

TEST(StorageConfig, SaveWritesTheDocumentThatLoadReads)
{
    main_storage_t *s = main_storage_new();
    s->type = MAIN_STORAGE_TYPE_NAS;
    strcpy(s->interface, "eth3");
    strcpy(s->ip, "192.0.2.9");
    strcpy(s->port, "9000"); // not written
    // The directories are pointers, unlike the character arrays above, so they are given heap
    // copies.
    s->main_directory = strdup("/main");
    s->opt_directory = strdup("/opt");
    strcpy(s->password_hidden, "CxMb");
    ASSERT_EQ(main_storage_save(s, "/tmp/saved.xml"), 0);
    std::string text = readFile("/tmp/saved.xml");
    // Compares positions in the text: Type comes before Interface, and OptDirectory before
    // Password.
    EXPECT_LT(text.find("<Type>NAS</Type>"), text.find("<Interface>eth3</Interface>"));
    EXPECT_LT(text.find("<OptDirectory>"), text.find("<Password>CxMb</Password>"));
    EXPECT_EQ(text.find("Port"), std::string::npos);
    main_storage_t *back = main_storage_load("/tmp/saved.xml");
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->ip, "192.0.2.9");
    EXPECT_STREQ(back->main_directory, "/main");
    main_storage_free(back);
    // A type outside the known values does not stop the save; it is written as "Unknown".
    s->type = 7;
    ASSERT_EQ(main_storage_save(s, "/tmp/saved.xml"), 0);
    EXPECT_NE(readFile("/tmp/saved.xml").find("<Type>Unknown</Type>"), std::string::npos);
    // The directory does not exist, so the file cannot be created and the save returns -1.
    EXPECT_EQ(main_storage_save(s, "/nonexistent/dir/x.xml"), -1);
    main_storage_free(s);
}

TEST(Device, CreationNeedsANasConfiguration)
{
    EXPECT_EQ(nas_device_new("/tmp/none.xml", "/tmp/c"), nullptr);
    Config raid;
    // A RAID file is a valid configuration that main_storage_load accepts, but no NAS device can
    // be made from it.
    raid.type = "RAID";
    write_config(raid, "/tmp/raid.xml");
    EXPECT_EQ(nas_device_new("/tmp/raid.xml", "/tmp/c"), nullptr);

    Config config;
    config.password_hidden = hide("secret");
    write_config(config, "/tmp/nas.xml");
    nas_device_t *d = nas_device_open_file("/tmp/nas.xml");
    ASSERT_NE(d, nullptr);
    // A device opened from a named file keeps its session apart from the default device's
    // "/tmp/nas_cookie", so the two do not replace each other's login.
    EXPECT_STREQ(d->ops->cookie_path, "/tmp/nas_cookie_tmp");
    // The password is already in clear form after opening; the caller does not have to convert it.
    EXPECT_STREQ(d->storage->password_clear, "secret");
    // A new device logs in automatically, and its time-out of -1 means that none has been set.
    EXPECT_EQ(nas_get_autologin(d), 1);
    EXPECT_EQ(nas_get_timeout(d), -1);
    nas_set_timeout(d, 7);
    nas_set_autologin(d, 0);
    EXPECT_EQ(nas_get_timeout(d), 7);
    EXPECT_EQ(nas_get_autologin(d), 0);
    nas_device_free(d);
    nas_device_free(nullptr);

    write_config(config);
    d = nas_device_open_default();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->ops->cookie_path, "/tmp/nas_cookie");
    nas_device_free(d);
}

TEST(Device, EveryEntryPointRefusesAMissingDevice)
{
    // Every other argument points at real storage, so the refusals below can only be due to the
    // null device.
    uint8_t b[2] = {0, 0};
    nas_raw_request_t raw{};
    nas_ftp_rate_t ftp{};
    nas_user_t user{};
    static nas_ssh_conf_t ssh;
    static nas_smart_table_t smart;
    nas_id_properties_t ids{};
    static nas_enclosure_info_t enclosure;
    static nas_volume_info_t volumes;
    nas_volume_t volume{};
    int32_t pools[NAS_POOL_ID_MAX];
    static nas_property_list_set_t set;
    nas_share_t share{};
    nas_sensor_list_t sensors{};
    static nas_raid_list_t raids;
    nas_package_t package{};
    static nas_package_status_t status;
    nas_snmp_conf_t snmp{};
    nas_hardware_conf_t hw{};
    static nas_detect_list_t detect;
    nas_network_conf_t net{};
    nas_device_t *n = nullptr;
    // The calls run while the array is being initialised, and the loop below checks the results
    // afterwards.
    const int32_t results[] = {
        nas_login_ext(n, "a", "b", b), nas_login(n, b), nas_logout(n), nas_raw(n, &raw), nas_nfs_get(n, b),
        nas_nfs_set(n, b), nas_microsoft_get(n, b), nas_microsoft_set(n, b), nas_apple_get(n, b),
        nas_apple_set(n, b), nas_ftp_xfer_rate_get(n, &ftp), nas_ftp_xfer_rate_set(n, &ftp),
        nas_user_get(n, &user), nas_user_create(n, &user), nas_user_del(n, &user), nas_ssh_get(n, &ssh),
        nas_ssh_set(n, &ssh), nas_smart_get(n, &smart), nas_drive_get(n, &ids), nas_enclosure_get(n, &enclosure),
        nas_volume_get(n, &volumes), nas_volume_create(n, &volume), nas_volume_remove(n, &volume),
        nas_pool_list_get(n, pools), nas_pool_get(n, &ids), nas_pool_remove(n, 1), nas_pool_create(n),
        nas_shared_folders_get(n, &set), nas_shared_folder_create(n, &share), nas_shared_folder_delete(n, &share),
        nas_shared_folder_properties_get(n, &share), nas_shared_folder_properties_set(n, &share),
        nas_sensors_get(n, &sensors), nas_raid_get(n, &raids), nas_usage_get(n, &set), nas_qpkg_state(n, &package),
        nas_qpkg_install(n, "/x"), nas_qpkg_install_status(n, &status), nas_snmp_get(n, &snmp),
        nas_snmp_set(n, &snmp), nas_hardware_get(n, &hw), nas_hardware_set(n, &hw), nas_detect(n, &detect),
        nas_network_get(n, &net), nas_network_set(n, &net), nas_reboot(n), nas_shutdown(n),
    };
    // Fixes the length of the list, so dropping or adding an entry point makes the count fail
    // until it is updated.
    EXPECT_EQ(sizeof results / sizeof results[0], 47u);
    for (int32_t r : results)
        EXPECT_EQ(r, NAS_EINVAL);

    // Here the device exists but has no back end, which gives a different error from a missing
    // device.
    nas_device_t bare{nullptr, nullptr};
    EXPECT_EQ(nas_reboot(&bare), NAS_EOPNOTSUPP);
}

TEST(Device, NameFunctions)
{
    EXPECT_STREQ(nas_state_name(0), "ready");
    // 8 is the last state with a name; 9 and -1 lie just outside the range and must not index past
    // the table.
    EXPECT_STREQ(nas_state_name(8), "synchronizing");
    EXPECT_STREQ(nas_state_name(9), "unknown");
    EXPECT_STREQ(nas_state_name(-1), "unknown");
    // Status 0 gives the same text as a number outside the table.
    EXPECT_STREQ(nas_qpkg_status_name(0), "unknown");
    EXPECT_STREQ(nas_qpkg_status_name(2), "failed");
    EXPECT_STREQ(nas_sensor_type_name(1), "fan");
    EXPECT_STREQ(nas_sensor_type_name(5), "unknown");
}
