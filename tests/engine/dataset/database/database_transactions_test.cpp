// Transactions of a database component as another process sees them
// (vorkel-probe rows): records appended inside a committed transaction are
// there, those of a rolled-back one never were.
#include <memory>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/database/database.h"
#include "engine/storage/database/database_manager.h"
#include "tests/engine/dataset/dataset_test_support.h"

namespace {

using namespace dataset_test;

class DatabaseTransactionsTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        CreateTable("KINSEN");
        database_ = std::make_unique<TVORKELDatabase>(nullptr);
        database_->SetDatabaseName(u"Data");
        database_->SetDirectory(U16(Dir()));
        database_->Open();
        cursor_.reset(new vorkelen::TVORKELCursor(database_->Handle(), false));
        cursor_->SetTableName("KINSEN");
        cursor_->OpenCursor(false, false);
    }
    void TearDown() override {
        cursor_.reset();
        database_.reset();
        DatasetTest::TearDown();
    }

    void Append(int32_t ID, const std::string& Name) {
        std::vector<uint8_t> record(cursor_->GetRecordSize());
        cursor_->InitRecord(record.data());
        cursor_->PutField(1, record.data(), &ID, false, false);
        cursor_->PutField(2, record.data(), Name.c_str(), false, false);
        cursor_->AppendRecord(record.data(), true, true, false, false, false);
    }
    std::string Rows() const { return probe_test::RunProbeOutput({"rows", Dir(), "KINSEN"}).first; }

    std::unique_ptr<TVORKELDatabase> database_;
    std::unique_ptr<vorkelen::TVORKELCursor> cursor_;
};

TEST_F(DatabaseTransactionsTest, AnotherProcessSeesACommitAndNeverARollback) {
    Append(1, "before");
    database_->StartTransaction();
    Append(2, "committed");
    Append(3, "also");
    database_->Commit();
    EXPECT_EQ(Rows(), "1|before\n2|committed\n3|also\nCOUNT 3\n");

    database_->StartTransaction();
    Append(4, "rolled back");
    EXPECT_EQ(cursor_->GetTotalRecordCount(), 4);
    database_->Rollback();
    EXPECT_EQ(Rows(), "1|before\n2|committed\n3|also\nCOUNT 3\n");
    // This process sees the table as it was before the transaction, too.
    cursor_->Refresh();
    EXPECT_EQ(cursor_->GetTotalRecordCount(), 3);

    // A rollback after a restricted transaction of this table alone.
    platform::TStringList tables;
    tables.Add("KINSEN");
    database_->StartTransaction(&tables);
    Append(5, "restricted");
    database_->Rollback();
    database_->StartTransaction(&tables);
    Append(6, "kept");
    database_->Commit();
    EXPECT_EQ(Rows(), "1|before\n2|committed\n3|also\n6|kept\nCOUNT 4\n");
}

}  // namespace
