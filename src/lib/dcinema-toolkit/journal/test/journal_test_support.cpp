// Shared pieces of the journal library's tests.
#include "journal_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <uuid/uuid.h>

namespace ldbtest {

RunResult run(const std::vector<std::string> &argv, const std::string &input)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        perror("write");
    close(in[1]);
    std::string collected;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        collected.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, collected};
}

std::string sqlite(const std::string &path, const std::string &sql)
{
    const RunResult r = run({"sqlite3", "-batch", path, sql});
    EXPECT_EQ(r.status, 0) << "sqlite3 failed on: " << sql;
    return r.out;
}

void TempDir::SetUp()
{
    char pattern[] = "/tmp/ldb_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void TempDir::TearDown() { std::filesystem::remove_all(dir_); }

void JournalTest::SetUp()
{
    TempDir::SetUp();
    file = path("quorin.db");
    db = LDB_create();
    ASSERT_EQ(LDB_open(db, file.c_str(), "Quorin"), 0);
}

void JournalTest::TearDown()
{
    LDB_delete(db);
    LDB_RECORD_LIST_set_default_device_source_id(nullptr);
    TempDir::TearDown();
}

void JournalTest::reopen()
{
    LDB_close(db);
    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
}

LDB_RECORD_LIST *addRecord(LDB_RECORD_LIST *list, int64_t timestamp, const char *keyword,
                           const std::vector<PropertySpec> &properties, const char *device,
                           const char *event_class, const char *priority)
{
    LDB_RECORD_LIST *r = LDB_RECORD_LIST_create(list);
    r->timestamp = timestamp;
    r->event_class = LDB_TYPE_T_create(event_class);
    r->event_type = LDB_TYPE_T_create("Playback");
    r->event_subtype = LDB_TYPE_T_create("SPLStart");
    r->priority = LDB_TYPE_T_create(priority);
    r->keyword = keyword ? strdup(keyword) : nullptr;
    r->device_source_id = device ? strdup(device) : nullptr;
    for (const PropertySpec &p : properties)
        LDB_PROPERTY_LIST_create_ex(r->properties, p.name, &LDB_TYPE_T_xsi_string, p.value);
    return r;
}

int collect(LDB *, LDB_RECORD_LIST *records, void *context)
{
    auto *d = static_cast<Delivered *>(context);
    LDB_RECORD_LIST *r;
    LDB_RECORD_LIST_foreach(r, records) {
        d->ids.push_back(r->id);
        d->keywords.push_back(r->keyword ? r->keyword : "");
        std::vector<std::string> props;
        LDB_PROPERTY_LIST *p;
        LDB_PROPERTY_LIST_foreach(p, r->properties) props.push_back(std::string(p->name) + "=" +
                                                                    (p->value ? p->value : ""));
        d->properties.push_back(props);
    }
    return 0;
}

Delivered query(LDB *db, const LDB_RECORD_LIST_QUERY *q, int *rc)
{
    Delivered d;
    const int result = LDB_query(db, q, collect, &d);
    if (rc)
        *rc = result;
    else
        EXPECT_EQ(result, 0);
    return d;
}

std::string serialize(const char *name, const LDB_RECORD_LIST *records)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    LDB_serialize(name, records, out);
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
}

const char *const UUID_A = "aaaaaaaa-0000-4000-8000-00000000000a";
const char *const UUID_B = "bbbbbbbb-0000-4000-8000-00000000000b";
const char *const UUID_C = "cccccccc-0000-4000-8000-00000000000c";

std::string urn(const char *uuid) { return std::string("urn:uuid:") + uuid; }

void parseUuid(uint8_t out[16], const char *text) { uuid_parse(text, out); }

char *ownedText(const char *text) { return strdup(text); }

void dropText(char **text)
{
    free(*text);
    *text = nullptr;
}

std::string summary(const LDB_RECORD_LIST *r)
{
    auto text = [](const char *s) { return std::string(s ? s : "-"); };
    std::string s = text(r->event_class->name) + "/" + r->event_type->name + "/" + r->event_subtype->name + " " +
                    r->priority->name + " " + text(r->errcode) + " " + text(r->keyword);
    const LDB_PROPERTY_LIST *p;
    LDB_PROPERTY_LIST_foreach(p, r->properties) {
        std::string type = p->type->name;
        const size_t open = type.find('"');
        s += " [" + std::string(p->name) + " " + type.substr(open + 1, type.size() - open - 2) + " " + text(p->value) + "]";
    }
    return s;
}

}  // namespace ldbtest
