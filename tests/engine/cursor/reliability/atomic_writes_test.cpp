// Atomic record writes: one append, modify or delete of a row with indexes
// and a memo, with the writer killed (SIGKILL) or refused by the disk (EIO,
// ENOSPC) at each of its file writes in turn. Afterwards the table opens in
// a new session and holds exactly the rows as they were before the
// operation or as they are after it (every field, memo contents included),
// with every index agreeing with the records. The sweeps also take a
// journal that kept an earlier operation's records, and an operation whose
// journal outgrows what a commit keeps (its commit cuts the journal, a size
// change swept as the writes are). A refused writer also sees,
// in its own session, one of those two states (or, while the disk stays
// full, a refusal naming the journal). A reader that had the table open
// when a writer died, and a rename of a table a writer left half-way, never
// meet the half-written files either; nor does a reader put back the
// journal of a writer still at work, and putting back a failed commit of a
// transaction keeps no lock behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/storage/files/writes/journal_sum.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "engine/storage/os/files/os_memory_files.h"
#include "tests/engine/cursor/reliability/reliability_test_support.h"

namespace reliability_test {
namespace {

using vorkellb::TOSFaultKind;
using vorkellb::TOSFaultPlan;

constexpr const char* kPassword = "kagi7";

// Rewrite changes every row in one transaction, whose journal outgrows
// what a commit keeps: its commit cuts the journal instead.
enum class TOperation { Append, Modify, Delete, Rewrite };
enum class TFault { Kill, IOError, DiskFull };

struct TTableKind {
    const char* Name;
    bool Encrypted;
    bool Exclusive;
    bool ForceFlush;
};

constexpr TTableKind kPlainShared{"plain shared", false, false, false};
constexpr TTableKind kKinds[] = {
    kPlainShared,
    {"encrypted shared", true, false, false},
    {"plain exclusive", false, true, false},
    {"encrypted exclusive", true, true, false},
    {"plain shared, forced flush", false, false, true},
    {"encrypted exclusive, forced flush", true, true, true},
};

const char* NameOf(TOperation Operation) {
    switch (Operation) {
        case TOperation::Append: return "append";
        case TOperation::Modify: return "modify";
        case TOperation::Delete: return "delete";
        case TOperation::Rewrite: return "rewrite";
    }
    return "?";
}

const char* NameOf(TFault Fault) {
    switch (Fault) {
        case TFault::Kill: return "SIGKILL";
        case TFault::IOError: return "EIO";
        case TFault::DiskFull: return "ENOSPC";
    }
    return "?";
}

using TRows = std::map<int32_t, int32_t>;  // ID to counter

// The rows before every operation: memos of one to four BLOB blocks.
const TRows kBefore = {{1, 0}, {2, 3}, {3, 1}, {4, 0}, {5, 2}, {7, 4}};

// Every row one counter on.
TRows Raised(TRows Rows) {
    for (auto& row : Rows) ++row.second;
    return Rows;
}

// The rows of a table whose rewrite journals more than a commit keeps.
TRows ManyRows() {
    TRows rows;
    for (int32_t id = 1; id <= 1200; ++id) rows[id] = 0;
    return rows;
}

// What a sweep found: write points tried, and the states they left.
struct TSweep {
    int Points = 0;
    int Before = 0;
    int After = 0;
    int Other = 0;
};

class AtomicWritesTest : public ReliabilityTest {
protected:
    // The rows the template holds.
    TRows FRows = kBefore;
    // The rows before the operation: the template's, or, with FEarlier, as
    // the earlier operation left them.
    TRows FBefore = kBefore;
    // The writer first makes an earlier, larger operation (every row raised
    // in a transaction), whose records stay in the journal past the swept
    // operation's own under an older number.
    bool FEarlier = false;
    // The kind of file call the sweep fails: writes, or size changes (the
    // commit's cut of a large journal).
    TOSFaultKind FCallKind = TOSFaultKind::Write;

    TRows After(TOperation Operation) const {
        TRows rows = FBefore;
        switch (Operation) {
            case TOperation::Append: rows[6] = 0; break;
            case TOperation::Modify: ++rows[3]; break;  // a new name (indexed) and a longer memo
            case TOperation::Delete: rows.erase(3); break;
            case TOperation::Rewrite: rows = Raised(rows); break;
        }
        return rows;
    }

    // Sweeps with the earlier operation made first.
    void UseEarlierOperation() {
        FEarlier = true;
        FBefore = Raised(FRows);
    }

    // The earlier operation, when there is one.
    void Earlier(table_manager_test::TTestSession& Session, TVORKELCursor& Cursor, const TTableKind& Kind) {
        if (!FEarlier) return;
        RaiseEveryRow(Session, Cursor, Kind, FRows);
    }

    // Every row of Rows one counter on, in one transaction.
    static void RaiseEveryRow(table_manager_test::TTestSession& Session, TVORKELCursor& Cursor, const TTableKind& Kind,
                              const TRows& Rows) {
        platform::TStringList tables;
        tables.Add(work_table::kTable);
        Session.Database().StartTransaction(false, &tables);
        try {
            for (const auto& [id, counter] : Rows) {
                if (work_table::Increment(Cursor, id) != counter + 1) throw std::runtime_error("a row not found");
            }
            Session.Database().CommitTransaction(Kind.ForceFlush, true, false);
        } catch (...) {
            try {
                Session.Database().RollbackTransaction(false);
            } catch (...) {
                // The commit's failure is the one to report.
            }
            throw;
        }
    }

    // The refused writes can run on the memory files, in this process
    // alone: every point is then the same calls without the disk's cost.
    // A killed writer is a process of its own and needs the disk.
    bool FMemory = false;

    void SetUp() override {
        if (FMemory) vorkellb::OSUseMemoryFiles(true);
        ReliabilityTest::SetUp();
    }
    void TearDown() override {
        vorkellb::OSClearFaultPlan();
        ReliabilityTest::TearDown();
        if (FMemory) {
            vorkellb::OSUseMemoryFiles(false);
            vorkellb::OSClearMemoryFiles();
        }
    }

    // A new session on the folder, with the table's password and the kind's flush setting.
    std::unique_ptr<table_manager_test::TTestSession> NewSession(const TTableKind& Kind) {
        auto session = std::make_unique<table_manager_test::TTestSession>(Dir());
        if (Kind.Encrypted) session->Session().AddPassword(kPassword);
        session->Session().SetForceBufferFlush(Kind.ForceFlush);
        return session;
    }

    static std::unique_ptr<TVORKELCursor> OpenTable(table_manager_test::TTestSession& Session, const TTableKind& Kind) {
        auto cursor = std::make_unique<TVORKELCursor>(&Session.Database(), false);
        cursor->SetTableName(work_table::kTable);
        cursor->SetExclusive(Kind.Exclusive);
        cursor->OpenCursor(false, false);
        return cursor;
    }

    static std::vector<std::string> TableFiles() { return {"R.dat", "R.idx", "R.blb"}; }

