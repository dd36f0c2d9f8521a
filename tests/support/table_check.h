// The consistency check of a table on disk, shared by the reliability tests:
// it opens the table through a fresh session (as another program would) and
// reports every way in which the files disagree with each other:
//   - the table opens;
//   - the data header's record count equals the live records of a physical scan;
//   - every index holds exactly one key per live record, in order, and the
//     key built from each live record finds that record;
//   - every BLOB value of a live record reads back whole;
//   - the lock file's table list names the table.
// CheckTable returns the problems found (empty when the table is sound) and,
// through Rows, the live records' user fields as text keyed by record ID, so
// that a test compares the table with what its writers say they wrote.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/lock_file.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"

namespace table_check {

using namespace vorkelen;

// One live record as the check read it: its number and each user field's
// bytes (BLOB fields as the value read back).
struct TCheckedRecord {
    int32_t RecordNumber = 0;
    std::vector<std::string> Fields;
};

struct TCheckResult {
    bool Opened = false;
    uint16_t OpenError = 0;  // the engine error when the table did not open
    std::vector<std::string> Problems;
    std::map<int32_t, TCheckedRecord> Rows;  // by record ID
    // At most this many problems are written out; the rest are only counted
    // in Unwritten. A caller that only asks whether the table is sound (a
    // fuzz target, whose damaged index yields a problem per key) sets it
    // low, so that it does not pay for texts nobody reads.
    std::size_t ProblemLimit = SIZE_MAX;
    int32_t Unwritten = 0;

