// Helpers of the reliability tests: the work table created in the fixture's
// folder, the consistency check run on it, the expected rows compared with
// what the check read, and whether the long forms run (VORKEL_LONG_TESTS=1).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/cursor/btree/btree_test_support.h"
#include "tests/support/table_check.h"
#include "tests/support/work_table.h"
#include "tests/tools/probe_runner.h"

namespace reliability_test {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

inline bool LongTests() {
    const char* flag = std::getenv("VORKEL_LONG_TESTS");
    return flag != nullptr && std::string(flag) == "1";
}

// Runs Work in a forked process, which its fault plan may kill on the spot;
// true when the process was killed or Work returned, false when it threw or
// ended otherwise. Killed, if given, tells which.
template <class TWork>
bool WriterKilledOrDone(TWork Work, bool* Killed = nullptr) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        int rc = 0;
        try {
            Work();
        } catch (...) {
            rc = 3;
        }
        _exit(rc);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (Killed != nullptr) *Killed = killed;
    return killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A vorkel-probe run read line by line, which the test may kill at any moment.
class TProbeChild {
public:
    explicit TProbeChild(const std::vector<std::string>& Args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> text{VORKEL_PROBE_PATH};
        text.insert(text.end(), Args.begin(), Args.end());
        std::vector<char*> argv;
        for (auto& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&FPid, VORKEL_PROBE_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start vorkel-probe");
        }
        FOut = fdopen(fds[0], "r");
    }
    ~TProbeChild() {
        if (FPid > 0) Kill();
        if (FOut != nullptr) fclose(FOut);
    }
    TProbeChild(const TProbeChild&) = delete;
    TProbeChild& operator=(const TProbeChild&) = delete;

    // The next whole line; false at the end of the output (a cut-off last
    // line is dropped: its call had not returned when it was printed).
    bool ReadLine(std::string& Line) {
        Line.clear();
        int c;
        while ((c = fgetc(FOut)) != EOF && c != '\n') Line += static_cast<char>(c);
        return c == '\n';
    }
    // Kills the run with SIGKILL and waits for it.
    void Kill() {
        kill(FPid, SIGKILL);
        Wait();
    }
    int Wait() {
        int status = 0;
        while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t FPid = 0;
    FILE* FOut = nullptr;
};

class ReliabilityTest : public cursor_test::CursorTest {
protected:
    // Creates the work table (closed again); without Memo it has no BLOB
    // field, with a Password it is encrypted.
    void CreateWorkTable(bool Memo = true, const std::string& Password = {}) {
        std::vector<TVORKELFieldDefinition> fields = {
            cursor_test::Field("ID", vorkelcn::dtInteger), cursor_test::Field("Counter", vorkelcn::dtInteger),
            cursor_test::Field("Name", vorkelcn::dtString, 0, 8)};
        if (Memo) fields.push_back(cursor_test::Field("Memo", vorkelcn::dtBlob, vorkelcn::stMemo));
        fields[0].Required = true;
        table_test::LayOut(fields);
        TVORKELIndexDefinition primary = btree_test::IndexOn("", fields, {1}, true);
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        TVORKELIndexDefinition byName = btree_test::IndexOn("ByName", fields, {3}, false);
        TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = 1024;
        params.BlobBlockSize = 512;
        params.Encrypted = !Password.empty();
        params.Password = Password;
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexCount = 1;
        params.IndexDefinitions[1] = &byName;
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        S().Close(static_cast<TVORKELTableManager*>(S().Database().CreateTable(work_table::kTable, false, params)));
    }

    // True when a fresh process gets the table's write and transaction
    // locks and the given record locks at once.
    bool LocksFree(const std::vector<int32_t>& Records = {}) const { return HeldLock(Records).empty(); }
    // The first of those locks a fresh process does not get; empty when none.
    std::string HeldLock(const std::vector<int32_t>& Records = {}) const {
        std::vector<std::string> kinds = {"write", "trans"};
        for (int32_t record : Records) kinds.push_back("record:" + std::to_string(record));
        for (const std::string& kind : kinds) {
            const std::string out =
                probe_test::RunProbeOutput({"try", Dir(), work_table::kTable, kind, "--timeout-ms", "200"}).first;
            if (out != "OK\n") return kind + ": " + out;
        }
        return {};
    }

    // Repairs the table through an exclusive cursor; the log lines.
    std::vector<std::string> Repair() {
        std::vector<std::string> lines;
        TVORKELCursor& cursor = NewCursor(work_table::kTable, true);
        cursor.OnLog = [&](const std::string& Line) { lines.push_back(Line); };
        try {
            cursor.RepairTable(false, false, false, true, false, false);
        } catch (const EVORKELEngineError& e) {
            lines.push_back(std::string("repair failed: ") + e.what());
        }
        Free(cursor);
        return lines;
    }

    table_check::TCheckResult Check() { return table_check::CheckTable(Dir(), work_table::kTable); }

    // The rows of a check by their "ID" field.
    static std::map<int32_t, table_check::TCheckedRecord> ByID(const table_check::TCheckResult& Result) {
        std::map<int32_t, table_check::TCheckedRecord> rows;
        for (const auto& [recordID, row] : Result.Rows) {
            int32_t id = 0;
            std::memcpy(&id, row.Fields[0].data(), 4);
            rows[id] = row;
        }
        return rows;
    }
    static int32_t IDOf(const table_check::TCheckedRecord& Row) {
        int32_t id = 0;
        std::memcpy(&id, Row.Fields[0].data(), 4);
        return id;
    }
    static int32_t CounterOf(const table_check::TCheckedRecord& Row) {
        int32_t counter = 0;
        std::memcpy(&counter, Row.Fields[1].data(), 4);
        return counter;
    }

    // The rows differing from Expected (ID to counter); Either lists IDs
    // whose row may also be absent or at the counter given there.
    static std::vector<std::string> Differences(const table_check::TCheckResult& Result,
                                                const std::map<int32_t, int32_t>& Expected,
                                                const std::map<int32_t, int32_t>& Either = {}) {
        std::vector<std::string> problems;
        const std::map<int32_t, table_check::TCheckedRecord> rows = ByID(Result);
        auto matches = [&](int32_t id, int32_t counter) {
            auto row = rows.find(id);
            return row != rows.end() && row->second.Fields == work_table::ExpectedFields(id, counter);
        };
        for (const auto& [id, counter] : Expected) {
            if (matches(id, counter)) continue;
            auto other = Either.find(id);
            if (other != Either.end() && (other->second < 0 ? !rows.contains(id) : matches(id, other->second))) continue;
            std::string found = "missing";
            if (auto row = rows.find(id); row != rows.end()) {
                int32_t stored = 0;
                std::memcpy(&stored, row->second.Fields[1].data(), 4);
                found = "counter " + std::to_string(stored) +
                        (row->second.Fields == work_table::ExpectedFields(id, stored) ? "" : " with other values");
            }
            problems.push_back("row " + std::to_string(id) + " not at counter " + std::to_string(counter) + " but " + found);
        }
        for (const auto& [id, row] : rows) {
            if (Expected.contains(id)) continue;
            auto other = Either.find(id);
            if (other != Either.end() && matches(id, other->second)) continue;
            problems.push_back("row " + std::to_string(id) + " unexpected");
        }
        return problems;
    }
};

}  // namespace reliability_test