    // A writer in a process of its own modifies the plain shared table,
    // opened as Table, and is killed at write Point: its journal stays.
    void KillModifyingWriter(const char* Table, int64_t Point) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            try {
                auto session = NewSession(kPlainShared);
                TVORKELCursor cursor(&session->Database(), false);
                cursor.SetTableName(Table);
                cursor.OpenCursor(false, false);
                vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, Point, 0, false, false, true});
                Perform(cursor, TOperation::Modify, kPlainShared);
            } catch (...) {
            }
            _exit(3);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
    }

    // Builds the table at FRows once and keeps a copy of its files.
    void MakeTemplate(const TTableKind& Kind) {
        for (const std::string& name : TableFiles()) RemoveFile(name);
        RemoveFile("R.jnl");
        CreateWorkTable(true, Kind.Encrypted ? kPassword : "");
        if (Kind.Exclusive) {
            // An exclusive open leaves the lock file's table list alone; one
            // shared open first lists the table there, as the check expects.
            TTableKind shared = Kind;
            shared.Exclusive = false;
            auto session = NewSession(shared);
            OpenTable(*session, shared);
        }
        {
            auto session = NewSession(Kind);
            auto cursor = OpenTable(*session, Kind);
            for (const auto& [id, counter] : FRows) {
                work_table::Append(*cursor, id);
                for (int32_t i = 0; i < counter; ++i) work_table::Increment(*cursor, id);
            }
        }
        if (!FMemory) std::filesystem::create_directories(Path("template"));
        for (const std::string& name : TableFiles()) CopyFile(name, "template/" + name);
        const table_check::TCheckResult check =
            table_check::CheckTable(Dir(), work_table::kTable, Kind.Encrypted ? kPassword : "");
        ASSERT_TRUE(check.Sound()) << check.Report();
        ASSERT_EQ(Differences(check, FRows), std::vector<std::string>{});
    }

    void RestoreTemplate() {
        for (const std::string& name : TableFiles()) CopyFile("template/" + name, name);
        RemoveFile("R.jnl");
    }

    // File steps on the folder's files, on disk or in the memory files.
    void CopyFile(const std::string& From, const std::string& To) const {
        if (!FMemory) {
            std::filesystem::copy_file(Path(From), Path(To), std::filesystem::copy_options::overwrite_existing);
            return;
        }
        std::string bytes;
        if (!vorkellb::OSReadMemoryFile(Path(From), bytes)) throw std::runtime_error("no memory file " + From);
        vorkellb::OSWriteMemoryFile(Path(To), bytes);
    }
    void RemoveFile(const std::string& Name) const {
        if (FMemory) vorkellb::OSRemoveMemoryFile(Path(Name));
        else std::filesystem::remove(Path(Name));
    }
    bool FileExists(const std::string& Name) const {
        std::string bytes;
        return FMemory ? vorkellb::OSReadMemoryFile(Path(Name), bytes) : std::filesystem::exists(Path(Name));
    }

    // The operation through Cursor; an exclusive table is flushed as a
    // dataset flushes it after each post.
    void Perform(TVORKELCursor& Cursor, TOperation Operation, const TTableKind& Kind,
                 table_manager_test::TTestSession* Session = nullptr) const {
        switch (Operation) {
            case TOperation::Append: work_table::Append(Cursor, 6); break;
            case TOperation::Modify:
                if (work_table::Increment(Cursor, 3) != FBefore.at(3) + 1) throw std::runtime_error("row 3 not found");
                break;
            case TOperation::Delete:
                if (!work_table::Delete(Cursor, 3)) throw std::runtime_error("row 3 not found");
                break;
            case TOperation::Rewrite:
                if (Session == nullptr) throw std::logic_error("a rewrite needs its session");
                RaiseEveryRow(*Session, Cursor, Kind, FBefore);
                break;
        }
        if (Kind.Exclusive) Cursor.FlushBuffers(true, false, false, false, false);
    }

    // The rows as Cursor reads them in primary key order, each compared
    // whole with what its ID and counter give; "before", "after" or what
    // is wrong.
    std::string ReadState(TVORKELCursor& Cursor, TOperation Operation) const {
        std::map<int32_t, std::vector<std::string>> rows;
        table_check::TCheckResult scratch;
        Cursor.SetIndexPos(0);
        std::vector<uint8_t> record(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(record.data()) == 0) {
            std::vector<std::string> fields;
            for (uint16_t field = 1; field <= Cursor.GetFieldCount(); ++field) {
                fields.push_back(
                    table_check::FieldBytes(Cursor, field, record.data(), scratch, TVORKELCursor::GetRecordID(record.data())));
            }
            int32_t id = 0;
            std::memcpy(&id, fields[0].data(), 4);
            rows[id] = fields;
        }
        auto equals = [&rows](const TRows& Expected) {
            if (rows.size() != Expected.size()) return false;
            for (const auto& [id, counter] : Expected) {
                auto row = rows.find(id);
                if (row == rows.end() || row->second != work_table::ExpectedFields(id, counter)) return false;
            }
            return true;
        };
        if (!scratch.Problems.empty()) return scratch.Problems.front();
        if (equals(FBefore)) return "before";
        if (equals(After(Operation))) return "after";
        return std::to_string(rows.size()) + " rows, neither before nor after";
    }

    // The table as a new session finds it: "before", "after" or what is
    // wrong (a refused open, an index that disagrees, a row that differs).
    std::string Outcome(const TTableKind& Kind, std::optional<TOperation> Operation = std::nullopt) {
        const table_check::TCheckResult check =
            table_check::CheckTable(Dir(), work_table::kTable, Kind.Encrypted ? kPassword : "");
        if (!check.Sound()) return check.Report();
        if (Differences(check, FBefore).empty()) return "before";
        if (Operation && Differences(check, After(*Operation)).empty()) return "after";
        const std::vector<std::string> other = Differences(check, Operation ? After(*Operation) : FBefore);
        return "neither before nor after: " + other.front();
    }

    // The writes the operation makes when nothing fails.
    int64_t CountWrites(const TTableKind& Kind, TOperation Operation) {
        RestoreTemplate();
        auto session = NewSession(Kind);
        auto cursor = OpenTable(*session, Kind);
        Earlier(*session, *cursor, Kind);
        vorkellb::OSSetFaultPlan(TOSFaultPlan{FCallKind, 0, 0, false, false, false});
        Perform(*cursor, Operation, Kind, session.get());
        const int64_t writes = vorkellb::OSFaultCallCount(FCallKind);
        vorkellb::OSClearFaultPlan();
        return writes;
    }

    // Runs the operation once with the write at Point failing as Fault
    // says; "before", "after" or what went wrong.
    // The operation in a writer process of its own, killed at call Point
    // of the sweep's kind, or done when the point lies past its last one;
    // true unless the writer failed instead.
    bool KillWriterAt(const TTableKind& Kind, TOperation Operation, int64_t Point) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            int rc = 0;
            try {
                auto session = NewSession(Kind);
                auto cursor = OpenTable(*session, Kind);
                Earlier(*session, *cursor, Kind);
                vorkellb::OSSetFaultPlan(TOSFaultPlan{FCallKind, Point, 0, false, false, true});
                Perform(*cursor, Operation, Kind, session.get());
            } catch (...) {
                rc = 3;
            }
            _exit(rc);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string RunAt(const TTableKind& Kind, TOperation Operation, TFault Fault, int64_t Point) {
        RestoreTemplate();
        if (Fault == TFault::Kill) {
            if (FMemory) return "a killed writer on the memory files";
            if (!KillWriterAt(Kind, Operation, Point)) return "the writer failed instead of dying";
            return Outcome(Kind, Operation);
        }
        // A refused write: the operation raises an engine error, and the
        // session that made it reads the table as it was or as it is now.
        std::string seen;
        {
            auto session = NewSession(Kind);
            auto cursor = OpenTable(*session, Kind);
            Earlier(*session, *cursor, Kind);
            const int error = Fault == TFault::IOError ? EIO : ENOSPC;
            vorkellb::OSSetFaultPlan(TOSFaultPlan{FCallKind, Point, error, false, Fault == TFault::DiskFull, false});
            bool failed = false;
            try {
                Perform(*cursor, Operation, Kind, session.get());
            } catch (const EVORKELEngineError&) {
                failed = true;
            }
            const bool triggered = vorkellb::OSFaultTriggered();
            if (triggered && !failed) {
                vorkellb::OSClearFaultPlan();
                return "a refused write reported as success";
            }
            if (Fault == TFault::DiskFull && triggered) {
                // The disk stays full, so putting the old bytes back may fail
                // too: the session then reads one of the two states or is
                // refused, naming the journal that still has to be put back.
                std::string whileFull;
                try {
                    whileFull = ReadState(*cursor, Operation);
                } catch (const EVORKELEngineError& e) {
                    const bool namesJournal = e.ErrorTableName.ends_with("R.jnl");
                    whileFull = e.ErrorCode == vorkelcn::VORKEL_WRITEERR && namesJournal
                                    ? "refused"
                                    : std::string("read while the disk is full: ") + e.what();
                }
                if (whileFull == "refused" && !FileExists("R.jnl")) whileFull = "refused, no journal";
                if (whileFull != "before" && whileFull != "after" && whileFull != "refused") {
                    vorkellb::OSClearFaultPlan();
                    return "in the writer's session, the disk still full: " + whileFull;
                }
            }
            vorkellb::OSClearFaultPlan();
            try {
                seen = ReadState(*cursor, Operation);
            } catch (const EVORKELEngineError& e) {
                seen = std::string("read after the failure: ") + e.what();
            }
            if (seen != "before" && seen != "after") return "in the writer's session: " + seen;
            if (!failed && seen != "after") return "a write that succeeded is not there";
        }
        const std::string found = Outcome(Kind, Operation);
        if (found != seen) return "reopened " + found + ", the writer's session saw " + seen;
        return found;
    }

    // The write points of the operation with the fault (every Stride-th,
    // always the first and the last write) and one past the last write
    // (nothing fails: the state after); each case is checked.
    TSweep Sweep(const TTableKind& Kind, TOperation Operation, TFault Fault, int64_t Stride) {
        TSweep sweep;
        const int64_t writes = CountWrites(Kind, Operation);
        EXPECT_GT(writes, FCallKind == TOSFaultKind::Write ? 2 : 0);
        for (int64_t point = 1; point <= writes + 1; ++point) {
            if ((point - 1) % Stride != 0 && point < writes) continue;
            const std::string found = RunAt(Kind, Operation, Fault, point);
            ++sweep.Points;
            if (found == "before") ++sweep.Before;
            else if (found == "after") ++sweep.After;
            else {
                ++sweep.Other;
                ADD_FAILURE() << Kind.Name << ", " << NameOf(Operation) << ", " << NameOf(Fault) << " at write " << point
                              << " of " << writes << ": " << found;
            }
        }
        const std::string kind = std::string(Kind.Name) + (FEarlier ? ", after an earlier operation" : "");
        std::printf("%-34s %-7s %-7s %s points %3d: before %3d, after %3d, other %d\n", kind.c_str(),
                    NameOf(Operation), NameOf(Fault), FCallKind == TOSFaultKind::Write ? "write" : "size change",
                    sweep.Points, sweep.Before, sweep.After, sweep.Other);
        std::fflush(stdout);
        return sweep;
    }

    // The sweeps of one kind, operation and faults, on a table made for the kind.
    void SweepAll(const TTableKind& Kind, const std::vector<TOperation>& Operations, const std::vector<TFault>& Faults,
                  int64_t Stride = 1) {
        MakeTemplate(Kind);
        if (HasFatalFailure()) return;
        for (TOperation operation : Operations) {
            for (TFault fault : Faults) {
                const TSweep sweep = Sweep(Kind, operation, fault, Stride);
                EXPECT_EQ(sweep.Other, 0);
                EXPECT_GT(sweep.Before, 0);
                EXPECT_GT(sweep.After, 0);
            }
        }
    }

    // A shared writer in a child process, holding the table lock or only the
    // write lock of each operation, is stopped half-way through a modify at
    // three of its writes, with records in the journal. WhileStopped (given
    // the write) looks at the table from here; the journal must be left as
    // the writer left it. Continued, the writer finishes (the table after);
    // killed instead, its journal puts the table back (the table before).
    void StopAModifyHalfWay(bool TableLock, const std::function<void(int64_t Point)>& WhileStopped) {
        MakeTemplate(kPlainShared);
        if (HasFatalFailure()) return;
        const int64_t writes = CountWrites(kPlainShared, TOperation::Modify);
        auto journal = [this] {
            std::ifstream in(Path("R.jnl"), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        for (const int64_t point : {int64_t{2}, writes / 2 + 1, writes - 1}) {
            for (const bool goOn : {true, false}) {
                SCOPED_TRACE(std::string(goOn ? "continued" : "killed") + " after a stop at write " +
                             std::to_string(point) + " of " + std::to_string(writes));
                RestoreTemplate();
                std::fflush(nullptr);
                const pid_t child = fork();
                if (child == 0) {
                    int rc = 0;
                    try {
                        auto session = NewSession(kPlainShared);
                        auto cursor = OpenTable(*session, kPlainShared);
                        if (TableLock) cursor->LockTable();
                        TOSFaultPlan stop{TOSFaultKind::Write, point, 0, false, false, false};
                        stop.Stop = true;
                        vorkellb::OSSetFaultPlan(stop);
                        Perform(*cursor, TOperation::Modify, kPlainShared);
                        vorkellb::OSClearFaultPlan();
                        if (TableLock) cursor->UnlockTable();
                    } catch (...) {
                        rc = 3;
                    }
                    _exit(rc);
                }
                int status = 0;
                while (waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
                }
                ASSERT_TRUE(WIFSTOPPED(status)) << "the writer did not stop";
                const std::string left = journal();
                EXPECT_FALSE(left.empty());
                WhileStopped(point);
                EXPECT_EQ(journal(), left);
                kill(child, goOn ? SIGCONT : SIGKILL);
                while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
                }
                if (goOn) {
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
                    EXPECT_EQ(Outcome(kPlainShared, TOperation::Modify), "after");
                } else {
                    EXPECT_EQ(Outcome(kPlainShared, TOperation::Modify), "before");
                }
                if (HasFailure()) return;
            }
        }
    }
};

