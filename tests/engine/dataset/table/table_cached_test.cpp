// Cached updates through the table: the filters, range and master link set
// aside and put back, the modified mark, and applying with the error event
// while another process changed records.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/errors/engine_error.h"
#include "engine/dataset/records/vorkel_record.h"
#include "platform/db/links/data_link.h"
#include "tests/engine/dataset/table/table_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;
using vorkeltb::TVORKELTable;

// Tables for cached updates: M holds days 1 and 2, D holds amounts 10, 20 and 30 for day 1 and 40
// for day 2. The tests change D through detail_ while probe processes change the same file, and
// Rows shows what has really been written. The two tables are independent until OpenLinked joins
// them.
class TableCachedTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        Probe({"create", Dir(), "M", "Day:INTEGER", "--primary", "Day"});
        // Line counts through the whole table and not per day, so day 2's record prints as 2|4|40.
        // With these inserts, the line number equals the record number that the probe's update
        // calls use.
        Probe({"create", Dir(), "D", "Day:INTEGER,Line:AUTOINC,Amount:INTEGER", "--primary", "Day;Line"});
        for (const char* day : {"Day=1", "Day=2"}) Insert("M", day);
        for (const char* row : {"Day=1;Amount=10", "Day=1;Amount=20", "Day=1;Amount=30", "Day=2;Amount=40"}) {
            Insert("D", row);
        }
        master_ = NewTable("M");
        detail_ = NewTable("D");
        source_ = std::make_unique<TDataSource>(nullptr);
        source_->SetDataSet(master_.get());
    }
    void TearDown() override {
        // Taken down against the direction of the links: the detail refers to the source, and the
        // source to the master, so each goes before what it points to.
        detail_.reset();
        source_.reset();
        master_.reset();
        TableTest::TearDown();
    }
    // The link is set up while the detail is closed, and the master is opened first so that the
    // detail has a current day when it opens. It starts on day 1.
    void OpenLinked() {
        detail_->SetIndexFieldNames(u"Day");
        detail_->SetMasterSource(source_.get());
        detail_->SetMasterFields(u"Day");
        master_->Open();
        detail_->Open();
    }
    // Walks whatever the filter, range and link currently let through, so the result shows their
    // combined effect. The detail is left at its end, which matters to code that edits the current
    // record afterwards.
    std::vector<int> Amounts() {
        std::vector<int> amounts;
        for (detail_->First(); !detail_->Eof(); detail_->Next()) {
            amounts.push_back(detail_->FieldByName(u"Amount")->AsInteger());
        }
        return amounts;
    }
    void SetAmount(int From, int To) { SetAmountOn(*detail_, From, To); }
    static void SetAmountOn(TVORKELTable& Table, int From, int To) {
        // Changes the first record with the amount From and returns straight after the post,
        // leaving the table on that record. A missing amount is reported as a test failure, but
        // the test runs on.
        for (Table.First(); !Table.Eof(); Table.Next()) {
            if (Table.FieldByName(u"Amount")->AsInteger() != From) continue;
            Table.Edit();
            Table.FieldByName(u"Amount")->SetAsInteger(To);
            Table.Post();
            return;
        }
        ADD_FAILURE() << "no line with " << From;
    }

    std::unique_ptr<TVORKELTable> master_, detail_;
    std::unique_ptr<TDataSource> source_;
};

