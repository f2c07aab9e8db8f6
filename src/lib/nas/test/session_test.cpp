// The session: login, the cookie file shared between processes, expired sessions, failed
// transfers, time-outs, https, and the values that travel in request paths.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nas/nas.h"
#include "qnap/qnap.h"
#include "qnap_internal.h"
#include "nas_sim_harness.h"
#include "hostile_peer.h"

using namespace nastest;

namespace {

// Drives the NAS client through its C API and its command-line program against a simulated NAS or
// a hand-written TCP peer, then checks return codes, the requests logged and the cookie file. The
// fixture writes default settings and configuration before each test, and a test that needs others
// overwrites them before it opens a device. The cookie file is the state that outlives a device: a
// login stores its session there and a later device can pick it up. Several tests log in first and
// clear the log, so that the requests counted afterwards belong to the call under test.
constexpr const char *COOKIE = "/tmp/nas_cookie";
// The trailing %3D is the percent-encoded '=' that pads the Base64 password, because the log holds
// the path as it was sent.
const std::string LOGIN = "GET /cgi-bin/authLogin.cgi?user=admin&pwd=dHVsdmVub3I%3D";
// Only a prefix: the tests append "&sid=SID" and the word live or dead. SID stands in sim.log()
// where the raw log file has the 32-character id.
const std::string NFS = "GET /cgi-bin/net/networkRequest.cgi?subfunc=nfs_srv";

class Session : public ::testing::Test {
protected:
    // Runs before every test, so settings or configuration changed by one test do not reach the
    // next.
    void SetUp() override
    {
        write_settings();
        write_config();
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. The caller owns the device and frees it.
    static nas_device_t *open()
    {
        nas_device_t *d = nas_device_open_default();
        EXPECT_NE(d, nullptr);
        return d;
    }
    // Returns a copy, which stays usable after the device is freed, and turns a missing session
    // into an empty string so that results can be compared directly.
    static std::string sid_of(const nas_device_t *d)
    {
        const char *s = qnap::state_of(d->ops)->session;
        return s ? s : "";
    }
};

TEST_F(Session, LoginWritesTheHiddenCookieThatASecondProcessAdopts)
{
    NasSim sim;
    nas_device_t *first = open();
    uint8_t nfs[2];
    ASSERT_EQ(nas_nfs_get(first, nfs), 0); // logs in by itself
    std::string sid = sid_of(first);
    ASSERT_EQ(sid.size(), 32u);
    struct stat st;
    // lstat looks at the name itself, so a symbolic link here would fail the regular-file check
    // instead of being followed.
    ASSERT_EQ(lstat(COOKIE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file holds the id in the hidden form also used for passwords, not as plain text.
    EXPECT_EQ(readFile(COOKIE), hide(sid));
    nas_device_free(first);

    // A new device in the same process stands in for the second process: it shares nothing with
    // the freed one except the file.
    nas_device_t *second = open();
    ASSERT_EQ(nas_nfs_get(second, nfs), 0);
    EXPECT_EQ(sid_of(second), sid);
    nas_device_free(second);
    // One login for two NFS requests shows that the second device took its session from the
    // cookie.
    const std::vector<std::string> want = {LOGIN + " dead", NFS + "&sid=SID live", NFS + "&sid=SID live"};
    EXPECT_EQ(sim.log(), want);
}

// A login reply written from the HTTP and reply layouts, cut by TCP in several ways: the
// session and the administrator flag come out alike.
TEST_F(Session, ALoginReplyCutAnywhereIsReadAlike)
{
    using namespace hostile;
    const std::string sid = std::string(32, 'a');
    // The id sits in a CDATA section, as do the flag and the name, so a cut can also fall inside
    // the CDATA markers.
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QDocRoot version=\"1.0\"><authPassed><![CDATA[1]]>"
                             "</authPassed><authSid><![CDATA[" + sid + "]]></authSid><username><![CDATA[admin]]></username>"
                             "<isAdmin><![CDATA[1]]></isAdmin></QDocRoot>\n";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    // Turns ascending offsets into sends with a pause after each. With {4} the peer sends "HTTP",
    // waits, then sends the rest; with no offsets the whole reply goes out at once.
    auto cutAt = [&](std::vector<size_t> at) {
        std::vector<Step> steps{pause(50)};
        size_t from = 0;
        // The end of the reply is the last cut, so the remainder is always sent. The vector is a
        // by-value copy, and the caller's list stays as it was.
        at.push_back(reply.size());
        for (size_t to : at) {
            steps.push_back(send(reply.substr(from, to - from)));
            steps.push_back(pause(20));
            from = to;
        }
        steps.push_back(hold());
        return steps;
    };
    // Offsets 1 to size - 1; together with the end that cutAt adds, each send carries one byte.
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < reply.size(); ++i)
        everyByte.push_back(i);
    // Offset of the first body byte. Two bytes before it lies the boundary between the last
    // header's line end and the empty line, so the third case sends that empty line by itself.
    const size_t bodyStart = reply.size() - body.size();
    const std::vector<std::pair<std::string, std::vector<size_t>>> cuts = {
        {"one piece", {}},
        {"in the status line", {4}},
        {"at the end of the head", {bodyStart - 2, bodyStart}},
        {"inside the document", {bodyStart + 10, bodyStart + 80, reply.size() - 3}},
        {"one byte at a time", everyByte},
    };
    for (const auto &[name, at] : cuts) {
        SCOPED_TRACE(name);
        std::vector<Step> steps = cutAt(at);
        // The reply is about 310 bytes long, so pauses of 20 ms would take some 6 seconds; 1 ms
        // brings that to about a third of a second. The opening pause of 50 ms does not match the
        // test and stays.
        if (name == "one byte at a time")
            for (auto &s : steps)
                if (s.kind == Step::Pause && s.n == 20)
                    s.n = 1;
        // Each round uses the same id, so a cookie left by the round before could satisfy the
        // check without this reply being read.
        unlink(COOKIE);
        TcpPeer peer("127.0.0.1", SIM_PORT, steps);
        nas_device_t *d = open();
        // Starts at 0, so the 1 expected below has to come from the reply.
        uint8_t admin = 0;
        EXPECT_EQ(nas_login(d, &admin), 0);
        EXPECT_EQ(admin, 1);
        EXPECT_EQ(sid_of(d), sid);
        nas_device_free(d);
    }
}

TEST_F(Session, TheConfiguredPasswordComesBeforeTheDefault)
{
    // The third part of the user entry makes the account an administrator; "op:secret" further
    // down has none and logs in with the flag at 0.
    NasSim sim({"--user", "admin:configured:admin"}, false);
    Config config;
    // The settings still hold the default password from SetUp, so two candidates exist and the one
    // in the configuration has to win.
    config.password_hidden = hide("configured");
    write_config(config);
    nas_device_t *d = open();
    uint8_t admin = 0;
    EXPECT_EQ(nas_login(d, &admin), 0);
    EXPECT_EQ(admin, 1);
    nas_device_free(d);
}

TEST_F(Session, WithoutAnyPasswordNoLoginIsSent)
{
    NasSim sim;
    write_settings("");
    nas_device_t *d = open();
    uint8_t admin = 0, nfs[2];
    EXPECT_EQ(nas_login(d, &admin), NAS_EFAILED);
    EXPECT_EQ(nas_nfs_get(d, nfs), NAS_EFAILED);
    // Covers both calls: neither the explicit login nor the automatic one before the NFS request
    // reached the network.
    EXPECT_TRUE(sim.log().empty());
    nas_device_free(d);
}

TEST_F(Session, AnExpiredSessionLogsInOnceAndRepeatsTheRequestOnce)
{
    // A session serves one request and is then refused, so the second call below meets a dead one.
    NasSim sim({"--expire-after", "1"});
    nas_device_t *d = open();
    uint8_t nfs[2];
    ASSERT_EQ(nas_nfs_get(d, nfs), 0);
    std::string old_sid = sid_of(d);
    sim.clear_log();
    ASSERT_EQ(nas_nfs_get(d, nfs), 0);
    // The refused request, one login, and the same request under the new session. A further login
    // or repeat would lengthen the list.
    const std::vector<std::string> want = {NFS + "&sid=SID dead", LOGIN + " dead", NFS + "&sid=SID live"};
    EXPECT_EQ(sim.log(), want);
    EXPECT_NE(sid_of(d), old_sid);
    // The cookie must follow the new session, or the next process would start with the expired
    // one.
    EXPECT_EQ(readFile(COOKIE), hide(sid_of(d)));
    nas_device_free(d);
}

TEST_F(Session, ADroppedConnectionIsNeitherRetriedNorFollowedByALogin)
{
    // The connection is dropped on the removal request only, so the login before it still works.
    NasSim sim({"--drop", "cgi-bin/disk/disk_manage.cgi?func=volume_mgmt"});
    nas_device_t *d = open();
    uint8_t admin;
    ASSERT_EQ(nas_login(d, &admin), 0);
    sim.clear_log();
    nas_volume_t v{};
    v.volume_id = 1;
    EXPECT_EQ(nas_volume_remove(d, &v), NAS_EFAILED);
    // ASSERT, because the next line indexes the log. With the reply lost the client cannot know
    // whether the volume was removed, and the single entry shows that it did not ask again.
    ASSERT_EQ(sim.log().size(), 1u);
    EXPECT_EQ(sim.log()[0], "GET /cgi-bin/disk/disk_manage.cgi?func=volume_mgmt&vol_remove=1&volumeID=1"
                            "&stop_service=yes&sid=SID live");
    EXPECT_FALSE(sid_of(d).empty()); // the session is kept
    nas_device_free(d);
}

TEST_F(Session, AuthPassedZeroFailsOnlyWithAutoLogin)
{
    // The reply refuses the session and yet carries a value, so the result tells whether the
    // refusal or the content was acted on.
    write_file("/tmp/denied.xml", "<QDocRoot><authPassed>0</authPassed><func><ownContent>"
                                  "<nfsServerEnabled>1</nfsServerEnabled></ownContent></func></QDocRoot>");
    NasSim sim({"--reply", "cgi-bin/net/networkRequest.cgi?subfunc=nfs_srv=/tmp/denied.xml"});
    nas_device_t *d = open();
    uint8_t nfs[2] = {0, 0};
    EXPECT_EQ(nas_nfs_get(d, nfs), NAS_EFAILED);
    // One login after the first refusal, one repeat, then the failure.
    EXPECT_EQ(sim.log().size(), 2u);
    // Without automatic login the same reply is accepted: authPassed no longer fails the call, and
    // nfsServerEnabled ends up in nfs[0].
    nas_set_autologin(d, 0);
    sim.clear_log();
    EXPECT_EQ(nas_nfs_get(d, nfs), 0);
    EXPECT_EQ(nfs[0], 1);
    EXPECT_EQ(sim.log().size(), 1u);
    nas_device_free(d);
}

TEST_F(Session, AnEmptyBodyFailsWithoutAMessage)
{
    write_file("/tmp/empty.xml", "");
    // Cut off inside a closing tag, so this body is not empty but cannot be parsed either.
    write_file("/tmp/broken.xml", "<QDocRoot><authPassed>1</auth");
    NasSim sim({"--reply", "cgi-bin/net/networkRequest.cgi?subfunc=nfs_srv=/tmp/empty.xml", "--reply",
                "cgi-bin/net/networkRequest.cgi?subfunc=ms_net=/tmp/broken.xml"});
    // Runs the real program, since the point is what it prints: nothing on the error stream, and
    // the failed argument on the output.
    Result r = run({BAYWARD_PATH, "--login", "--nfs-get"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // Arguments are counted from 1 after the program's name, so --login is 1 and --nfs-get is 2.
    EXPECT_EQ(r.out, "login as admin on NAS succeed\nFailed at argument 2 (--nfs-get)\n");
    nas_device_t *d = open();
    uint8_t on;
    EXPECT_EQ(nas_microsoft_get(d, &on), NAS_EFAILED);
    nas_device_free(d);
    // The program's login, its NFS request and this device's request. The device sent no login of
    // its own because it found the program's session in the cookie.
    EXPECT_EQ(sim.log().size(), 3u); // no repeats
}

TEST_F(Session, TimeOuts)
{
    NasSim sim({"--delay", "cgi-bin/net/networkRequest.cgi?subfunc=nfs_srv=1500"});
    nas_device_t *d = open();
    uint8_t nfs[2], admin;
    // Logging in beforehand keeps the login out of the measured time and out of the count.
    ASSERT_EQ(nas_login(d, &admin), 0);
    sim.clear_log();
    nas_set_timeout(d, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nas_nfs_get(d, nfs), NAS_EFAILED);
    // 1400 ms lies between the time-out of 1000 ms and the delayed answer at 1500 ms, so passing
    // means that the client gave up and did not wait for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_EQ(sim.log().size(), 1u); // a time-out is not repeated
    nas_set_timeout(d, 0);           // no limit at all
    EXPECT_EQ(nas_nfs_get(d, nfs), 0);

    // Operations with their own time-out set the back end's default back to 20 s.
    nas_set_timeout(d, -1);
    qnap_state *state = qnap::state_of(d->ops);
    const uint8_t on[2] = {1, 0};
    ASSERT_EQ(nas_nfs_set(d, on), 0);
    EXPECT_EQ(state->default_timeout, 20);
    nas_volume_t v{};
    v.volume_id = 2;
    // The result does not matter here, only that the default time-out is back afterwards.
    nas_volume_remove(d, &v);
    EXPECT_EQ(state->default_timeout, 20);
    static nas_volume_info_t info;
    ASSERT_EQ(nas_volume_get(d, &info), 0);
    EXPECT_EQ(state->default_timeout, 20);
    nas_device_free(d);
}

TEST_F(Session, LoginExtAndLogout)
{
    NasSim sim({"--user", "op:secret"});
    nas_device_t *d = open();
    // Starts at 1, so the 0 expected after the good login must have been written by it.
    uint8_t admin = 1;
    EXPECT_EQ(nas_login_ext(d, "op", "wrong", &admin), NAS_EINVAL); // the back end says -12
    EXPECT_EQ(nas_login_ext(d, "op", "secret", &admin), 0);
    EXPECT_EQ(admin, 0);
    EXPECT_EQ(access(COOKIE, F_OK), 0);
    EXPECT_EQ(nas_logout(d), 0);
    EXPECT_NE(access(COOKIE, F_OK), 0);
    // Logging out sends the login path without user, password or session id.
    EXPECT_EQ(sim.log().back(), "GET /cgi-bin/authLogin.cgi dead");
    nas_device_free(d);
}

// ---- values in request paths ----

TEST_F(Session, UserNamesReachTheNasAsOneValue)
{
    // The user "x" is the one that would be deleted if the name below were split at its '&' into a
    // second user_list parameter.
    NasSim sim({"--user", "x:pw"});
    nas_device_t *d = open();
    static nas_user_t user;
    strcpy(user.name, "a&user_list=x");
    strcpy(user.password, "p");
    ASSERT_EQ(nas_user_create(d, &user), 0);
    ASSERT_EQ(nas_user_del(d, &user), 0);
    // Within the name '&' becomes %26 and '=' becomes %3D; the unescaped ones are the separators
    // of the query.
    EXPECT_EQ(sim.paths().back(),
              "/cgi-bin/priv/privRequest.cgi?subfunc=user&apply=1&del_cnt=1&delete_userhome=true"
              "&user_list=a%26user_list%3Dx");
    strcpy(user.name, "x");
    EXPECT_EQ(nas_user_get(d, &user), 0); // still there
    strcpy(user.name, "a&user_list=x");
    EXPECT_EQ(nas_user_get(d, &user), NAS_EFAILED);
    nas_device_free(d);
}

TEST_F(Session, PasswordsWhoseBase64HoldsPlusAndSlashLogIn)
{
    // "~~~???" encodes as "fn5+Pz8/".
    NasSim sim({"--user", "admin:~~~???:admin"}, false);
    write_settings("~~~???");
    nas_device_t *d = open();
    uint8_t admin = 0;
    EXPECT_EQ(nas_login(d, &admin), 0);
    // '+' travels as %2B and '/' as %2F. Many servers read a bare '+' in a query as a space, which
    // would change the password.
    EXPECT_EQ(sim.log()[0], "GET /cgi-bin/authLogin.cgi?user=admin&pwd=fn5%2BPz8%2F dead");
    // A user created with such a password logs in too.
    static nas_user_t user;
    strcpy(user.name, "op");
    strcpy(user.password, "~~~???");
    ASSERT_EQ(nas_user_create(d, &user), 0);
    // Logs in as the user just created, so the password has to survive encoding on both the
    // creation and the login path.
    EXPECT_EQ(nas_login_ext(d, "op", "~~~???", &admin), 0);
    nas_device_free(d);
}

TEST_F(Session, TheSendLineAndTheReplyDumpMaskSecrets)
{
    NasSim sim;
    Result r = run({BAYWARD_PATH, "--verbose", "--login", "--user-set", "1", "op", "pw"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The raw log holds the real id, which is needed to show that the program's output does not
    // contain it.
    std::string log = readFile(SIM_LOG);
    size_t at = log.find("sid=");
    ASSERT_NE(at, std::string::npos);
    std::string sid = log.substr(at + 4, 32);
    EXPECT_EQ(r.out.find(sid), std::string::npos);
    // The first 8 characters are searched for as well, so a mask that covers only the end of the
    // id fails.
    EXPECT_EQ(r.out.find(sid.substr(0, 8)), std::string::npos);
    // The Base64 text is given without its padding, so it matches whether '=' is printed plainly
    // or as %3D.
    EXPECT_EQ(r.out.find("dHVsdmVub3I"), std::string::npos); // the login's pwd
    EXPECT_EQ(r.out.find("cHc"), std::string::npos);         // the new user's a_passwd
    EXPECT_NE(r.out.find("<authSid>XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX</authSid>"), std::string::npos);
    EXPECT_NE(r.out.find("&a_passwd=XXXXXX&"), std::string::npos);
    // The closing quote right after the mask shows that the id is the last value in the printed
    // request.
    EXPECT_NE(r.out.find("&sid=XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX'"), std::string::npos);
}

// ---- the cookie file ----

TEST_F(Session, APlantedLinkLeavesItsTargetUntouched)
{
    NasSim sim;
    write_file("/tmp/victim", "precious\n", 0644);
    // The link stands before the login, so a cookie written through it would overwrite the victim
    // file.
    ASSERT_EQ(symlink("/tmp/victim", COOKIE), 0);
    nas_device_t *d = open();
    uint8_t admin;
    ASSERT_EQ(nas_login(d, &admin), 0);
    EXPECT_EQ(readFile("/tmp/victim"), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat(COOKIE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Expects root as the owner, so the test has to run as root.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(COOKIE), hide(sid_of(d)));
    nas_device_free(d);

    // A hard link, and a file that others may write, are replaced too.
    unlink(COOKIE);
    // Both names now lead to the same inode: truncating the cookie in place would empty the victim
    // too, so a new file must take over the name. The unlink above is needed because link() fails
    // if the name exists.
    ASSERT_EQ(link("/tmp/victim", COOKIE), 0);
    d = open();
    ASSERT_EQ(nas_login(d, &admin), 0);
    EXPECT_EQ(readFile("/tmp/victim"), "precious\n");
    nas_device_free(d);
    write_file(COOKIE, "junk", 0666);
    d = open();
    ASSERT_EQ(nas_login(d, &admin), 0); // the junk is not adopted: a fresh login
    ASSERT_EQ(lstat(COOKIE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    nas_device_free(d);
}

// ---- replies past the size bound ----

// A reply of exactly the bound is taken; one byte more fails like a broken transfer.
TEST_F(Session, AReplyUpToTheBoundIsTakenOneByteMoreFails)
{
    // The value sits at the start and the padding after it, so the reply is useful only if it is
    // accepted in full.
    const std::string head = "<QDocRoot><authPassed>1</authPassed><func><ownContent>"
                             "<nfsServerEnabled>1</nfsServerEnabled></ownContent></func><pad>";
    const std::string tail = "</pad></QDocRoot>";
    // Many short elements: Mini-XML grows its buffer for one long text slowly.
    const std::string piece = "<p>" + std::string(500, 'p') + "</p>";
    for (size_t size : {size_t(QNAP_REPLY_MAX), size_t(QNAP_REPLY_MAX) + 1}) {
        size_t body = size - head.size() - tail.size();
        // 7 is the length of "<p></p>", kept back for the closing element, and a piece takes 507
        // bytes. For a body of 1200 this gives 2 pieces (1014 bytes), then an element with 179
        // characters of text, 1200 in all.
        size_t pieces = (body - 7) / piece.size();
        std::string pad;
        pad.reserve(body);
        for (size_t i = 0; i < pieces; ++i)
            pad += piece;
        pad += "<p>" + std::string(body - pad.size() - 7, 'p') + "</p>";
        ASSERT_EQ(head.size() + pad.size() + tail.size(), size);
        write_file("/tmp/big.xml", head + pad + tail);
        // Started inside the loop, after the file for this size has been written.
        NasSim sim({"--reply", "cgi-bin/net/networkRequest.cgi?subfunc=nfs_srv=/tmp/big.xml"});
        Result r = run({BAYWARD_PATH, "--no-login", "--nfs-get"});
        if (size == QNAP_REPLY_MAX) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.substr(0, 2), "1 ");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Failed at argument 2 (--nfs-get)\n");
            // rfind from position 0 tests for a prefix; the text after it is curl's and is left
            // open.
            EXPECT_EQ(r.err.rfind("curl_easy_perform(nfs_get) failed: ", 0), 0u) << r.err;
        }
    }
    unlink("/tmp/big.xml");
}

// A faulty NAS that answers without end (no length, never closing): the client stops
// reading once the bound is passed and closes the connection.
TEST_F(Session, AnEndlessReplyIsCutAtTheBound)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int on = 1;
    // Lets bind succeed while connections of an earlier test on this port are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(SIM_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Listening starts before the client runs, so its connection is queued even if the thread has
    // not reached accept yet.
    ASSERT_EQ(listen(listener, 4), 0);
    const size_t PEER_LIMIT = 4 * size_t(QNAP_REPLY_MAX); // the peer gives up here by itself
    // This and the flag below are written by the peer thread and read only after join(), so they
    // need no lock.
    size_t sent = 0;
    bool closed_by_client = false;
    std::thread peer([&] {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        std::string request;
        char buffer[4096];
        // Reads up to the empty line that ends the request head, as it may arrive in several
        // parts.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, size_t(n));
        }
        // Without a Content-Length the body lasts until the connection closes, so the client
        // cannot learn the size in advance.
        std::string chunk = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<QDocRoot><authPassed>1</authPassed>";
        const std::string filler(65536, 'x');
        while (sent < PEER_LIMIT) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would end the whole test process.
            ssize_t n = send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n < 0) {
                closed_by_client = true;
                break;
            }
            sent += size_t(n);
            // After a partial send the unsent tail goes first, and then the filler again, so no
            // byte is skipped.
            chunk = n == ssize_t(chunk.size()) ? filler : chunk.substr(size_t(n));
        }
        close(c);
    });
    Result r = run({BAYWARD_PATH, "--no-login", "--nfs-get"});
    peer.join();
    close(listener);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed at argument 2 (--nfs-get)\n");
    EXPECT_EQ(r.err.rfind("curl_easy_perform(nfs_get) failed: ", 0), 0u) << r.err;
    // Tells the client's close apart from the peer stopping at its own limit.
    EXPECT_TRUE(closed_by_client) << sent << " bytes sent";
    // The bound, and what the two sockets' buffers hold beyond it.
    EXPECT_LT(sent, size_t(QNAP_REPLY_MAX) + 24u * 1024 * 1024);
}

// ---- https ----

class Https : public Session {
protected:
    static void SetUpTestSuite()
    {
        const char *script =
            "set -e; cd /tmp; "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA "
            ">/dev/null 2>&1; "
            "for n in good:127.0.0.1 other:127.0.0.2; do name=${n%%:*}; addr=${n#*:}; "
            "openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj /CN=$addr >/dev/null 2>&1; "
            "printf 'subjectAltName=IP:%s\\n' $addr > $name.ext; "
            "openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days 2 "
            "-extfile $name.ext >/dev/null 2>&1; done";
        ASSERT_EQ(std::system(script), 0);
    }
    static int32_t login_over_https(const std::string &cert, const std::string &trust)
    {
        NasSim sim({"--tls", "/tmp/" + cert + ".pem", "/tmp/" + cert + ".key"});
        write_settings(ADMIN_PASSWORD, "127.0.0.1", trust);
        Config config;
        config.protocol = "https";
        write_config(config);
        nas_device_t *d = open();
        uint8_t admin;
        int32_t r = nas_login(d, &admin);
        nas_device_free(d);
        // Without this a later call could find the session of a successful one and report success
        // without its own login.
        unlink(COOKIE);
        return r;
    }
};

TEST_F(Https, TheCertificateIsVerifiedAgainstTheTrustStore)
{
    EXPECT_EQ(login_over_https("good", "/tmp/ca.pem"), 0);
    // The system's bundle does not contain the CA made above, so the same certificate is now
    // refused.
    EXPECT_EQ(login_over_https("good", "/etc/ssl/certs/ca-certificates.crt"), NAS_EFAILED);
    EXPECT_EQ(login_over_https("other", "/tmp/ca.pem"), NAS_EFAILED); // issued for another host
}

} // namespace