// A memo committed long before must survive an update whose writes fail:
// the old chain is not given up before the record points to the new one.
TEST_F(AtomicWritesTest, UpdateRefusedByTheDiskKeepsTheCommittedMemo) {
    SweepAll(kPlainShared, {TOperation::Modify}, {TFault::IOError, TFault::DiskFull});
}

// An update of an indexed field killed between its data and index writes
// leaves no index that finds the row under its old name or misses its new one.
TEST_F(AtomicWritesTest, UpdateKilledAtAnyWriteLeavesIndexesAgreeing) {
    SweepAll(kPlainShared, {TOperation::Modify}, {TFault::Kill});
}

// An insert killed at any of its writes leaves a table that opens.
TEST_F(AtomicWritesTest, InsertKilledAtAnyWriteLeavesATableThatOpens) {
    SweepAll(kPlainShared, {TOperation::Append}, {TFault::Kill});
}

// A disk that stays full refuses also the writes that would put the old
// bytes back. The writer's own session must not read the half-written table
// then: it is refused, naming the journal left on disk, until space is back;
// then it, and the next open, find the table as it was. Exclusive tables
// read without the lock that looks for a journal, so they are here too.
TEST_F(AtomicWritesTest, DiskThatStaysFullNeverShowsTheWriterAHalfWrite) {
    for (const TTableKind& kind : {kPlainShared, kKinds[2], kKinds[5]}) {
        MakeTemplate(kind);
        if (HasFatalFailure()) return;
        for (TOperation operation : {TOperation::Append, TOperation::Modify, TOperation::Delete}) {
            const int64_t writes = CountWrites(kind, operation);
            for (int64_t point : {int64_t{3}, writes / 2 + 1, writes}) {
                EXPECT_EQ(RunAt(kind, operation, TFault::DiskFull, point), "before")
                    << kind.Name << ", " << NameOf(operation) << ", disk full from write " << point << " of " << writes;
            }
        }
    }
}

// A reader process that had the table open when a writer was killed half-way
// reads on in the same session: it must find the table as it was (putting
// the dead writer's journal back itself), never the half-written files. With
// strict change detection it had read every row before; without, it had read
// nothing yet, so that its first reads come from the files.
TEST_F(AtomicWritesTest, ReaderOpenWhenAWriterDiesNeverReadsItsHalfWrite) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    const int64_t writes = CountWrites(kPlainShared, TOperation::Modify);
    for (const bool strict : {true, false}) {
        for (int64_t point : {int64_t{3}, writes / 2 + 1, writes}) {
            SCOPED_TRACE(std::string(strict ? "strict" : "plain") + " change detection, killed at write " +
                         std::to_string(point) + " of " + std::to_string(writes));
            RestoreTemplate();
            int go[2];
            ASSERT_EQ(pipe(go), 0);
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                // The writer waits until the reader has the table open.
                close(go[1]);
                char byte = 0;
                int rc = read(go[0], &byte, 1) == 1 ? 0 : 4;
                try {
                    auto session = NewSession(kPlainShared);
                    auto cursor = OpenTable(*session, kPlainShared);
                    vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, point, 0, false, false, true});
                    Perform(*cursor, TOperation::Modify, kPlainShared);
                } catch (...) {
                    rc = 3;
                }
                _exit(rc);
            }
            close(go[0]);
            auto session = NewSession(kPlainShared);
            session->Session().SetStrictChangeDetection(strict);
            auto reader = OpenTable(*session, kPlainShared);
            if (strict) {
                EXPECT_EQ(ReadState(*reader, TOperation::Modify), "before");
            }
            EXPECT_EQ(write(go[1], "g", 1), 1);
            close(go[1]);
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
            ASSERT_TRUE(std::filesystem::exists(Path("R.jnl"))) << "the writer left no journal";
            EXPECT_EQ(ReadState(*reader, TOperation::Modify), "before");
            EXPECT_FALSE(std::filesystem::exists(Path("R.jnl")));
            reader.reset();
            session.reset();
            EXPECT_EQ(Outcome(kPlainShared, TOperation::Modify), "before");
        }
    }
}

// A process of its own, forked before the reader opens anything (a fork
// would share the reader's opens), that runs Work once released and is
// killed by the fault plan Work sets.
class TWaitingProcess {
public:
    explicit TWaitingProcess(const std::function<void()>& Work) {
        if (pipe(FGo) != 0) throw std::runtime_error("no pipe");
        std::fflush(nullptr);
        FChild = fork();
        if (FChild == 0) {
            close(FGo[1]);
            char byte = 0;
            int rc = read(FGo[0], &byte, 1) == 1 ? 0 : 4;
            try {
                Work();
            } catch (...) {
                rc = 3;
            }
            _exit(rc);
        }
        close(FGo[0]);
    }
    // Lets it run and waits for its end; true when it was killed.
    bool RunUntilKilled() {
        const bool sent = write(FGo[1], "g", 1) == 1;
        close(FGo[1]);
        int status = 0;
        while (waitpid(FChild, &status, 0) < 0 && errno == EINTR) {
        }
        return sent && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    int FGo[2] = {-1, -1};
    pid_t FChild = -1;
};

// A reader that has the table open, with what it read cached, finds the
// stamp in the data header as it left it and so does not look for a
// journal: that is sound only while every writer writes the data header,
// its stamp raised, before any other byte of the table files. A writer is
// killed before each of its writes in turn (the first is its journal
// record); the reader then reads every row again in the same session and
// must find each field and memo exactly as before the operation. It had
// either read every row (blocks cached) or only opened the table (headers
// alone), so that its reads come from its cache or from the files.
TEST_F(AtomicWritesTest, AReaderThatReadTheTableNeverSeesAWriteKilledAfterItsFirstTableWrites) {
    struct TCase {
        TOperation Operation;
        bool ReadFirst;
    };
    const TCase cases[] = {
        {TOperation::Append, true},  {TOperation::Append, false}, {TOperation::Modify, true},
        {TOperation::Modify, false}, {TOperation::Delete, true},  {TOperation::Delete, false},
    };
    for (const TTableKind& kind : {kPlainShared, kKinds[1]}) {
        MakeTemplate(kind);
        if (HasFatalFailure()) return;
        for (const TCase& test : cases) {
            const int64_t writes = CountWrites(kind, test.Operation);
            for (int64_t point = 1; point <= writes; ++point) {
                SCOPED_TRACE(std::string(kind.Name) + ", " + NameOf(test.Operation) + ", reader " +
                             (test.ReadFirst ? "read every row" : "only opened the table") + ", writer killed at write " +
                             std::to_string(point) + " of " + std::to_string(writes));
                RestoreTemplate();
                TWaitingProcess writer([&] {
                    auto session = NewSession(kind);
                    auto cursor = OpenTable(*session, kind);
                    vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, point, 0, false, false, true});
                    Perform(*cursor, test.Operation, kind);
                });
                auto session = NewSession(kind);
                auto reader = OpenTable(*session, kind);
                if (test.ReadFirst) {
                    EXPECT_EQ(ReadState(*reader, test.Operation), "before");
                }
                ASSERT_TRUE(writer.RunUntilKilled()) << "the writer was not killed";
                EXPECT_EQ(ReadState(*reader, test.Operation), "before");
                reader.reset();
                session.reset();
                EXPECT_EQ(Outcome(kind, test.Operation), "before");
                if (HasFailure()) return;
            }
        }
    }
}

