// Benchmarks of the journal library against raw SQLite on the same schema:
//   insertion of N records with 5 properties each (LDB_insert against one transaction of
//   prepared inserts with the name ids known beforehand), and a query that delivers every
//   record (LDB_query against a raw step through the same joined SELECT), with the growth
//   of the peak resident set while the query runs.
// Run by hand: build/bench/ldb_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "journal/ldb.h"

namespace {

// makeRecords sizes its table of property names with this constant, so raising it means adding
// names there too: the missing entries would be null pointers.
constexpr int PROPERTIES = 5;

std::string tempJournal()
{
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array.
    // Every journal gets a directory of its own, which lets removeJournal delete it whole.
    char pattern[] = "/tmp/ldb_bench.XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    return std::string(pattern) + "/quorin.db";
}

// Deletes the whole parent directory, along with whatever else was written beside the journal.
// Pass only paths that tempJournal returned.
void removeJournal(const std::string &file) { std::filesystem::remove_all(std::filesystem::path(file).parent_path()); }

// Resident set figures of the process in kB ("VmHWM", "VmRSS").
long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    // The colon check makes the field name match whole, not just as a prefix. atol then skips the
    // blanks after the colon and stops at the unit, so "VmRSS:   20480 kB" gives 20480. A field
    // that is not found gives -1.
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Starts a new peak-RSS measurement: the peak becomes the current resident set.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Returns the list head, which is not a record itself. Both insert benchmarks take their input
// from here, so they store identical data.
LDB_RECORD_LIST *makeRecords(int count)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    LDB_TYPE_T *names[4] = {LDB_TYPE_T_create("Security"), LDB_TYPE_T_create("Playback"),
                            LDB_TYPE_T_create("SPLStart"), LDB_TYPE_T_create("Information")};
    char value[32];
    for (int i = 0; i < count; ++i) {
        LDB_RECORD_LIST *r = LDB_RECORD_LIST_create(list);
        // Timestamps rise by one second per record, so no two are equal and sorting by time gives
        // insertion order: with 100000 records they run from 1700000000 to 1700099999.
        r->timestamp = 1700000000 + i;
        r->event_class = LDB_TYPE_T_ref(names[0]);
        r->event_type = LDB_TYPE_T_ref(names[1]);
        r->event_subtype = LDB_TYPE_T_ref(names[2]);
        r->priority = LDB_TYPE_T_ref(names[3]);
        r->creator = strdup("bench");
        r->keyword = strdup("urn:uuid:0a1b2c3d-0000-4000-8000-000000000001");
        r->device_source_id = strdup("dGh1bWJwcmludA==");
        for (int p = 0; p < PROPERTIES; ++p) {
            // Record 7, property 2 gets "value-7-2". Even a ten-digit record number needs only 19
            // bytes with the terminator, well within the buffer.
            std::snprintf(value, sizeof value, "value-%d-%d", i, p);
            const char *propertyNames[PROPERTIES] = {"SPLId", "SPLTitle", "Count", "Rate", "Flag"};
            LDB_PROPERTY_LIST_create_ex(r->properties, propertyNames[p], &LDB_TYPE_T_xsi_string, value);
        }
    }
    // Drops the references made at the start; the records keep the ones they took for themselves
    // in the loop.
    for (LDB_TYPE_T *n : names)
        LDB_TYPE_T_delete(n);
    return list;
}

// A handle on a new journal in file (the schema and the value types written).
LDB *newJournal(const std::string &file)
{
    // Aborts when the journal cannot be opened, so that no benchmark goes on to time work on a
    // broken handle.
    LDB *db = LDB_create();
    if (LDB_open(db, file.c_str(), "Quorin") != 0)
        std::abort();
    return db;
}

