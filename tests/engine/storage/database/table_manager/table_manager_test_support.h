// Helpers of the table manager tests: an active engine with a scratch folder
// (the lock-file timeouts shortened), a session with short record-lock
// retries and its database on the folder, tables created and opened through
// the database manager as cursors do, records written and read through the
// table manager's cache, and the byte locks of a table's data file seen from
// outside.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "tests/engine/storage/database/lock_test_support.h"
#include "tests/engine/storage/tables/table_files_test_support.h"

namespace table_manager_test {

using namespace vorkelen;
using lock_test::SeenLock;
using table_test::ErrorCodeOf;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

// What a test table holds: fields, secondary indexes, a password.
struct TTableSpec {
    std::vector<TVORKELFieldDefinition> Fields;
    std::vector<TVORKELIndexDefinition> Secondary;
    std::string Password;
    int32_t LastAutoIncID = -1;
};

// A table of an INTEGER "ID" and a CHAR(8) "Name" field; with Memo a MEMO
// field too, so that it has a BLOB file.
inline TTableSpec SimpleTable(bool Memo = false) {
    TTableSpec spec;
    spec.Fields.push_back(table_test::Field("ID", vorkelcn::dtInteger));
    spec.Fields.push_back(table_test::Field("Name", vorkelcn::dtString, 0, 8));
    if (Memo) spec.Fields.push_back(table_test::Field("Memo", vorkelcn::dtBlob, vorkelcn::stMemo));
    table_test::LayOut(spec.Fields);
    return spec;
}

// One session (record locks tried 3 times, 5 ms apart) with the database
// of a folder open.
class TTestSession {
public:
    explicit TTestSession(const std::string& Directory)
        : FSession(std::make_unique<TVORKELSessionManager>(&GetEngineManager())) {
        FSession->SetLockRetries(2);
        FSession->SetLockWait(5);
        FDatabase = FSession->OpenDatabase("", Directory, false, false, false);
    }
    ~TTestSession() { FSession.reset(); }

    TVORKELSessionManager& Session() { return *FSession; }
    TVORKELDatabaseManager& Database() { return *FDatabase; }

    TVORKELTableManager* Open(const std::string& Name, bool Exclusive = false) {
        return static_cast<TVORKELTableManager*>(
            FDatabase->OpenTable(Name, "", Exclusive, false, false, false, false, true));
    }
    void Close(TVORKELTableManager* Table) { FDatabase->CloseTable(Table, false, false, false, false); }

    // Creates the table and closes it again.
    void Create(const std::string& Name, const TTableSpec& Spec) { Close(CreateOpen(Name, Spec)); }
    // Creates the table, which stays open (exclusively) for its creator.
    TVORKELTableManager* CreateOpen(const std::string& Name, const TTableSpec& Spec, bool Temporary = false) {
        std::vector<TVORKELFieldDefinition> fields = Spec.Fields;
        std::vector<TVORKELIndexDefinition> secondary = Spec.Secondary;
        TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = 4096;
        params.BlobBlockSize = 512;
        params.LastAutoIncID = Spec.LastAutoIncID;
        params.Encrypted = !Spec.Password.empty();
        params.Password = Spec.Password;
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexCount = static_cast<uint8_t>(secondary.size());
        for (std::size_t i = 0; i < secondary.size(); ++i) params.IndexDefinitions[i + 1] = &secondary[i];
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        return static_cast<TVORKELTableManager*>(FDatabase->CreateTable(Name, Temporary, params));
    }

private:
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
};

// The byte of the "Name" field's value in a record of SimpleTable.
inline constexpr std::size_t kNameByte = vorkelcn::RecordPrefixSize + 5 + 1;

// Puts Value into the name of record Number (a new record when Number is
// one past the last) through the table manager's cache.
inline void WriteName(TVORKELTableManager& Table, int32_t Number, char Value) {
    TVORKELRecord* record = nullptr;
    ASSERT_TRUE(Table.GetRecord(nullptr, Number, false, 0, record));
    record->Buffer()[kNameByte] = static_cast<uint8_t>(Value);
    record->SetIsDirty(true);
    Table.PutRecord(record);
}

inline char ReadName(TVORKELTableManager& Table, int32_t Number) {
    TVORKELRecord* record = nullptr;
    if (!Table.GetRecord(nullptr, Number, false, 0, record)) return '?';
    const char value = static_cast<char>(record->Buffer()[kNameByte]);
    Table.PutRecord(record);
    return value;
}

// Writes the changes of a shared table as a writer does: under the write
// lock, flushed at once.
inline void WriteAndFlush(TVORKELTableManager& Table, int32_t Number, char Value) {
    Table.WriteLockTable();
    WriteName(Table, Number, Value);
    Table.FlushBuffers(true, false, false, false, false);
    Table.WriteUnlockTable();
}

// The byte locks of a data file as another open sees them.
inline bool RecordLockSeen(const std::string& DataPath, int32_t Record) {
    return SeenLock(DataPath, GetEngineManager().RecordLockByte() - Record, 1).Locked;
}
inline bool TableLockSeen(const std::string& DataPath) {
    const TVORKELEngineManager& manager = GetEngineManager();
    return SeenLock(DataPath, manager.RecordLockByte() - manager.RecordLockRange(), manager.RecordLockRange()).Locked;
}
inline bool SemaphoreLockSeen(const std::string& DataPath, int32_t Semaphore) {
    return SeenLock(DataPath, GetEngineManager().SemaphoreLockByte() - Semaphore, 1).Locked;
}

inline int64_t FileSize(const std::string& Path) {
    return static_cast<int64_t>(std::filesystem::file_size(Path));
}

// The active engine, a scratch folder and one session on it.
class TableManagerTest : public lock_test::LockTest {
protected:
    void SetUp() override {
        LockTest::SetUp();
        session_ = std::make_unique<TTestSession>(Dir());
    }
    void TearDown() override {
        session_.reset();
        LockTest::TearDown();
    }

    std::string Path(const std::string& Name) const { return *dir_ / Name; }
    TTestSession& S() { return *session_; }

    std::unique_ptr<TTestSession> session_;
};

}  // namespace table_manager_test