// The same reader when the writer's journal is being put back by another
// process, killed before each write of the put-back in turn: the data
// header, stamp and all, must be put back last, or the reader would take
// the half-restored files for the ones it read.
TEST_F(AtomicWritesTest, AReaderThatReadTheTableNeverSeesAPutBackKilledHalfWay) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    for (const TOperation operation : {TOperation::Append, TOperation::Modify, TOperation::Delete}) {
        // Killed at its commit's header rewrite: every table write is made
        // and is to be put back.
        const int64_t writes = CountWrites(kPlainShared, operation);
        for (int64_t point = 1;; ++point) {
            SCOPED_TRACE(std::string(NameOf(operation)) + ", put-back killed at write " + std::to_string(point));
            RestoreTemplate();
            TWaitingProcess writer([&] {
                auto session = NewSession(kPlainShared);
                auto cursor = OpenTable(*session, kPlainShared);
                vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, writes, 0, false, false, true});
                Perform(*cursor, operation, kPlainShared);
            });
            // Its open puts the journal back.
            TWaitingProcess recoverer([&] {
                vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, point, 0, false, false, true});
                auto session = NewSession(kPlainShared);
                auto cursor = OpenTable(*session, kPlainShared);
            });
            auto session = NewSession(kPlainShared);
            auto reader = OpenTable(*session, kPlainShared);
            EXPECT_EQ(ReadState(*reader, operation), "before");
            ASSERT_TRUE(writer.RunUntilKilled()) << "the writer was not killed";
            const bool killed = recoverer.RunUntilKilled();
            EXPECT_EQ(ReadState(*reader, operation), "before");
            reader.reset();
            session.reset();
            EXPECT_EQ(Outcome(kPlainShared, operation), "before");
            if (HasFailure()) return;
            if (!killed) {
                // Past the put-back's last write.
                EXPECT_GT(point, 1) << "the open put nothing back";
                break;
            }
        }
    }
}

// A writer that committed its last operation knows the journal idle and, at
// its next write lock, spares the look at it while the table's stamp stands.
// Meanwhile another process's operation was refused by the disk after its
// first table writes and put back: the stamp stands again, but that
// operation moved the journal's header on to a later number. The writer's
// next operation, killed before each of its writes in turn, must still be
// put back whole by the next open.
TEST_F(AtomicWritesTest, AWriterThatSparesItsJournalLookIsPutBackAfterAnotherWritersRefusedOperation) {
    // Each child runs Work and ends with its result; the test holds no table
    // open while it forks, so that no child shares its opens.
    auto exitOf = [](pid_t Child) {
        int status = 0;
        while (waitpid(Child, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };
    for (const TTableKind& kind : {kPlainShared, kKinds[1]}) {
        FBefore = FRows;
        MakeTemplate(kind);
        if (HasFatalFailure()) return;
        // The writer's first operation raises row 1; the swept one starts there.
        FBefore[1] = FRows.at(1) + 1;
        for (const TOperation operation : {TOperation::Append, TOperation::Modify, TOperation::Delete}) {
            RestoreTemplate();
            int64_t writes = 0;
            {
                auto session = NewSession(kind);
                auto cursor = OpenTable(*session, kind);
                work_table::Increment(*cursor, 1);
                vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, 0, 0, false, false, false});
                Perform(*cursor, operation, kind);
                writes = vorkellb::OSFaultCallCount(TOSFaultKind::Write);
                vorkellb::OSClearFaultPlan();
            }
            for (int64_t point = 1; point <= writes; ++point) {
                SCOPED_TRACE(std::string(kind.Name) + ", " + NameOf(operation) + ", writer killed at write " +
                             std::to_string(point) + " of " + std::to_string(writes));
                RestoreTemplate();
                int go[2] = {-1, -1};
                int ready[2] = {-1, -1};
                ASSERT_EQ(pipe(go), 0);
                ASSERT_EQ(pipe(ready), 0);
                std::fflush(nullptr);
                const pid_t writer = fork();
                if (writer == 0) {
                    close(go[1]);
                    close(ready[0]);
                    try {
                        auto session = NewSession(kind);
                        auto cursor = OpenTable(*session, kind);
                        work_table::Increment(*cursor, 1);
                        char byte = 0;
                        if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(4);
                        vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, point, 0, false, false, true});
                        Perform(*cursor, operation, kind);
                    } catch (...) {
                    }
                    _exit(3);
                }
                close(go[0]);
                close(ready[1]);
                char byte = 0;
                const bool writerReady = read(ready[0], &byte, 1) == 1;
                close(ready[0]);
                if (writerReady) {
                    const pid_t other = fork();
                    if (other == 0) {
                        close(go[1]);
                        int rc = 5;
                        try {
                            auto session = NewSession(kind);
                            auto cursor = OpenTable(*session, kind);
                            // Its third write: the journal's record, the data header, then this.
                            vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, 3, EIO, false, false, false});
                            try {
                                work_table::Increment(*cursor, 2);
                            } catch (const EVORKELEngineError&) {
                                rc = vorkellb::OSFaultTriggered() ? 0 : 6;
                            }
                            vorkellb::OSClearFaultPlan();
                        } catch (...) {
                            rc = 7;
                        }
                        _exit(rc);
                    }
                    const int status = exitOf(other);
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        << "the other process's operation was not refused and put back";
                }
                const bool sent = write(go[1], "g", 1) == 1;
                close(go[1]);
                const int status = exitOf(writer);
                ASSERT_TRUE(writerReady && sent) << "the writer did not make its first operation";
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
                EXPECT_EQ(Outcome(kind, operation), "before");
                if (HasFailure()) return;
            }
        }
    }
}

// A table whose writer was killed half-way is renamed before anything opened
// it again. The journal that puts it back belongs to the files under the old
// name: the rename is refused (naming the journal) and the table keeps its
// name; once an open has put it back, the rename goes through and the table
// under its new name is the table as it was.
TEST_F(AtomicWritesTest, RenameOfATableWithALeftJournalWaitsUntilItIsPutBack) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    const int64_t writes = CountWrites(kPlainShared, TOperation::Modify);
    auto rename = [this](const char* From, const char* To) -> std::string {
        table_manager_test::TTestSession session(Dir());
        TVORKELCursor cursor(&session.Database(), false);
        cursor.SetTableName(From);
        try {
            cursor.RenameTable(To);
        } catch (const EVORKELEngineError& e) {
            return std::to_string(e.ErrorCode) + (e.ErrorTableName.ends_with("R.jnl") ? " naming R.jnl" : " naming " + e.ErrorTableName);
        }
        return "renamed";
    };
    auto state = [this](const char* Table) {
        // Opened once first, so that the lock file lists a table of a new name.
        try {
            table_manager_test::TTestSession session(Dir());
            TVORKELCursor cursor(&session.Database(), false);
            cursor.SetTableName(Table);
            cursor.OpenCursor(false, false);
        } catch (const EVORKELEngineError& e) {
            return std::string("open: ") + e.what();
        }
        const table_check::TCheckResult check = table_check::CheckTable(Dir(), Table, "");
        if (!check.Sound()) return check.Report();
        const std::vector<std::string> other = Differences(check, kBefore);
        return other.empty() ? std::string("before") : other.front();
    };
    for (int64_t point : {int64_t{3}, writes / 2 + 1, writes}) {
        SCOPED_TRACE("killed at write " + std::to_string(point) + " of " + std::to_string(writes));
        for (const char* extension : {".dat", ".idx", ".blb", ".jnl"}) std::filesystem::remove(Path(std::string("S") + extension));
        // The writer killed at the write; its journal is left for the rename to find.
        RestoreTemplate();
        ASSERT_NO_FATAL_FAILURE(KillModifyingWriter(work_table::kTable, point));
        ASSERT_TRUE(std::filesystem::exists(Path("R.jnl")));

        EXPECT_EQ(rename("R", "S"), "11013 naming R.jnl");
        EXPECT_FALSE(std::filesystem::exists(Path("S.dat")));
        EXPECT_EQ(state("R"), "before");  // the open puts the journal back
        EXPECT_FALSE(std::filesystem::exists(Path("R.jnl")));
        EXPECT_EQ(rename("R", "S"), "renamed");
        EXPECT_EQ(state("S"), "before");
        EXPECT_FALSE(std::filesystem::exists(Path("S.jnl")));
        // Back under its own name for the next case.
        EXPECT_EQ(rename("S", "R"), "renamed");
    }
}

