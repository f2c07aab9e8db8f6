// journalmigrate over a full record file (32,768 used slots) beside a raw SQLite bulk
// insert of the same rows into fresh files of the same schema (one transaction each),
// journaltool -d of the result and journalmigrate again on it. Two loads: code 2000 (no
// payload, a maker and an SMPTE record each) and code 1000 (an as-run payload and a
// composition lookup, two maker records each). Run by hand inside the sandbox:
//   scripts/sandbox build/bench/journalmigrate_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "oldlog_fixture.h"
#include "test_process.h"

namespace {

const std::string BIN = JOURNALTOOL_BIN;
const std::string DBS = "/quorin/opt/dbs";
const char *const A = "11111111-2222-4333-8444-555555555555";
const char *const B = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

constexpr int RUN_LIMIT_MS = 600000;  // far beyond any run of the benchmark

// Runs argv to its end, its output discarded: its exit status, or -1 after a signal.
int runQuiet(const std::vector<std::string> &argv)
{
    return testsupport::run(argv, RUN_LIMIT_MS, testsupport::outputTo("/dev/null", "/dev/null")).status;
}

void exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "bench: %s\n", error ? error : "?");
        std::abort();
    }
}

// The old files of one load, written once.
void writeLoad(uint32_t code, const std::string &records, const std::string &payloads)
{
    std::map<int, fixture::Slot> slots;
    std::vector<fixture::Chunk> chunks;
    if (code == 1000)
        for (int i = 0; i < 32768; ++i)
            chunks.push_back({"a,b, 00:00:10.00, 00:01:00.12, 0, 0, I"});
    const std::vector<uint32_t> at = fixture::writePayloadFile(payloads, chunks);
    for (int i = 0; i < 32768; ++i)
        slots[i] = fixture::Slot{uint32_t(i + 1), 1600000000 + i, code, code == 1000 ? at[size_t(i)] : 0, A, B};
    fixture::writeRecordFile(records, slots, {32768, 0, 1});
}

void freshJournals() { std::filesystem::remove_all(DBS), std::filesystem::create_directories(DBS); }

struct Rows {
    std::string schema;                      // CREATE statements of the written journal
    std::vector<std::vector<std::string>> tables;  // per table: INSERT statements' values
    std::vector<std::string> names;
};

// Every row of the journal's tables, read back as SQL values.
Rows readBack(const std::string &file)
{
    sqlite3 *db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Rows rows;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%';",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        rows.schema += reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
        rows.schema += ";";
        const std::string name = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        if (std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, 1))).rfind("CREATE TABLE", 0) == 0)
            rows.names.push_back(name);
    }
    sqlite3_finalize(s);
    for (const std::string &table : rows.names) {
        std::vector<std::string> values;
        std::string columns;
        sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info('" + table + "');").c_str(), -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            columns += std::string(columns.empty() ? "" : " || ',' || ") + "quote(" +
                       reinterpret_cast<const char *>(sqlite3_column_text(s, 0)) + ")";
        sqlite3_finalize(s);
        sqlite3_prepare_v2(db, ("SELECT " + columns + " FROM " + table + ";").c_str(), -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            values.push_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        rows.tables.push_back(std::move(values));
    }
    sqlite3_close(db);
    return rows;
}

// The same rows into a fresh file of the same schema, in one transaction.
void rawInsert(const Rows &rows, const std::string &file)
{
    std::filesystem::remove(file);
    sqlite3 *db = nullptr;
    sqlite3_open(file.c_str(), &db);
    exec(db, rows.schema);
    exec(db, "BEGIN;");
    for (size_t t = 0; t < rows.names.size(); ++t)
        for (const std::string &v : rows.tables[t])
            exec(db, "INSERT INTO " + rows.names[t] + " VALUES (" + v + ");");
    exec(db, "COMMIT;");
    sqlite3_close(db);
}

void load(benchmark::State &state, uint32_t code)
{
    const std::string records = "/tmp/bench_record_db_" + std::to_string(code);
    const std::string payloads = "/tmp/bench_payload_db_" + std::to_string(code);
    writeLoad(code, records, payloads);
    const std::string migrate = BIN + "/journalmigrate";
    const std::string tool = BIN + "/journaltool";
    const int which = int(state.range(0));
    Rows quorin, smpte;
    if (which != 0) {
        freshJournals();
        runQuiet({migrate, "-r", records, "-p", payloads});
        quorin = readBack(DBS + "/quorin.db");
        smpte = readBack(DBS + "/smpte.db");
    }
    for (auto _ : state) {
        if (which == 0) {
            state.PauseTiming();
            freshJournals();
            state.ResumeTiming();
            if (runQuiet({migrate, "-r", records, "-p", payloads}) != 0)
                state.SkipWithError("journalmigrate failed");
        } else if (which == 1) {
            rawInsert(quorin, "/tmp/bench_raw_quorin.db");
            rawInsert(smpte, "/tmp/bench_raw_smpte.db");
        } else if (which == 3) {
            // Journals that hold the log: the run only recognises it.
            if (runQuiet({migrate, "-r", records, "-p", payloads}) != 0)
                state.SkipWithError("journalmigrate again failed");
        } else {
            if (runQuiet({tool, "-d", DBS + "/quorin.db"}) != 0)
                state.SkipWithError("journaltool -d failed");
        }
    }
}

void Code2000(benchmark::State &state) { load(state, 2000); }
void Code1000(benchmark::State &state) { load(state, 1000); }

// Argument 0: journalmigrate; 1: raw SQLite bulk insert of the same rows; 2: journaltool -d;
// 3: journalmigrate again on the journals that hold the log.
BENCHMARK(Code2000)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Code1000)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