TEST_F(TableCachedTest, CachingSetsFilterRangeAndLinkAsideAndCancelPutsThemBack) {
    OpenLinked();
    detail_->SetFilter(u"Amount > 10");
    detail_->SetFilteredProperty(true);
    // The link narrows D to day 1 with 10, 20 and 30, and the filter then drops 10.
    EXPECT_EQ(Amounts(), (std::vector<int>{20, 30}));
    EXPECT_TRUE(detail_->Ranged());

    detail_->BeginCachedUpdates();
    EXPECT_TRUE(detail_->CachingUpdates());
    EXPECT_FALSE(detail_->Filtered());
    EXPECT_EQ(U8(detail_->Filter()), "");
    EXPECT_EQ(detail_->MasterSource(), nullptr);
    EXPECT_EQ(U8(detail_->MasterFields()), "");
    EXPECT_FALSE(detail_->Ranged());
    // The cache holds the records the table showed, none filtered there.
    EXPECT_EQ(Amounts(), (std::vector<int>{20, 30}));
    // Moving the master no longer moves the detail.
    master_->Last();
    EXPECT_EQ(Amounts(), (std::vector<int>{20, 30}));

    detail_->CancelCachedUpdates();
    EXPECT_FALSE(detail_->CachingUpdates());
    EXPECT_TRUE(detail_->Filtered());
    EXPECT_EQ(U8(detail_->Filter()), "Amount > 10");
    EXPECT_EQ(detail_->MasterSource(), source_.get());
    EXPECT_EQ(U8(detail_->MasterFields()), "Day");
    EXPECT_TRUE(detail_->Ranged());
    // The master was moved to day 2 during caching. Once restored, the link follows its present
    // position and not the one from before, so only 40 shows, which also passes the filter.
    EXPECT_EQ(Amounts(), (std::vector<int>{40}));
    master_->First();
    EXPECT_EQ(Amounts(), (std::vector<int>{20, 30}));
}

TEST_F(TableCachedTest, ModifiedAfterThePostUntilRefreshAndNothingWrittenBeforeTheApply) {
    detail_->Open();
    detail_->BeginCachedUpdates();
    EXPECT_FALSE(detail_->CachedUpdatesModified());
    SetAmount(10, 11);
    EXPECT_TRUE(detail_->CachedUpdatesModified());
    // Rows reads the table outside this detail's cache, so the missing 11 proves that the post
    // went into the cache only.
    EXPECT_EQ(Rows("D").find("|11"), std::string::npos);
    // Refresh throws the cached change away together with the modified mark: the amount is 10
    // again, and caching itself continues.
    detail_->Refresh();
    EXPECT_FALSE(detail_->CachedUpdatesModified());
    EXPECT_EQ(Amounts(), (std::vector<int>{10, 20, 30, 40}));

    SetAmount(20, 21);
    detail_->Delete();
    detail_->ApplyCachedUpdates();
    EXPECT_FALSE(detail_->CachingUpdates());
    EXPECT_EQ(Rows("D"), "1|1|10\n1|3|30\n2|4|40\nCOUNT 3\n");
}

TEST_F(TableCachedTest, ApplyAsksTheErrorEventAboutRecordsChangedElsewhere) {
    detail_->Open();
    detail_->BeginCachedUpdates();
    SetAmount(10, 11);
    SetAmount(20, 21);
    SetAmount(30, 31);
    // Another process changes the first and the third line.
    Probe({"update", Dir(), "D", "1", "Amount=100"});
    Probe({"update", Dir(), "D", "3", "Amount=300"});
    std::vector<std::string> calls;
    // Asked only about conflicts: the second line, 21, was not touched elsewhere and is written
    // without a call. Retrying with 12 overwrites the other process's 100, while skipping 31
    // leaves its 300 in place.
    detail_->OnCachedUpdateError = [&](vorkeltb::TVORKELDataSet*, vorkeltb::TVORKELRecord* Record,
                                       const std::exception&, vorkeltb::TUpdateType Type, TUpdateAction& Action) {
        ASSERT_EQ(Type, vorkeltb::utUpdate);
        const int amount = Record->FieldByName(u"Amount")->AsInteger();
        calls.push_back(std::to_string(amount));
        if (amount == 11) {
            // Fixed, then tried again with the fixed value.
            Record->FieldByName(u"Amount")->SetAsInteger(12);
            Action = uaRetry;
        } else {
            Action = uaSkip;
        }
    };
    detail_->ApplyCachedUpdates();
    EXPECT_EQ(calls, (std::vector<std::string>{"11", "31"}));
    EXPECT_FALSE(detail_->CachingUpdates());
    EXPECT_EQ(Rows("D"), "1|1|12\n1|2|21\n1|3|300\n2|4|40\nCOUNT 4\n");
    // With caching over, the table shows the file's contents, including the foreign 300 and not
    // the skipped 31.
    EXPECT_EQ(Amounts(), (std::vector<int>{12, 21, 300, 40}));
}