// A writer keeps its journal open until it closes the table, with the
// records of its last operation still in it but no longer counting (the
// header names the next operation); killed while idle, it leaves that
// journal behind. It holds nothing back: the table opens and reads as the
// writer left it, not as the old records would put it, and a rename goes
// through and takes the journal away.
TEST_F(AtomicWritesTest, AnEmptyJournalLeftByAKilledIdleWriterHoldsNothingBack) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    RestoreTemplate();
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(done[0]);
        try {
            auto session = NewSession(kPlainShared);
            auto cursor = OpenTable(*session, kPlainShared);
            Perform(*cursor, TOperation::Modify, kPlainShared);
            if (write(done[1], "d", 1) != 1) _exit(4);
            pause();
        } catch (...) {
        }
        _exit(3);
    }
    close(done[1]);
    char byte = 0;
    ASSERT_EQ(read(done[0], &byte, 1), 1) << "the writer failed";
    close(done[0]);
    EXPECT_TRUE(std::filesystem::exists(Path("R.jnl")));
    EXPECT_GT(std::filesystem::file_size(Path("R.jnl")), 64u);
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(Outcome(kPlainShared, TOperation::Modify), "after");
    {
        table_manager_test::TTestSession session(Dir());
        TVORKELCursor cursor(&session.Database(), false);
        cursor.SetTableName(work_table::kTable);
        EXPECT_NO_THROW(cursor.RenameTable("S"));
    }
    EXPECT_FALSE(std::filesystem::exists(Path("R.jnl")));
    EXPECT_FALSE(std::filesystem::exists(Path("R.dat")));
    for (const char* extension : {".dat", ".idx", ".blb", ".jnl"}) std::filesystem::remove(Path(std::string("S") + extension));
}

// The journal is spelt as the table's data file is on disk, whatever
// spelling the writer opened the table with, so that any other user finds it.
TEST_F(AtomicWritesTest, AJournalIsSpeltAsTheDataFileWhateverTheTableIsCalled) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    const int64_t writes = CountWrites(kPlainShared, TOperation::Modify);
    RestoreTemplate();
    ASSERT_NO_FATAL_FAILURE(KillModifyingWriter("r", writes / 2 + 1));
    std::vector<std::string> journals;
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
        if (entry.path().extension() == ".jnl") journals.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(journals, std::vector<std::string>{"R.jnl"});
    {
        table_manager_test::TTestSession session(Dir());
        TVORKELCursor cursor(&session.Database(), false);
        cursor.SetTableName("R");
        cursor.OpenCursor(false, false);
    }
    EXPECT_FALSE(std::filesystem::exists(Path("R.jnl")));
    const table_check::TCheckResult check = table_check::CheckTable(Dir(), "R", "");
    ASSERT_TRUE(check.Sound()) << check.Report();
    EXPECT_EQ(Differences(check, kBefore), std::vector<std::string>{});
}

// A commit inside a transaction (an intermediate one: the transaction goes
// on) that a full disk refuses, the old bytes not put back either while it
// stays full. The next read puts them back under the write lock, which it
// gives back afterwards while the transaction keeps its transaction byte:
// once the transaction ends, another process gets every lock at once.
TEST_F(AtomicWritesTest, PuttingBackAFailedCommitInATransactionKeepsNoWriteLock) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    RestoreTemplate();
    auto session = NewSession(kPlainShared);
    auto cursor = OpenTable(*session, kPlainShared);
    platform::TStringList tables;
    tables.Add(work_table::kTable);
    session->Database().StartTransaction(false, &tables);
    Perform(*cursor, TOperation::Modify, kPlainShared);
    // The journal's first record goes through; the first table write and
    // everything after it fail.
    vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, 2, ENOSPC, false, true, false});
    EXPECT_THROW(session->Database().CommitTransaction(true, false, false), EVORKELEngineError);
    vorkellb::OSClearFaultPlan();
    ASSERT_TRUE(session->Database().InTransaction());
    ASSERT_GT(std::filesystem::file_size(Path("R.jnl")), 0u) << "nothing was left to put back";
    EXPECT_EQ(ReadState(*cursor, TOperation::Modify), "before");
    // The transaction still holds its byte.
    EXPECT_EQ(
        probe_test::RunProbeOutput({"try", Dir(), work_table::kTable, "trans", "--timeout-ms", "200"}).first.substr(0, 11),
        "ERROR 10229");
    session->Database().RollbackTransaction(false);
    EXPECT_EQ(HeldLock(), "");
    cursor.reset();
    session.reset();
    EXPECT_EQ(Outcome(kPlainShared), "before");
}

// A writer holding the table lock writes without the lock file's write
// lock. Caught alive half-way through a modify (stopped), it has records in
// the journal: a reader that opens and reads the table meanwhile neither
// waits for the write lock over it nor puts it back. Continued, the writer
// finishes (the table after); killed instead, its journal puts the table
// back (the table before).
TEST_F(AtomicWritesTest, AJournalWhoseWriterIsAliveIsLeftAlone) {
    StopAModifyHalfWay(true, [this](int64_t Point) {
        std::string seen;
        {
            // A third process in a transaction holds the transaction
            // byte, which a write lock would wait for in vain.
            TProbeChild holder({"hold", Dir(), work_table::kTable, "trans", "20000"});
            std::string line;
            ASSERT_TRUE(holder.ReadLine(line));
            ASSERT_EQ(line, "HELD");
            vorkelen::OverrideLockFileTimeouts(200);
            auto session = NewSession(kPlainShared);
            try {
                auto reader = OpenTable(*session, kPlainShared);
                seen = ReadState(*reader, TOperation::Modify);
            } catch (const EVORKELEngineError& e) {
                seen = e.what();
            }
            vorkelen::OverrideLockFileTimeouts(0);
        }
        // Stopped before its first table write, the writer has changed
        // nothing yet; later, the reader meets a half-written table.
        if (Point == 2) {
            EXPECT_EQ(seen, "before");
        }
    });
}

// A writer under the table's write lock (no table lock) holds no lock of its
// own on the journal: the write lock alone keeps the others out. Caught
// alive half-way through a modify (stopped), it has records in the journal;
// another process that opens the table meanwhile is refused its read lock
// once the timeout has passed, and neither reads the half-written files nor
// touches the journal. Continued, the writer finishes (the table after);
// killed instead, the next open puts the table back (the table before).
TEST_F(AtomicWritesTest, AWriterAtWorkUnderTheWriteLockKeepsEveryOtherUserOut) {
    StopAModifyHalfWay(false, [this](int64_t) {
        // A process of its own (a forked one would share this one's opens
        // of the lock file, and with them its locks) opens the table to
        // lock a record.
        EXPECT_EQ(probe_test::RunProbeOutput({"try", Dir(), work_table::kTable, "record:3", "--timeout-ms", "200"})
                      .first,
                  "ERROR 10225 VORKEL Engine Error # 10225 Cannot read lock the table 'R'\n");
    });
}