    bool Sound() const { return Opened && Problems.empty() && Unwritten == 0; }
    std::string Report() const {
        std::string text = Opened ? std::string() : "open failed " + std::to_string(OpenError) + "\n";
        for (const std::string& p : Problems) text += p + "\n";
        if (Unwritten > 0) text += "and " + std::to_string(Unwritten) + " more\n";
        return text;
    }
    // Adds the problem Text() tells, or counts it when the limit is reached.
    template <typename TText>
    void Add(TText&& Text) {
        if (Problems.size() < ProblemLimit) {
            Problems.push_back(Text());
        } else {
            ++Unwritten;
        }
    }
};

// Reads a field of Record as the check does (BLOBs whole through the
// cursor), adding what fails to Result; with Into given, its bytes go there as
// a comparable text. Without it the value is read into scratch space alone,
// for a check that counts on the reading and not on the values.
inline void ReadFieldBytes(TVORKELCursor& C, uint16_t FieldNum, uint8_t* Record, TCheckResult& Result,
                           int32_t RecordID, std::string* Into) {
    const vorkelcn::TVORKELFieldDefinition* f = C.GetFieldDefinition(FieldNum);
    if (f->DataType == vorkelcn::dtBlob) {
        int32_t size = 0;
        try {
            C.OpenBlob(FieldNum, Record, 1, false, false, size);
        } catch (const EVORKELEngineError& e) {
            Result.Add([&] {
                return "record ID " + std::to_string(RecordID) + ": BLOB field " + std::to_string(FieldNum) +
                       " does not open: " + e.what();
            });
            if (Into != nullptr) *Into = "<bad blob>";
            return;
        }
        // The value not kept is read into one scratch buffer for the run.
        thread_local std::string scratch;
        std::string& value = Into != nullptr ? *Into : scratch;
        value.assign(static_cast<std::size_t>(size), '\0');
        try {
            int32_t actual = 0;
            if (size > 0) C.GetBlob(FieldNum, Record, 0, value.data(), size, actual, false);
            if (actual != size) {
                Result.Add([&] {
                    return "record ID " + std::to_string(RecordID) + ": BLOB field " + std::to_string(FieldNum) +
                           " read " + std::to_string(actual) + " of " + std::to_string(size) + " bytes";
                });
            }
        } catch (const EVORKELEngineError& e) {
            Result.Add([&] {
                return "record ID " + std::to_string(RecordID) + ": BLOB field " + std::to_string(FieldNum) +
                       " does not read: " + e.what();
            });
        }
        C.FreeBlob(FieldNum, Record, false, false);
        return;
    }
    // One scratch buffer for every field read: the check reads each field
    // of each record, and a fuzz run checks a table for every input.
    thread_local std::vector<uint8_t> value;
    value.assign(static_cast<std::size_t>(f->DataSize) + 16, 0);
    bool blank = false;
    C.GetField(FieldNum, Record, value.data(), blank);
    if (Into == nullptr) return;
    if (blank) {
        *Into = "<null>";
    } else {
        Into->assign(reinterpret_cast<const char*>(value.data()), f->DataSize);
    }
}

// A field's bytes as a comparable text (BLOBs read whole through the cursor).
inline std::string FieldBytes(TVORKELCursor& C, uint16_t FieldNum, uint8_t* Record, TCheckResult& Result,
                              int32_t RecordID) {
    std::string bytes;
    ReadFieldBytes(C, FieldNum, Record, Result, RecordID, &bytes);
    return bytes;
}

// Walks the index at Position in key order and tests it against the live
// records of the physical scan.
inline void CheckIndex(TVORKELCursor& C, uint8_t Position, const std::map<int32_t, std::vector<uint8_t>>& Live,
                       TCheckResult& Result) {
    C.SetIndexPos(Position);
    const uint16_t keySize = C.GetKeySize();
    const std::string where = "index " + std::to_string(Position) + ": ";
    std::vector<uint8_t> record(C.GetRecordSize());
    std::vector<uint8_t> previous;
    std::set<int32_t> seen;
    int32_t keys = 0;
    C.SetToBegin();
    while (C.GetNextRecord(record.data()) == 0) {
        if (++keys > static_cast<int32_t>(Live.size()) + 1000) {
            Result.Add([&] { return where + "key walk does not end"; });
            break;
        }
        const int32_t number = C.GetPhysicalRecordNumber();
        if (!Live.contains(number)) {
            Result.Add([&] { return where + "key of a record that is not live: " + std::to_string(number); });
        }
        if (!seen.insert(number).second) {
            Result.Add([&] { return where + "two keys for record " + std::to_string(number); });
        }
        const uint8_t* key = C.GetCurrentKey();
        if (key == nullptr) {
            Result.Add([&] { return where + "no key at record " + std::to_string(number); });
            continue;
        }
        if (!previous.empty() && C.CompareKeys(previous.data(), key, keySize) > 0) {
            Result.Add([&] { return where + "keys out of order at record " + std::to_string(number); });
        }
        previous.assign(key, key + keySize);
    }
    if (seen.size() != Live.size()) {
        Result.Add([&] {
            return where + std::to_string(seen.size()) + " records keyed, " + std::to_string(Live.size()) + " live";
        });
    }
    std::vector<uint8_t> built(static_cast<std::size_t>(keySize) + 8, 0);
    for (const auto& [number, buffer] : Live) {
        C.GetKeyValues(buffer.data(), built.data());
        // A unique key alone finds its record; a non-unique one ends in the
        // record ID and is sought whole.
        const bool found = C.GetKeyUnique() ? C.FindExactKey(built.data()) : C.FindKey(built.data(), true, false);
        if (!found || C.GetPhysicalRecordNumber() != number) {
            Result.Add([&, number = number] { return where + "key of record " + std::to_string(number) + " not found"; });
        }
    }
}

// What CheckOpenTable reads. A fuzz target whose input reaches only some of
// a table's files leaves out the reading of the others: it would only repeat
// the same work on the same sound bytes for every input.
struct TCheckParts {
    bool Blobs = true;    // read every BLOB value whole (else it stands as "<blob not read>")
    bool Indexes = true;  // walk every index and seek every live record's key
    // Keep each live record's field texts in Result.Rows (else its Fields
    // stay empty: every value is read all the same, but a fuzz input, whose
    // values nobody compares, does not pay for copying them).
    bool Values = true;
};

// Checks the table open in C (every check of CheckTable but the lock file's
// table list), adding to Result; Result.Opened is set. Engine errors of the
// reading end up among the problems.
inline void CheckOpenTable(TVORKELCursor& C, TCheckResult& Result, const TCheckParts& Parts = {}) {
    Result.Opened = true;
    try {
        C.SetIndexPos(PhysicalOrder);
        // The live records' buffers, by record number, for the index walks;
        // a check without them counts the live records alone.
        std::map<int32_t, std::vector<uint8_t>> live;
        int32_t liveCount = 0;
        std::vector<uint8_t> record(C.GetRecordSize());
        C.SetToBegin();
        while (C.GetNextRecord(record.data()) == 0) {
            const int32_t number = C.GetPhysicalRecordNumber();
            const int32_t id = TVORKELCursor::GetRecordID(record.data());
            // Physical order passes free slots as well.
            const uint8_t status = TVORKELCursor::GetRecordStatus(record.data());
            if (status == vorkelcn::rsFree) continue;
            if (status != vorkelcn::rsActive) {
                Result.Add([&] {
                    return "record " + std::to_string(number) + " read with status " + std::to_string(status);
                });
            }
            if (Parts.Indexes) {
                live[number] = record;
            } else {
                ++liveCount;
            }
            TCheckedRecord row;
            row.RecordNumber = number;
            if (Parts.Values) row.Fields.reserve(C.GetFieldCount());
            for (uint16_t field = 1; field <= C.GetFieldCount(); ++field) {
                if (!Parts.Blobs && C.GetFieldDefinition(field)->DataType == vorkelcn::dtBlob) {
                    if (Parts.Values) row.Fields.emplace_back("<blob not read>");
                    continue;
                }
                ReadFieldBytes(C, field, record.data(), Result, id, Parts.Values ? &row.Fields.emplace_back() : nullptr);
            }
            if (!Result.Rows.emplace(id, std::move(row)).second) {
                Result.Add([&] { return "record ID " + std::to_string(id) + " twice"; });
            }
        }
        if (Parts.Indexes) liveCount = static_cast<int32_t>(live.size());
        const int32_t counted = C.GetTotalRecordCount();
        if (counted != liveCount) {
            Result.Add([&] {
                return "header counts " + std::to_string(counted) + " records, scan finds " + std::to_string(liveCount);
            });
        }
        for (int position = 0; Parts.Indexes && position <= C.GetIndexCount(); ++position) {
            CheckIndex(C, static_cast<uint8_t>(position), live, Result);
        }
    } catch (const EVORKELEngineError& e) {
        Result.Add([&] { return std::string("scan: ") + e.what(); });
    }
}

// Checks the table Name of Directory; the engine must be initialised.
inline TCheckResult CheckTable(const std::string& Directory, const std::string& Name,
                               const std::string& Password = {}) {
    TCheckResult result;
    auto session = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
    if (!Password.empty()) session->AddPassword(Password);
    TVORKELDatabaseManager* database = nullptr;
    std::unique_ptr<TVORKELCursor> cursor;
    try {
        database = session->OpenDatabase("", Directory, false, false, false);
        if (database->LockManager() != nullptr && database->LockManager()->FindTable(Name) < 0) {
            result.Problems.push_back("the lock file's table list lacks " + Name);
        }
        cursor = std::make_unique<TVORKELCursor>(database, false);
        cursor->SetTableName(Name);
        cursor->OpenCursor(false, false);
        result.Opened = true;
    } catch (const EVORKELEngineError& e) {
        result.OpenError = e.ErrorCode;
        result.Problems.push_back(std::string("open: ") + e.what());
    }
    if (result.Opened) CheckOpenTable(*cursor, result);
    cursor.reset();
    if (database != nullptr) session->CloseDatabase(database, false);
    return result;
}

}  // namespace table_check