void BM_LdbInsert(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        // Each iteration starts from an empty journal, so later ones do not insert into an already
        // grown table. Building the journal and the records, and removing them, stays outside the
        // measured time.
        state.PauseTiming();
        const std::string file = tempJournal();
        LDB *db = newJournal(file);
        LDB_RECORD_LIST *list = makeRecords(count);
        state.ResumeTiming();
        if (LDB_insert(db, list, nullptr) != 0)
            state.SkipWithError("LDB_insert failed");
        state.PauseTiming();
        LDB_RECORD_LIST_delete(list);
        LDB_delete(db);
        removeJournal(file);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_RawInsert(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = tempJournal();
        // The library creates the schema and its handle is given up at once; the inserts then go
        // through the plain SQLite connection opened below.
        LDB_delete(newJournal(file));
        LDB_RECORD_LIST *list = makeRecords(count);
        sqlite3 *raw = nullptr;
        sqlite3_open(file.c_str(), &raw);
        // These rows fix the ids that the record insert below writes as literal 1s. The names are
        // the ones makeRecords uses, and adding them before the timer resumes keeps name lookup
        // out of the raw figure.
        sqlite3_exec(raw,
                     "INSERT INTO t_EventClass (id, name) VALUES (1, 'Security');"
                     "INSERT INTO t_EventType (id, name) VALUES (1, 'Playback');"
                     "INSERT INTO t_EventSubtype (id, name) VALUES (1, 'SPLStart');"
                     "INSERT INTO t_Priority (id, name) VALUES (1, 'Information');"
                     "INSERT INTO DeviceList (id, identifier) VALUES (1, 'dGh1bWJwcmludA==');",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_stmt *record = nullptr, *property = nullptr;
        // One transaction spans all the inserts. Without it SQLite would commit after every
        // statement, and the commits would dominate the time.
        sqlite3_exec(raw, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(raw,
                           "INSERT INTO RecordList (timestamp, class, eventType, eventSubtype, priority, creator,"
                           " keyword, deviceSourceId, errcode, reserved) VALUES (?1, 1, 1, 1, 1, ?2, ?3, 1, NULL, NULL);",
                           -1, &record, nullptr);
        // The tbid of 2 is what the join in SELECT_ALL asks for; rows with another value would not
        // be found as properties of a record.
        sqlite3_prepare_v2(raw, "INSERT INTO PropertyList (tbid, fkid, name, valueType, value) VALUES (2, ?1, ?2, 1, ?3);",
                           -1, &property, nullptr);
        // The list is circular, so the walk ends on coming back to the head.
        for (LDB_RECORD_LIST *r = LDB_RECORD_LIST_first(list); r != list; r = LDB_RECORD_LIST_next(r)) {
            sqlite3_bind_int64(record, 1, r->timestamp);
            // SQLITE_STATIC makes SQLite use the string without copying it. That holds because the
            // list is deleted only after both statements are finalized.
            sqlite3_bind_text(record, 2, r->creator, -1, SQLITE_STATIC);
            sqlite3_bind_text(record, 3, r->keyword, -1, SQLITE_STATIC);
            sqlite3_step(record);
            // A stepped statement must be reset before new values can be bound to it for the next
            // record.
            sqlite3_reset(record);
            // Has to be read before the property inserts, since each of them changes the last
            // insert rowid.
            const sqlite3_int64 id = sqlite3_last_insert_rowid(raw);
            LDB_PROPERTY_LIST *p;
            LDB_PROPERTY_LIST_foreach(p, r->properties) {
                sqlite3_bind_int64(property, 1, id);
                sqlite3_bind_text(property, 2, p->name, -1, SQLITE_STATIC);
                sqlite3_bind_text(property, 3, p->value, -1, SQLITE_STATIC);
                sqlite3_step(property);
                sqlite3_reset(property);
            }
        }
        sqlite3_finalize(record);
        sqlite3_finalize(property);
        // The commit is part of the measured time, as it is what writes the transaction out.
        if (sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError("raw insert failed");
        state.PauseTiming();
        sqlite3_close(raw);
        LDB_RECORD_LIST_delete(list);
        removeJournal(file);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// A journal of count records, made once per size.
const std::string &journalOf(int count)
{
    static std::string file;
    static int made = -1;
    // Only the latest size is kept. The query benchmarks ask for 10000, 100000, 10000 and 100000
    // in their registered order, so a full run builds the journal four times. The returned
    // reference is to the static string, which a call with another size changes.
    if (made != count) {
        if (!file.empty())
            removeJournal(file);
        file = tempJournal();
        LDB *db = newJournal(file);
        LDB_RECORD_LIST *list = makeRecords(count);
        LDB_insert(db, list, nullptr);
        LDB_RECORD_LIST_delete(list);
        LDB_delete(db);
        made = count;
    }
    return file;
}

int countRecord(LDB *, LDB_RECORD_LIST *, void *context)
{
    ++*static_cast<long *>(context);
    return 0;
}

// Times run(), which returns the number of records it delivered, and reports how far the
// peak resident set grew above the resident set at its start.
template <typename Run>
void timeQuery(benchmark::State &state, long count, Run run)
{
    long peakGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The reset comes before the reading of VmRSS, so the peak seen later belongs to this run
        // and not to building the journal or to an earlier iteration.
        resetPeak();
        const long before = statusKb("VmRSS");
        state.ResumeTiming();
        if (run() != count)
            state.SkipWithError("records missing");
        // Keeps the largest growth of all iterations: a resident set of 20000 kB before and a peak
        // of 26500 kB count as 6500.
        peakGrowth = std::max(peakGrowth, statusKb("VmHWM") - before);
    }
    state.counters["peak_rss_growth_kB"] = double(peakGrowth);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_LdbQuery(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::string &file = journalOf(count);
    LDB *db = LDB_create();
    LDB_open(db, file.c_str(), nullptr);
    LDB_RECORD_LIST_QUERY *query = LDB_RECORD_LIST_QUERY_create();
    timeQuery(state, count, [&] {
        // Starts from zero in every run because countRecord only adds; a counter kept across runs
        // would fail the comparison with count from the second iteration on.
        long delivered = 0;
        LDB_query(db, query, countRecord, &delivered);
        return delivered;
    });
    LDB_RECORD_LIST_QUERY_delete(query);
    LDB_delete(db);
}

// The statement LDB_query runs for a query with flags 0.
const char *const SELECT_ALL =
    "SELECT RecordList.id, RecordList.timestamp, RecordList.class, RecordList.eventType, RecordList.eventSubtype,"
    " RecordList.priority, RecordList.creator, RecordList.keyword, RecordList.deviceSourceId, RecordList.errcode,"
    " RecordList.reserved, PropertyList.name, PropertyList.valueType, PropertyList.value FROM RecordList"
    " LEFT OUTER JOIN PropertyList ON PropertyList.tbid = 2 AND PropertyList.fkid = RecordList.id"
    " ORDER BY RecordList.timestamp ASC, RecordList.id ASC, PropertyList.rowid;";

void BM_RawQuery(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::string &file = journalOf(count);
    sqlite3 *raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    timeQuery(state, count, [&] {
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(raw, SELECT_ALL, -1, &select, nullptr);
        // The join gives one row per property, five for each record here, so 100000 records come
        // as 500000 rows. The sort keeps the rows of one record together, so counting the changes
        // of id counts records. Ids assigned by SQLite here start at 1, so -1 cannot equal the
        // first.
        sqlite3_int64 last = -1;
        long records = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const sqlite3_int64 id = sqlite3_column_int64(select, 0);
            if (id != last) {
                ++records;
                last = id;
            }
            // Fetches all 14 columns of SELECT_ALL as text, so the raw run pays for reading the
            // values too; DoNotOptimize keeps the compiler from dropping the results. Change the
            // bound together with the column list.
            for (int c = 0; c < 14; ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(select, c));
        }
        sqlite3_finalize(select);
        return records;
    });
    sqlite3_close(raw);
}

}  // namespace

// The iteration count is fixed because the untimed setup is costly: left to itself, the library
// would repeat until enough measured time had gathered.
BENCHMARK(BM_LdbInsert)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawInsert)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
// Two sizes a factor of ten apart show whether the peak memory growth follows the number of
// records.
BENCHMARK(BM_LdbQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