// Another process closes the table while this one goes on writing: caught
// alive at its close (stopped before any size change of a file), it never
// refuses this process's next write, and once it has gone, this process's
// close removes the journal, whose records no longer count.
TEST_F(AtomicWritesTest, AUserClosingTheTableNeverRefusesAnotherProcesssWrite) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    RestoreTemplate();
    auto session = NewSession(kPlainShared);
    auto cursor = OpenTable(*session, kPlainShared);
    Perform(*cursor, TOperation::Append, kPlainShared);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        int rc = 0;
        try {
            auto childSession = NewSession(kPlainShared);
            auto childCursor = OpenTable(*childSession, kPlainShared);
            Perform(*childCursor, TOperation::Modify, kPlainShared);
            TOSFaultPlan stop{TOSFaultKind::Truncate, 1, 0, false, false, false};
            stop.Stop = true;
            vorkellb::OSSetFaultPlan(stop);
            childCursor.reset();
            childSession.reset();
            vorkellb::OSClearFaultPlan();
        } catch (...) {
            rc = 3;
        }
        _exit(rc);
    }
    int status = 0;
    while (waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    const bool stopped = WIFSTOPPED(status);
    std::string written = "written";
    try {
        work_table::Append(*cursor, 8);
    } catch (const EVORKELEngineError& e) {
        written = e.what();
    } catch (const std::exception& e) {
        written = e.what();
    }
    if (stopped) {
        kill(child, SIGCONT);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    EXPECT_EQ(written, "written");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the closing process failed";
    cursor.reset();
    session.reset();
    EXPECT_FALSE(std::filesystem::exists(Path("R.jnl")));
    TRows expected = After(TOperation::Modify);
    expected[6] = 0;
    expected[8] = 0;
    const table_check::TCheckResult check = table_check::CheckTable(Dir(), work_table::kTable, "");
    ASSERT_TRUE(check.Sound()) << check.Report();
    EXPECT_EQ(Differences(check, expected), std::vector<std::string>{});
}

// The journal is written once, before the first table write, and holds
// then the old bytes of everything the operation goes on to change: a
// writer killed at its second write has changed no table byte, and its
// journal's images give back, byte for byte, every byte of the old files
// that the finished operation changes, and the size of each file it grows.
TEST_F(AtomicWritesTest, TheFirstWriteJournalsEverythingTheOperationChanges) {
    const std::vector<std::string> files = TableFiles();
    auto read = [this](const std::string& Name) {
        std::ifstream in(Path(Name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The short form: a plain shared table and an encrypted exclusive one
    // with forced flushes; the long form every kind.
    std::vector<TTableKind> kinds = {kPlainShared, kKinds[std::size(kKinds) - 1]};
    if (LongTests()) kinds.assign(std::begin(kKinds), std::end(kKinds));
    for (const TTableKind& kind : kinds) {
        MakeTemplate(kind);
        if (HasFatalFailure()) return;
        for (const TOperation operation : {TOperation::Append, TOperation::Modify, TOperation::Delete}) {
            SCOPED_TRACE(std::string(kind.Name) + ", " + NameOf(operation));
            std::vector<std::string> before;
            for (const std::string& name : files) before.push_back(read("template/" + name));
            // The files as the finished operation leaves them.
            ASSERT_EQ(RunAt(kind, operation, TFault::Kill, 1 << 30), "after");
            std::vector<std::string> after;
            for (const std::string& name : files) after.push_back(read(name));
            // Killed at its second write, and the journal read before
            // anything opens the table (which would put it back).
            RestoreTemplate();
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                try {
                    auto session = NewSession(kind);
                    auto cursor = OpenTable(*session, kind);
                    vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, 2, 0, false, false, true});
                    Perform(*cursor, operation, kind);
                } catch (...) {
                }
                _exit(3);
            }
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
            for (std::size_t slot = 0; slot < files.size(); ++slot) {
                EXPECT_EQ(read(files[slot]), before[slot]) << files[slot] << " was written before the journal";
            }
            // The journal: a 32-byte header (magic, operation number at byte
            // 8), then the operation's records: a 32-byte head (magic, file
            // slot, kind, two zero bytes, offset or size, byte count,
            // operation number, checksum), then the bytes; an empty head
            // ends them.
            const std::string journal = read("R.jnl");
            ASSERT_GE(journal.size(), 32u);
            ASSERT_EQ(journal.substr(0, 4), "VJNH");
            uint64_t journalOperation = 0;
            std::memcpy(&journalOperation, journal.data() + 8, 8);
            std::vector<std::string> restored = before;
            std::vector<std::vector<bool>> covered(files.size());
            std::vector<int64_t> sizes(files.size(), -1);
            for (std::size_t slot = 0; slot < files.size(); ++slot) covered[slot].assign(before[slot].size(), false);
            std::size_t at = 32;
            bool ended = false;
            while (at + 32 <= journal.size()) {
                const auto* head = reinterpret_cast<const uint8_t*>(journal.data() + at);
                if (std::all_of(head, head + 32, [](uint8_t Byte) { return Byte == 0; })) {
                    ended = true;
                    break;
                }
                ASSERT_EQ(std::memcmp(head, "VJNR", 4), 0) << "at journal byte " << at;
                const uint8_t slot = head[4];
                ASSERT_LT(slot, files.size());
                int64_t value = 0;
                int32_t count = 0;
                uint64_t recordOperation = 0;
                std::memcpy(&value, head + 8, 8);
                std::memcpy(&count, head + 16, 4);
                std::memcpy(&recordOperation, head + 20, 8);
                ASSERT_EQ(recordOperation, journalOperation) << "at journal byte " << at;
                ASSERT_LE(at + 32 + static_cast<std::size_t>(count), journal.size());
                if (head[5] == 1) {
                    if (sizes[slot] < 0) sizes[slot] = value;
                } else {
                    ASSERT_LE(value + count, static_cast<int64_t>(before[slot].size()));
                    restored[slot].replace(static_cast<std::size_t>(value), static_cast<std::size_t>(count),
                                           journal.data() + at + 32, static_cast<std::size_t>(count));
                    for (int32_t i = 0; i < count; ++i) covered[slot][static_cast<std::size_t>(value + i)] = true;
                }
                at += 32 + static_cast<std::size_t>(count);
            }
            // The empty head that ends them is the file's last bytes.
            EXPECT_TRUE(ended);
            EXPECT_EQ(at + 32, journal.size());
            for (std::size_t slot = 0; slot < files.size(); ++slot) {
                SCOPED_TRACE(files[slot]);
                EXPECT_EQ(restored[slot], before[slot]) << "an image does not hold the old bytes";
                std::size_t missing = 0;
                for (std::size_t i = 0; i < before[slot].size() && i < after[slot].size(); ++i) {
                    if (before[slot][i] != after[slot][i] && !covered[slot][i]) ++missing;
                }
                EXPECT_EQ(missing, 0u) << "changed bytes of the old file with no image";
                if (after[slot] != before[slot]) {
                    EXPECT_EQ(sizes[slot], static_cast<int64_t>(before[slot].size()));
                }
            }
            if (HasFailure()) return;
        }
    }
}

// The journal as read from Name: its header's operation number and its
// records, each a 32-byte head and its bytes, as long as they carry that
// number; End is where the first one that does not begins.
struct TJournalFile {
    std::string Bytes;
    uint64_t Operation = 0;
    std::vector<std::string> Records;
    std::size_t End = 0;
};

TJournalFile ReadJournal(const std::string& Name) {
    TJournalFile journal;
    std::ifstream in(Name, std::ios::binary);
    journal.Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (journal.Bytes.size() < 32 || journal.Bytes.compare(0, 4, "VJNH") != 0) return journal;
    std::memcpy(&journal.Operation, journal.Bytes.data() + 8, 8);
    std::size_t at = 32;
    while (at + 32 <= journal.Bytes.size() && journal.Bytes.compare(at, 4, "VJNR") == 0) {
        uint64_t operation = 0;
        int32_t count = 0;
        std::memcpy(&operation, journal.Bytes.data() + at + 20, 8);
        std::memcpy(&count, journal.Bytes.data() + at + 16, 4);
        if (operation != journal.Operation || at + 32 + static_cast<std::size_t>(count) > journal.Bytes.size()) break;
        journal.Records.push_back(journal.Bytes.substr(at, 32 + static_cast<std::size_t>(count)));
        at += 32 + static_cast<std::size_t>(count);
    }
    journal.End = at;
    return journal;
}

// Zlib's CRC-32, bit by bit.
uint32_t BitwiseCrc32(const std::string& Bytes) {
    uint32_t sum = 0xFFFFFFFFu;
    for (const char c : Bytes) {
        sum ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) sum = (sum >> 1) ^ (0xEDB88320u & (0u - (sum & 1u)));
    }
    return ~sum;
}

// A record given the CRC-32 of its head's first 28 bytes and its bytes, and
// 0 in the head's byte 6, as journals were written before the sum.
std::string WithCrc32(std::string Record) {
    Record[6] = 0;
    const uint32_t sum = BitwiseCrc32(Record.substr(0, 28) + Record.substr(32));
    Record.replace(28, 4, reinterpret_cast<const char*>(&sum), 4);
    return Record;
}

// The multiply-and-rotate sum of eight lanes that records carried, with 1
// in the head's byte 6, before the CRC-32C in four lanes, as it was written.
uint64_t RotateLeft(uint64_t Value, int Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }
uint64_t MixedBytes(const std::string& Bytes, uint64_t Seed) {
    constexpr uint64_t kMix1 = 0x9E3779B185EBCA87ULL;
    constexpr uint64_t kMix2 = 0xC2B2AE3D27D4EB4FULL;
    constexpr uint64_t kMix3 = 0x165667B19E3779F9ULL;
    auto word = [&Bytes](std::size_t At) {
        uint64_t value = 0;
        std::memcpy(&value, Bytes.data() + At, 8);
        return value;
    };
    auto mixWord = [](uint64_t Sum, uint64_t Word) {
        return RotateLeft(Sum ^ (RotateLeft(Word * kMix2, 31) * kMix1), 27) * kMix1 + kMix3;
    };
    uint64_t lanes[8];
    for (int k = 0; k < 8; ++k) lanes[k] = Seed + kMix2 * static_cast<uint64_t>(k + 1);
    std::size_t at = 0;
    for (; at + 64 <= Bytes.size(); at += 64) {
        for (std::size_t k = 0; k < 8; ++k) lanes[k] = RotateLeft(lanes[k] ^ word(at + 8 * k), 29) * kMix1;
    }
    uint64_t sum = Bytes.size();
    for (const uint64_t lane : lanes) sum = mixWord(sum, lane);
    for (; at + 8 <= Bytes.size(); at += 8) sum = mixWord(sum, word(at));
    for (; at < Bytes.size(); ++at) sum = RotateLeft(sum ^ (static_cast<uint8_t>(Bytes[at]) * kMix3), 11) * kMix1;
    sum ^= sum >> 33;
    sum *= kMix2;
    sum ^= sum >> 29;
    sum *= kMix3;
    sum ^= sum >> 32;
    return sum;
}