TEST_F(TableCachedTest, AFailedApplyKeepsCachingWithTheChangesUnwritten) {
    detail_->Open();
    detail_->BeginCachedUpdates();
    SetAmount(10, 11);
    SetAmount(30, 31);
    Probe({"update", Dir(), "D", "3", "Amount=300"});
    // No error event: the first conflict fails the apply.
    EXPECT_EQ(CodeOf([&] { detail_->ApplyCachedUpdates(); }), 8708);
    EXPECT_TRUE(detail_->CachingUpdates());
    // The change to 11 had no conflict, yet the file still holds 10: a failed apply takes back
    // what it had written before the conflict.
    EXPECT_EQ(Rows("D"), "1|1|10\n1|2|20\n1|3|300\n2|4|40\nCOUNT 4\n");
    // The cache keeps the pending 11 and 31 and does not show the foreign 300, so the user can
    // correct and apply again.
    EXPECT_EQ(Amounts(), (std::vector<int>{11, 20, 31, 40}));
    // Another process can write the table: nothing stays locked.
    Probe({"update", Dir(), "D", "2", "Amount=22"});

    // Mended, applied again.
    SetAmount(31, 32);
    detail_->OnCachedUpdateError = [](vorkeltb::TVORKELDataSet*, vorkeltb::TVORKELRecord*, const std::exception&,
                                      vorkeltb::TUpdateType, TUpdateAction& Action) { Action = uaRetry; };
    detail_->ApplyCachedUpdates();
    EXPECT_FALSE(detail_->CachingUpdates());
    EXPECT_EQ(Rows("D"), "1|1|11\n1|2|22\n1|3|32\n2|4|40\nCOUNT 4\n");
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

TEST_F(TableCachedTest, EachAnswerOfTheErrorEvent) {
    struct TCase {
        TUpdateAction answer;
        int code;           // the apply's engine error, 0 for none
        bool aborted;       // the apply ends silently aborted
        bool caching;       // caching goes on afterwards
        const char* rows;   // the table afterwards
    };
    // Skip and applied both leave the conflicting record at 100 and go on to write 21. Fail and
    // abort stop the apply, so the second record stays at 20 and caching continues; they differ
    // only in the exception the caller sees.
    const TCase cases[] = {
        {uaSkip, 0, false, false, "1|1|100\n1|2|21\n"},
        {uaApplied, 0, false, false, "1|1|100\n1|2|21\n"},
        {uaFail, 8708, false, true, "1|1|100\n1|2|20\n"},
        {uaAbort, 0, true, true, "1|1|100\n1|2|20\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // Earlier rounds leave 100 and perhaps 21 behind, so both records are reset before the new
        // table opens and caches them.
        Probe({"update", Dir(), "D", "1", "Amount=10"});
        Probe({"update", Dir(), "D", "2", "Amount=20"});
        auto table = NewTable("D");
        table->Open();
        table->BeginCachedUpdates();
        table->First();
        table->Edit();
        table->FieldByName(u"Amount")->SetAsInteger(11);
        table->Post();
        table->Next();
        table->Edit();
        table->FieldByName(u"Amount")->SetAsInteger(21);
        table->Post();
        Probe({"update", Dir(), "D", "1", "Amount=100"});
        int calls = 0;
        table->OnCachedUpdateError = [&](vorkeltb::TVORKELDataSet*, vorkeltb::TVORKELRecord*, const std::exception&,
                                         vorkeltb::TUpdateType, TUpdateAction& Action) {
            ++calls;
            // The action arrives preset to uaFail, so a handler that does not set it makes the
            // apply fail.
            EXPECT_EQ(Action, uaFail);
            Action = c.answer;
        };
        bool aborted = false;
        int code = 0;
        try {
            table->ApplyCachedUpdates();
        } catch (const EAbort&) {
            aborted = true;
        } catch (const vorkeltb::EVORKELEngineError& e) {
            code = e.ErrorCode();
        }
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(aborted, c.aborted);
        EXPECT_EQ(table->CachingUpdates(), c.caching);
        // Compares only the start of the output, the two records this test changes.
        EXPECT_EQ(Rows("D").substr(0, std::string(c.rows).size()), c.rows);
        table->CancelCachedUpdates();
    }
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

TEST_F(TableCachedTest, TheRecordFilterHandlerComesBackAfterCaching) {
    // Accepts amounts not divisible by 20: 10 and 30 stay, 20 and 40 go.
    detail_->SetOnFilterRecordProperty([](TDataSet* DataSet, bool& Accept) {
        Accept = DataSet->FieldByName(u"Amount")->AsInteger() % 20 != 0;
    });
    detail_->SetFilteredProperty(true);
    detail_->Open();
    EXPECT_EQ(Amounts(), (std::vector<int>{10, 30}));
    detail_->BeginCachedUpdates();
    detail_->CancelCachedUpdates();
    // Asserted first, because an equal list alone could come from records kept from before. The
    // Refresh below then makes the restored handler filter freshly read records.
    ASSERT_TRUE(static_cast<bool>(detail_->OnFilterRecord()));
    EXPECT_EQ(Amounts(), (std::vector<int>{10, 30}));
    detail_->Refresh();
    EXPECT_EQ(Amounts(), (std::vector<int>{10, 30}));
}

TEST_F(TableCachedTest, TheErrorEventReadsBlobValuesOfTheRecord) {
    Probe({"create", Dir(), "N", "ID:INTEGER,Note:MEMO"});
    Insert("N", "ID=1");
    auto table = NewTable("N");
    table->Open();
    table->Edit();
    table->FieldByName(u"Note")->SetAsString(u"first note");
    table->Post();
    table->BeginCachedUpdates();
    table->Edit();
    table->FieldByName(u"Note")->SetAsString(u"cached note");
    table->Post();
    // Changing another column is enough for a conflict, as the record as a whole differs from the
    // cached original. The retry writes the cached record back, so the ID ends as 1 again.
    Probe({"update", Dir(), "N", "1", "ID=2"});
    std::string seen;
    table->OnCachedUpdateError = [&](vorkeltb::TVORKELDataSet*, vorkeltb::TVORKELRecord* Record,
                                     const std::exception&, vorkeltb::TUpdateType, TUpdateAction& Action) {
        seen = U8(Record->FieldByName(u"Note")->AsString());
        Action = uaRetry;
    };
    table->ApplyCachedUpdates();
    EXPECT_EQ(seen, "cached note");
    EXPECT_FALSE(table->CachingUpdates());
    EXPECT_EQ(U8(table->FieldByName(u"Note")->AsString()), "cached note");
    EXPECT_EQ(Rows("N"), "1|11\nCOUNT 1\n");
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

TEST_F(TableCachedTest, InsideTheApplicationsTransactionAFailedApplyEndsCaching) {
    vorkeltb::TVORKELDatabase database(&Default());
    database.SetDatabaseName(u"Data");
    database.SetDirectory(U16(Dir()));
    database.Open();
    auto table = NewTable("D");
    // Ties the table to the database by name, so that the apply runs inside the transaction
    // started on it below.
    table->SetDatabaseName(u"Data");
    table->Open();
    table->BeginCachedUpdates();
    SetAmountOn(*table, 10, 11);
    SetAmountOn(*table, 30, 31);
    Probe({"update", Dir(), "D", "3", "Amount=300"});
    database.StartTransaction();
    // Unlike a failed apply without a transaction, this one ends caching, so the pending changes
    // cannot be mended and applied again.
    EXPECT_EQ(CodeOf([&] { table->ApplyCachedUpdates(); }), 8708);
    // What was written before the failure is the transaction's to keep or
    // roll back; the cache is gone.
    EXPECT_FALSE(table->CachingUpdates());
    // Takes back the 11 written before the conflict. The 300 stays, since another process wrote it
    // outside this transaction.
    database.Rollback();
    table->Refresh();
    EXPECT_EQ(Rows("D"), "1|1|10\n1|2|20\n1|3|300\n2|4|40\nCOUNT 4\n");
    table->Close();
}

}  // namespace
}  // namespace dataset_test