std::string WithMixedSum(std::string Record) {
    Record[6] = 1;
    const uint64_t sum = MixedBytes(Record.substr(32), MixedBytes(Record.substr(0, 28), 0));
    const auto folded = static_cast<uint32_t>(sum ^ (sum >> 32));
    Record.replace(28, 4, reinterpret_cast<const char*>(&folded), 4);
    return Record;
}

// The checksum forms of records: as this build writes them, and the two
// that earlier builds wrote.
enum class TSumForm { Current, Crc32, Mixed };
const char* NameOf(TSumForm Form) {
    switch (Form) {
        case TSumForm::Current: return "as written";
        case TSumForm::Crc32: return "CRC-32";
        default: return "mixed sum";
    }
}
std::string InForm(const std::string& Record, TSumForm Form) {
    switch (Form) {
        case TSumForm::Current: return Record;
        case TSumForm::Crc32: return WithCrc32(Record);
        default: return WithMixedSum(Record);
    }
}

void WriteJournal(const std::string& Name, const std::string& Bytes) {
    std::ofstream out(Name, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// A writer keeps its journal's blocks: the records of its last operation
// stay after the commit, under an older number. An operation that changes
// every row (a transaction) followed by a smaller one killed half-way
// leaves the small operation's records over the start of the large one's;
// putting the journal back takes the small operation's alone, and the
// table is as the large one left it, not as it was before it.
TEST_F(AtomicWritesTest, RecordsOfAnEarlierOperationNeverCountAgain) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    const int64_t writes = CountWrites(kPlainShared, TOperation::Delete);
    TRows changed = kBefore;
    for (auto& row : changed) ++row.second;
    for (const int64_t point : {int64_t{2}, writes / 2 + 1}) {
        SCOPED_TRACE("the delete killed at write " + std::to_string(point) + " of " + std::to_string(writes));
        RestoreTemplate();
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            try {
                auto session = NewSession(kPlainShared);
                auto cursor = OpenTable(*session, kPlainShared);
                platform::TStringList tables;
                tables.Add(work_table::kTable);
                session->Database().StartTransaction(false, &tables);
                for (const auto& row : kBefore) work_table::Increment(*cursor, row.first);
                session->Database().CommitTransaction(false, true, false);
                vorkellb::OSSetFaultPlan(TOSFaultPlan{TOSFaultKind::Write, point, 0, false, false, true});
                Perform(*cursor, TOperation::Delete, kPlainShared);
            } catch (...) {
            }
            _exit(3);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed";
        const TJournalFile journal = ReadJournal(Path("R.jnl"));
        ASSERT_FALSE(journal.Records.empty()) << "the killed delete left no records";
        // The larger operation's records go on after the delete's.
        const std::size_t stale = journal.Bytes.find("VJNR", journal.End);
        ASSERT_NE(stale, std::string::npos) << "no records of the earlier operation are left";
        ASSERT_LE(stale + 32, journal.Bytes.size());
        uint64_t older = 0;
        std::memcpy(&older, journal.Bytes.data() + stale + 20, 8);
        EXPECT_EQ(older, journal.Operation - 1);
        const table_check::TCheckResult check = table_check::CheckTable(Dir(), work_table::kTable, "");
        ASSERT_TRUE(check.Sound()) << check.Report();
        EXPECT_EQ(Differences(check, changed), std::vector<std::string>{});
        if (HasFailure()) return;
    }
}

// A journal of the earlier form (24-byte record heads under "VJNL" from the
// first byte, no header), left by a writer killed half-way through a modify
// with the table files half-written, is put back all the same.
TEST_F(AtomicWritesTest, AJournalOfTheEarlierFormIsPutBack) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    const int64_t writes = CountWrites(kPlainShared, TOperation::Modify);
    for (const int64_t point : {writes / 2 + 1, writes}) {
        SCOPED_TRACE("killed at write " + std::to_string(point) + " of " + std::to_string(writes));
        // Without its journal the table is not as it was.
        RestoreTemplate();
        ASSERT_NO_FATAL_FAILURE(KillModifyingWriter(work_table::kTable, point));
        std::filesystem::remove(Path("R.jnl"));
        ASSERT_NE(Outcome(kPlainShared, TOperation::Modify), "before") << "the killed writer had changed nothing";
        // The writer killed at the same write once more, its journal
        // rewritten in the earlier form.
        RestoreTemplate();
        ASSERT_NO_FATAL_FAILURE(KillModifyingWriter(work_table::kTable, point));
        const TJournalFile journal = ReadJournal(Path("R.jnl"));
        ASSERT_FALSE(journal.Records.empty());
        std::string old;
        for (const std::string& record : journal.Records) {
            std::string head = "VJNL" + record.substr(4, 16);
            const std::string bytes = record.substr(32);
            const uint32_t sum = BitwiseCrc32(head + bytes);
            head.append(reinterpret_cast<const char*>(&sum), 4);
            old += head + bytes;
        }
        {
            std::ofstream out(Path("R.jnl"), std::ios::binary | std::ios::trunc);
            out.write(old.data(), static_cast<std::streamsize>(old.size()));
        }
        EXPECT_EQ(Outcome(kPlainShared, TOperation::Modify), "before");
        EXPECT_FALSE(std::filesystem::exists(Path("R.jnl")));
        if (HasFailure()) return;
    }
}

// Journals written by earlier builds carry a CRC-32 (0 in the head's byte
// 6) or the mixed sum (1) in each record: a writer killed half-way through
// a modify, its records rewritten in either form (all of them, or every
// other one beside records as this build writes them), is put back all the
// same.
TEST_F(AtomicWritesTest, RecordsOfEveryEarlierChecksumFormArePutBack) {
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    const int64_t writes = CountWrites(kPlainShared, TOperation::Modify);
    // Where the processor has a CRC instruction, records carry the CRC-32C
    // in four lanes; elsewhere the mixed sum.
    const char written = JournalLaneSumInHardware() ? 2 : 1;
    for (const TSumForm form : {TSumForm::Crc32, TSumForm::Mixed}) {
        for (const bool everyOther : {false, true}) {
            for (const int64_t point : {writes / 2 + 1, writes}) {
                SCOPED_TRACE(std::string(NameOf(form)) + (everyOther ? ", every other record" : ", every record") +
                             ", killed at write " + std::to_string(point) + " of " + std::to_string(writes));
                RestoreTemplate();
                ASSERT_NO_FATAL_FAILURE(KillModifyingWriter(work_table::kTable, point));
                const TJournalFile journal = ReadJournal(Path("R.jnl"));
                ASSERT_FALSE(journal.Records.empty());
                for (const std::string& record : journal.Records) {
                    ASSERT_EQ(record[6], written) << "a record is not written with this processor's checksum";
                }
                std::string rewritten = journal.Bytes.substr(0, 32);
                for (std::size_t k = 0; k < journal.Records.size(); ++k) {
                    const std::string& record = journal.Records[k];
                    rewritten += !everyOther || k % 2 == 0 ? InForm(record, form) : record;
                }
                WriteJournal(Path("R.jnl"), rewritten);
                EXPECT_EQ(Outcome(kPlainShared, TOperation::Modify), "before");
                EXPECT_FALSE(std::filesystem::exists(Path("R.jnl")));
                if (HasFailure()) return;
            }
        }
    }
}

// A record whose bytes changed after its checksum was made (a write torn
// by a power loss) is never put back, whichever checksum it carries: the
// put-back stops there. The writer is killed before its first table write,
// so the table files are as they were, and an image put back with a
// changed byte would make them differ.
TEST_F(AtomicWritesTest, ARecordWithAChangedByteIsNeverPutBack) {
    auto read = [this](const std::string& Name) {
        std::ifstream in(Path(Name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    MakeTemplate(kPlainShared);
    if (HasFatalFailure()) return;
    std::vector<std::string> before;
    for (const std::string& name : TableFiles()) before.push_back(read("template/" + name));
    for (const TSumForm form : {TSumForm::Current, TSumForm::Crc32, TSumForm::Mixed}) {
        RestoreTemplate();
        ASSERT_NO_FATAL_FAILURE(KillModifyingWriter(work_table::kTable, 2));
        const TJournalFile journal = ReadJournal(Path("R.jnl"));
        for (std::size_t changed = 0; changed < journal.Records.size(); ++changed) {
            // Size records carry no bytes to change.
            if (journal.Records[changed][5] != 0 || journal.Records[changed].size() <= 32) continue;
            for (const std::size_t at : {std::size_t{32}, journal.Records[changed].size() - 1}) {
                SCOPED_TRACE(std::string(NameOf(form)) + ", record " + std::to_string(changed) +
                             ", byte " + std::to_string(at));
                RestoreTemplate();
                std::string rewritten = journal.Bytes.substr(0, 32);
                for (std::size_t k = 0; k < journal.Records.size(); ++k) {
                    std::string record = InForm(journal.Records[k], form);
                    if (k == changed) record[at] = static_cast<char>(record[at] ^ 0x5A);
                    rewritten += record;
                }
                WriteJournal(Path("R.jnl"), rewritten);
                EXPECT_EQ(Outcome(kPlainShared, TOperation::Modify), "before");
                for (std::size_t slot = 0; slot < before.size(); ++slot) {
                    // Whole files, compared without printing them.
                    EXPECT_TRUE(read(TableFiles()[slot]) == before[slot]) << TableFiles()[slot] << " differs";
                }
                if (HasFailure()) return;
            }
        }
    }
}

// The rest: every operation and fault on every kind of table. The short
// form takes the plain and encrypted shared tables and every fourth write
// point; the long form every kind and every point.
TEST_F(AtomicWritesTest, EveryWritePointOfEveryOperationEndsBeforeOrAfter) {
    const std::vector<TOperation> all = {TOperation::Append, TOperation::Modify, TOperation::Delete};
    const std::vector<TFault> faults = {TFault::Kill, TFault::IOError, TFault::DiskFull};
    const int64_t stride = LongTests() ? 1 : 4;
    // Beside what the three tests above sweep already.
    SweepAll(kPlainShared, {TOperation::Append}, {TFault::IOError, TFault::DiskFull}, stride);
    SweepAll(kPlainShared, {TOperation::Delete}, faults, stride);
    const std::size_t kinds = LongTests() ? std::size(kKinds) : 2;
    for (std::size_t kind = 1; kind < kinds; ++kind) SweepAll(kKinds[kind], all, faults, stride);
}

// A writer killed at its operation's last write, the commit's rewrite of
// the journal's header, has written the table files whole (without the
// journal they read as after the operation); the header still names the
// operation whose records follow, so the next open puts the table back as
// it was. The same on a journal that kept an earlier, larger operation's
// records, which follow the killed operation's own.
TEST_F(AtomicWritesTest, AWriterKilledAtItsCommitsHeaderRewriteIsPutBack) {
    std::vector<std::string> files = TableFiles();
    files.push_back("R.jnl");
    auto keep = [this, &files](const std::string& From, const std::string& To) {
        for (const std::string& name : files)
            std::filesystem::copy_file(Path(From + name), Path(To + name), std::filesystem::copy_options::overwrite_existing);
    };
    std::filesystem::create_directories(Path("killed"));
    std::vector<TTableKind> kinds = {kPlainShared, kKinds[std::size(kKinds) - 1]};
    if (LongTests()) kinds.assign(std::begin(kKinds), std::end(kKinds));
    for (const TTableKind& kind : kinds) {
        MakeTemplate(kind);
        if (HasFatalFailure()) return;
        for (const bool earlier : {false, true}) {
            FEarlier = false;
            FBefore = FRows;
            if (earlier) UseEarlierOperation();
            for (const TOperation operation : {TOperation::Append, TOperation::Modify, TOperation::Delete}) {
                SCOPED_TRACE(std::string(kind.Name) + ", " + NameOf(operation) + (earlier ? ", after an earlier operation" : ""));
                const int64_t writes = CountWrites(kind, operation);
                RestoreTemplate();
                ASSERT_TRUE(KillWriterAt(kind, operation, writes)) << "the writer failed";
                ASSERT_TRUE(std::filesystem::exists(Path("R.jnl"))) << "the writer left no journal";
                keep("", "killed/");
                std::filesystem::remove(Path("R.jnl"));
                EXPECT_EQ(Outcome(kind, operation), "after") << "the killed writer had not written the table whole";
                keep("killed/", "");
                const TJournalFile journal = ReadJournal(Path("R.jnl"));
                EXPECT_FALSE(journal.Records.empty()) << "the header no longer names the operation";
                if (earlier) {
                    const std::size_t stale = journal.Bytes.find("VJNR", journal.End);
                    ASSERT_NE(stale, std::string::npos) << "no records of the earlier operation are left";
                    ASSERT_LE(stale + 32, journal.Bytes.size());
                    uint64_t older = 0;
                    std::memcpy(&older, journal.Bytes.data() + stale + 20, 8);
                    EXPECT_EQ(older, journal.Operation - 1);
                }
                EXPECT_EQ(Outcome(kind, operation), "before");
                if (HasFailure()) return;
            }
        }
    }
}

// Every write point of each operation made on a journal whose blocks kept
// the records of the writer's earlier, larger operation: the header names
// the new operation while the old records stay in the file past the new
// ones. The short form takes the plain shared table and every fourth write
// point; the long form every kind and every point.
TEST_F(AtomicWritesTest, EveryWritePointAfterAnEarlierOperationEndsBeforeOrAfter) {
    UseEarlierOperation();
    const int64_t stride = LongTests() ? 1 : 4;
    const std::size_t kinds = LongTests() ? std::size(kKinds) : 1;
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        SweepAll(kKinds[kind], {TOperation::Append, TOperation::Modify, TOperation::Delete},
                 {TFault::Kill, TFault::IOError, TFault::DiskFull}, stride);
    }
}

// A rewrite of every row of a larger table journals more than a commit
// keeps, so its commit cuts the journal to no bytes instead of rewriting the
// header. Every write point and every size change (the cut among them) with
// each fault ends before or after, on the plain shared table and the
// encrypted exclusive one with forced flushes. Each run rewrites 1200 rows:
// the long form alone, one test per table kind and fault so that they run
// side by side; the refused writes on the memory files.
struct TCutCase {
    TTableKind Kind;
    TFault Fault;
};

void PrintTo(const TCutCase& Case, std::ostream* Out) { *Out << Case.Kind.Name << ", " << NameOf(Case.Fault); }

class AtomicWritesCutJournalTest : public AtomicWritesTest, public ::testing::WithParamInterface<TCutCase> {
protected:
    AtomicWritesCutJournalTest() { FMemory = GetParam().Fault != TFault::Kill; }
};

TEST_P(AtomicWritesCutJournalTest, EveryPointOfAnOperationWhoseCommitCutsTheJournalEndsBeforeOrAfter) {
    if (!LongTests()) GTEST_SKIP() << "the long form alone (VORKEL_LONG_TESTS=1)";
    const TTableKind& kind = GetParam().Kind;
    const TFault fault = GetParam().Fault;
    FRows = ManyRows();
    FBefore = FRows;
    MakeTemplate(kind);
    if (HasFatalFailure()) return;
    if (fault == TFault::Kill) {
        // Killed at its last write (the journal written whole, the cut not
        // made yet) the journal outgrows what is kept; done, it is cut.
        FCallKind = TOSFaultKind::Write;
        const int64_t writes = CountWrites(kind, TOperation::Rewrite);
        RestoreTemplate();
        ASSERT_TRUE(KillWriterAt(kind, TOperation::Rewrite, writes)) << "the writer failed";
        EXPECT_GT(std::filesystem::file_size(Path("R.jnl")), std::uintmax_t{1} << 20);
        EXPECT_EQ(Outcome(kind, TOperation::Rewrite), "before");
        {
            RestoreTemplate();
            auto session = NewSession(kind);
            auto cursor = OpenTable(*session, kind);
            Perform(*cursor, TOperation::Rewrite, kind, session.get());
            EXPECT_EQ(std::filesystem::file_size(Path("R.jnl")), 0u) << "the commit kept the journal's blocks";
        }
    }
    for (const TOSFaultKind calls : {TOSFaultKind::Write, TOSFaultKind::Truncate}) {
        FCallKind = calls;
        const TSweep sweep = Sweep(kind, TOperation::Rewrite, fault, 1);
        EXPECT_EQ(sweep.Other, 0);
        EXPECT_GT(sweep.Before, 0);
        EXPECT_GT(sweep.After, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AtomicWritesCutJournalTest,
    ::testing::Values(TCutCase{kPlainShared, TFault::Kill}, TCutCase{kPlainShared, TFault::IOError},
                      TCutCase{kPlainShared, TFault::DiskFull}, TCutCase{kKinds[std::size(kKinds) - 1], TFault::Kill},
                      TCutCase{kKinds[std::size(kKinds) - 1], TFault::IOError},
                      TCutCase{kKinds[std::size(kKinds) - 1], TFault::DiskFull}),
    [](const ::testing::TestParamInfo<TCutCase>& Info) {
        std::string name = std::string(Info.param.Kind.Name) + "_" + NameOf(Info.param.Fault);
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace reliability_test
