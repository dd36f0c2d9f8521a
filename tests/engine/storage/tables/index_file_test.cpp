// The index file: its size and where pages start, adding and deleting
// index definitions with their errors, the header check (key sizes included)
// and the repair lines, open-time errors and an enciphered header area.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/byte_image.h"
#include "tests/engine/storage/tables/table_files_test_support.h"

namespace table_test {
namespace {

using os_test::ReadBytes;
using os_test::ScratchDir;
using os_test::WriteBytes;
namespace IH = vorkelcn::IndexHeaderOffset;
namespace I = vorkelcn::IndexDefinitionOffset;

// Gives each test its own scratch directory and a layout whose eight fields are numbered from 1,
// so a key field list such as {4, 8} means DAY and AMOUNT. The tests create a table through
// CreateTable, change or damage its index file in memory through tm->index or as bytes on disk,
// and then look at error codes, repair lines and stored bytes. Tests that edit the disk close or
// drop the table first. Of the 32 definition positions, 0 is the primary index, 1 to 30 are
// secondary indexes and 31 is the full-text index.
class IndexFileTest : public ::testing::Test {
protected:
    // The key sizes asserted below follow from these lengths. A key field has a flag byte ahead of
    // its value, so ID needs 1 + 4 = 5 bytes; a string has a closing byte as well, so NAME needs 1
    // + 20 + 1 = 22.
    void SetUp() override {
        EnsureEngine();
        layout.fields = {Field("ID", vorkelcn::dtInteger),       Field("NAME", vorkelcn::dtString, 0, 20),
                       Field("NOTE", vorkelcn::dtBlob, vorkelcn::stMemo), Field("DAY", vorkelcn::dtDate),
                       Field("W1", vorkelcn::dtString, 0, 512), Field("W2", vorkelcn::dtString, 0, 512),
                       Field("W3", vorkelcn::dtString, 0, 370), Field("AMOUNT", vorkelcn::dtFloat)};
        LayOut(layout.fields);
    }

    // Creates the files from the layout as it stands, so a test that wants secondary indexes must
    // fill layout.secondary before the call. The name becomes the file name, as in KAKEIBO.idx.
    std::unique_ptr<TestTableManager> CreateTable(const std::string& name = "KAKEIBO") {
        auto tm = std::make_unique<TestTableManager>(dir.Path().string(), name);
        tm->Create(layout);
        return tm;
    }

    // Builds an uncompressed definition. A key that is not unique gets 4 more bytes for the record
    // ID: {2} gives 22 + 4 = 26, while a unique {1} stays at 5.
    TVORKELIndexDefinition Secondary(const std::string& name, std::vector<int16_t> fields, bool unique = false) {
        return Index(name, layout.fields, std::move(fields), unique, vorkelcn::icNone);
    }

    ScratchDir dir;
    TableLayout layout;
};

// Pages begin after 512 header bytes and 32 definitions of 768 bytes: 512 + 32 * 768 = 25088. Page
// n therefore starts at 25088 + (n - 1) * page size.
TEST_F(IndexFileTest, FirstPageLandsAfterTheDefinitionArea) {
    auto tm = CreateTable();
    EXPECT_EQ(tm->index.GetSize(), 25088);
    EXPECT_EQ(tm->index.GetNextFreePageNumber(), 1);
    TVORKELBuffer* buffer = nullptr;
    // Asking for the page one past the end takes a new page. The buffer is held until PutBuffer
    // gives it back, so the page type is set before that.
    ASSERT_TRUE(tm->index.GetBuffer(nullptr, 0, 1, false, 0, buffer));
    static_cast<TVORKELPage*>(buffer)->SetPageType(vorkelcn::ptRootLeaf);
    tm->index.SetRootPageNumber(0, 1);
    tm->index.PutBuffer(buffer);
    tm->Flush();
    const std::string bytes = ReadBytes(dir / "KAKEIBO.idx");
    ASSERT_EQ(bytes.size(), 25088u + 4096);
    EXPECT_EQ(bytes[25088], vorkelcn::ptRootLeaf);
    // The header stores the next page to be taken, not the last one used, so a single page gives
    // 2.
    EXPECT_EQ(platform::ReadLE<int32_t>(bytes.data(), IH::NextEndingPage), 2);
    EXPECT_EQ(platform::ReadLE<int32_t>(bytes.data(), IH::RootPages), 1);
    tm->index.CheckHeader();
}

TEST_F(IndexFileTest, AddingIndexesChecksCountNamesAndFields) {
    auto tm = CreateTable();
    TVORKELIndexFile& index = tm->index;
    for (int i = 1; i <= 30; ++i) index.AddSecondaryIndex(Secondary("Idx" + std::to_string(i), {1}));
    EXPECT_EQ(index.IndexCount(), 30);
    EXPECT_EQ(ErrorCodeOf([&] { index.AddSecondaryIndex(Secondary("Idx31", {1})); }), 9487);
    // Makes room for one more index. With all 30 in place the cases below would be refused for the
    // count and not for their own fault.
    index.DeleteIndex(30, true);

    struct Case {
        const char* what;
        TVORKELIndexDefinition definition;
        uint16_t code;
    };
    TVORKELIndexDefinition tooManyFields = Secondary("Wide", {1});
    // The count is set by hand while the list has a single field, so the refusal comes from the
    // count itself, one above the 128 allowed.
    tooManyFields.KeyFieldCount = 129;
    // The name cases use DAY, a valid key field, so just the name can be at fault. That "idx7  "
    // clashes with Idx7 shows that names are compared without regard to case or trailing blanks.
    const std::vector<Case> cases = {
        {"name starting with a digit", Secondary("2ndDay", {4}), 10022},
        {"name differing in case and trailing blanks", Secondary("idx7  ", {4}), 10027},
        {"empty name", Secondary("", {4}), 10010},
        {"more than 128 key fields", tooManyFields, 9487},
        {"BLOB key field", Secondary("ByNote", {3}), 12292},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorCodeOf([&] { index.AddSecondaryIndex(c.definition); }), c.code);
        EXPECT_EQ(index.IndexCount(), 29);
    }
    // The BLOB is the second key field here, so checking has to go on past the first, and the
    // exception must name NOTE and not ID.
    try {
        index.AddSecondaryIndex(Secondary("ByNote", {1, 3}));
        ADD_FAILURE();
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 12292);
        EXPECT_EQ(e.ErrorIndexName, "ByNote");
        EXPECT_EQ(e.ErrorFieldName, "NOTE");
        EXPECT_EQ(e.ErrorTableName, "KAKEIBO");
    }
    EXPECT_TRUE(index.IndexExists("IDX3"));
    // The empty name belongs to the primary index, so it is found although no secondary index has
    // it.
    EXPECT_TRUE(index.IndexExists(""));
    EXPECT_FALSE(index.IndexExists("Idx30"));

    // A declared primary key replaces the automatic one, once.
    TVORKELIndexDefinition primary = Secondary("ignored", {1}, true);
    // The given name is dropped, and the key has 5 bytes because a unique key carries no record
    // ID.
    index.AddPrimaryIndex(primary);
    EXPECT_FALSE(index.AutoPrimaryIndex());
    EXPECT_EQ(index.GetIndexDefinition(0)->IndexName, "");
    EXPECT_EQ(index.GetIndexDefinition(0)->KeySize, 5);
    EXPECT_EQ(ErrorCodeOf([&] { index.AddPrimaryIndex(primary); }), 9993);
}

TEST_F(IndexFileTest, DeletingASecondaryIndexMovesTheLaterOnesDown) {
    auto tm = CreateTable();
    TVORKELIndexFile& index = tm->index;
    for (uint8_t i = 1; i <= 30; ++i) {
        index.AddSecondaryIndex(Secondary("Idx" + std::to_string(i), {1}));
        // Roots of 100 + i and 200 + i tell which index a position came from. After position 3 is
        // deleted, a root of 104 there proves that the pointers moved together with the definition
        // of Idx4.
        index.SetRootPageNumber(i, 100 + i);
        index.SetDataRootPageNumber(i, 200 + i);
    }
    index.DeleteIndex(3, true);
    EXPECT_EQ(index.IndexCount(), 29);
    EXPECT_EQ(index.GetIndexDefinition(3)->IndexName, "Idx4");
    EXPECT_EQ(index.GetRootPageNumber(3), 104);
    EXPECT_EQ(index.GetDataRootPageNumber(3), 204);
    EXPECT_EQ(index.GetIndexDefinition(29)->IndexName, "Idx30");
    EXPECT_EQ(index.GetRootPageNumber(29), 130);
    // The last position must be emptied after the shift, or Idx30 would be there twice, at 29 and
    // at 30.
    EXPECT_EQ(index.GetIndexDefinition(30)->IndexName, "");
    EXPECT_EQ(index.GetIndexDefinition(30)->KeySize, 0);
    EXPECT_EQ(index.GetRootPageNumber(30), 0);
    EXPECT_EQ(index.GetDataRootPageNumber(30), 0);

    // Without adjusting, only the tree goes.
    index.DeleteIndex(5, false);
    EXPECT_EQ(index.GetRootPageNumber(5), 0);
    EXPECT_EQ(index.GetIndexDefinition(5)->IndexName, "Idx6");
    EXPECT_EQ(index.IndexCount(), 29);
}

TEST_F(IndexFileTest, DeletingThePrimaryIndexKeepsOrReinstatesTheAutomaticOne) {
    auto tm = CreateTable();
    TVORKELIndexFile& index = tm->index;
    // A root of 0 stands for an index without a tree. Setting it where it already is 0 must not
    // mark the header as changed, or the checks after the deletion would prove nothing.
    index.SetRootPageNumber(0, 0);
    ASSERT_FALSE(index.HeaderIsDirty());
    ASSERT_FALSE(index.IndexesAreDirty());
    index.DeleteIndex(0, false);
    EXPECT_TRUE(index.AutoPrimaryIndex());
    EXPECT_FALSE(index.HeaderIsDirty());
    EXPECT_FALSE(index.IndexesAreDirty());

    index.DeleteIndex(0, false);
    // Differs from the automatic primary index in fields, size and direction, so that anything
    // left over shows: 22 + 5 = 27 key bytes against 5.
    TVORKELIndexDefinition declared = Secondary("", {2, 1}, true);
    declared.KeyDescending = true;
    index.AddPrimaryIndex(declared);
    index.SetRootPageNumber(0, 9);
    index.DeleteIndex(0, true);
    const TVORKELIndexDefinition* primary = index.GetIndexDefinition(0);
    EXPECT_TRUE(index.AutoPrimaryIndex());
    EXPECT_EQ(primary->KeySize, 5);
    EXPECT_EQ(primary->KeyFieldCount, 1);
    // The declared key had field 1 in this second slot; it has to be wiped along with the field
    // count.
    EXPECT_EQ(primary->KeyFields[1], 0);
    EXPECT_FALSE(primary->KeyDescending);
    EXPECT_TRUE(primary->KeyUnique);
    EXPECT_EQ(index.GetRootPageNumber(0), 0);
}

TEST_F(IndexFileTest, PageNumbersAreValidUpToTheLastPage) {
    auto tm = CreateTable();
    TVORKELIndexFile& index = tm->index;
    // 0 passes even in a file without pages because it stands for "no page" in root pointers. 1
    // becomes valid once that page has been taken.
    EXPECT_TRUE(index.IsValidPageNumber(0));
    EXPECT_FALSE(index.IsValidPageNumber(1));
    for (int32_t page = 1; page <= 10; ++page) {
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(index.GetBuffer(nullptr, 0, page, false, 0, buffer));
        index.PutBuffer(buffer);
    }
    EXPECT_TRUE(index.IsValidPageNumber(0));
    EXPECT_TRUE(index.IsValidPageNumber(10));
    EXPECT_FALSE(index.IsValidPageNumber(11));
    EXPECT_FALSE(index.IsValidPageNumber(-1));
    index.SetNextFreePageNumber(4);
    EXPECT_EQ(index.GetNextFreePageNumber(), 4);
}

TEST_F(IndexFileTest, CheckHeaderLimitsTheKeySizeByThePageSize) {
    // W1, W2, W3: 514 + 514 + 372 = 1,400 key bytes.
    const TVORKELIndexDefinition wide = Index("Wide", layout.fields, {5, 6, 7}, true, vorkelcn::icNone);
    ASSERT_EQ(wide.KeySize, 1400);
    // After the 13-byte page header, 4,083 bytes remain on the smaller page, room for two keys of
    // 1,400 bytes but not three. The larger page has 8,179 and takes five.
    for (int32_t pageSize : {4096, 8192}) {
        SCOPED_TRACE(pageSize);
        layout.pageSize = pageSize;
        layout.secondary = {wide};
        auto tm = CreateTable("WIDE" + std::to_string(pageSize));
        EXPECT_EQ(ErrorCodeOf([&] { tm->index.CheckHeader(); }), pageSize == 4096 ? 8961 : 0);
    }
}

// The stored key size must be what the key fields add up to.
TEST_F(IndexFileTest, KeySizeThatDisagreesWithTheKeyFieldsIsFoundAndMended) {
    layout.secondary = {Secondary("ByName", {2}), Secondary("ByDay", {4, 8}, true)};
    auto tm = CreateTable();
    tm->index.CheckHeader();
    TVORKELIndexDefinition* byName = tm->index.GetIndexDefinition(1);
    ASSERT_EQ(byName->KeySize, 22 + 4);
    byName->KeySize = 22;  // as if unique
    EXPECT_EQ(ErrorCodeOf([&] { tm->index.CheckHeader(); }), 8961);
    LogCursor verify;
    // True asks for a verify run, which reports the fault but leaves the stored 22 in place, so
    // the run with false further down meets the same damage and mends it.
    EXPECT_FALSE(tm->index.RepairHeader(&verify, true));
    EXPECT_EQ(verify.lines, std::vector<std::string>{"Invalid key size of 22 for index ByName"});
    EXPECT_EQ(byName->KeySize, 22);
    LogCursor repair;
    EXPECT_FALSE(tm->index.RepairHeader(&repair, false));
    EXPECT_EQ(repair.lines, std::vector<std::string>{"Invalid key size of 22 for index ByName, error fixed"});
    EXPECT_EQ(byName->KeySize, 26);
    tm->index.CheckHeader();
}

TEST_F(IndexFileTest, RepairReportsEachFindingWithItsVerifyAndRepairLine) {
    using Damage = std::function<void(TVORKELIndexFile&)>;
    // Each case damages a sound header. The expected lines are kept apart for the two modes, while
    // result is what RepairHeader returns in both; it is true just for the row where the full-text
    // definition has a wrong size and flag.
    struct Case {
        const char* what;
        Damage damage;
        std::vector<std::string> verifyLines;
        std::vector<std::string> repairLines;
        bool result;
        bool checkFails = true;
    };
    // The duplicate row shows why the two lists can differ. Verifying sees both names clash, while
    // repairing mends ByName first, so "byname " is no duplicate any more when its turn comes.
    const std::vector<Case> cases = {
        {"free page pointer", [](TVORKELIndexFile& f) { f.SetNextFreePageNumber(3); },
         {"Invalid free index page pointer"}, {"Invalid free index page pointer, error fixed"}, false},
        {"named primary index", [](TVORKELIndexFile& f) { f.GetIndexDefinition(0)->IndexName = "Main"; },
         {"Invalid primary index definition"}, {"Invalid primary index definition, error fixed"}, false},
        {"blank name", [](TVORKELIndexFile& f) { f.GetIndexDefinition(2)->IndexName = "  "; },
         {"Invalid index name (blank) for index   "}, {"Invalid index name (blank) for index   , error fixed"}, false},
        {"first character", [](TVORKELIndexFile& f) { f.GetIndexDefinition(2)->IndexName = "9Day"; },
         {"Invalid index name for index 9Day"}, {"Invalid index name for index 9Day, error fixed"}, false},
        {"duplicate", [](TVORKELIndexFile& f) { f.GetIndexDefinition(2)->IndexName = "byname "; },
         {"Duplicate index name for index ByName", "Duplicate index name for index byname "},
         {"Duplicate index name for index ByName, error fixed"}, false},
        {"0 then 7",
         [](TVORKELIndexFile& f) {
             // The stray 0 stands before a real field, and the count of 1 and the size of 372 + 4
             // = 376 already suit field 7 alone. Once the 0 is out nothing else disagrees, so one
             // line is expected.
             TVORKELIndexDefinition* d = f.GetIndexDefinition(2);
             d->KeyFields = {};
             d->KeyFields[1] = 7;
             d->KeyFieldCount = 1;
             d->KeySize = 372 + 4;
         },
         {"Invalid field number 0 in index ByDay"},
         {"Invalid field number 0 in index ByDay, error fixed and field removed from index"}, false},
        {"unknown field",
         [](TVORKELIndexFile& f) { f.GetIndexDefinition(2)->KeyFields[1] = 40; },
         {"Invalid field number 40 in index ByDay", "Invalid key size of 18 for index ByDay",
          "Invalid key field count of 2 for index ByDay"},
         {"Invalid field number 40 in index ByDay, error fixed and field removed from index",
          "Invalid key size of 18 for index ByDay, error fixed", "Invalid key field count of 2 for index ByDay, error fixed"},
         false},
        {"key too large for the page",
         [](TVORKELIndexFile& f) {
             // The size reported is the sum of the fields, 514 + 514 + 372 = 1400, neither the
             // stored 18 nor 1404 with the record ID. No corrected number could make this key fit,
             // so the index goes.
             TVORKELIndexDefinition* d = f.GetIndexDefinition(2);
             d->KeyFields[0] = 5;
             d->KeyFields[1] = 6;
             d->KeyFields[2] = 7;
             d->KeyFieldCount = 3;
         },
         {"Invalid key size of 1400 for index ByDay"},
         {"Invalid key size of 1400 for index ByDay, error fixed and index removed"}, false},
        // A count other than the fields listed is refused at open as well.
        {"key field count", [](TVORKELIndexFile& f) { f.GetIndexDefinition(1)->KeyFieldCount = 4; },
         {"Invalid key field count of 4 for index ByName"}, {"Invalid key field count of 4 for index ByName, error fixed"},
         false, true},
        {"root pointers",
         [](TVORKELIndexFile& f) {
             // No page has been taken in this new table, so 0 is the one valid root: 5 lies past
             // the end and -1 below the range.
             f.SetRootPageNumber(1, 5);
             f.SetDataRootPageNumber(1, -1);
         },
         {"Invalid root page pointer for index ByName", "Invalid data root page pointer for index ByName"},
         {"Invalid root page pointer for index ByName, error fixed",
          "Invalid data root page pointer for index ByName, error fixed"},
         false},
        {"full-text definition alone",
         [](TVORKELIndexFile& f) {
             // Two settings are wrong at once, the size and the statistics flag, yet they come out
             // as a single line about the whole definition.
             f.GetIndexDefinition(31)->KeySize = 60;
             f.GetIndexDefinition(31)->NoKeyStatistics = false;
         },
         {"Invalid index definition for index Sys Text"}, {"Invalid index definition for index Sys Text, error fixed"},
         true},
        {"full-text field of another type",
         [](TVORKELIndexFile& f) {
             // NAME and NOTE are acceptable here, but the date between them is not. Dropping it
             // also makes the count of 3 wrong, hence two lines.
             TVORKELIndexDefinition* d = f.GetIndexDefinition(31);
             d->KeyFields[0] = 2;
             d->KeyFields[1] = 4;
             d->KeyFields[2] = 3;
             d->KeyFieldCount = 3;
         },
         {"Invalid field type DATE in index Sys Text", "Invalid key field count of 3 for index Sys Text"},
         {"Invalid field type DATE in index Sys Text, error fixed and field removed from index",
          "Invalid key field count of 3 for index Sys Text, error fixed"},
         false},
    };
    // ByDay is not unique, so its sound key size is 14 bytes of fields plus 4 for the record ID.
    // This is the 18 reported once field 40 has replaced AMOUNT.
    layout.secondary = {Secondary("ByName", {2}), Secondary("ByDay", {4, 8})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tm = CreateTable();
        tm->index.CheckHeader();
        c.damage(tm->index);
        EXPECT_EQ(ErrorCodeOf([&] { tm->index.CheckHeader(); }), c.checkFails ? 8961 : 0);
        LogCursor verify;
        EXPECT_EQ(tm->index.RepairHeader(&verify, true), c.result);
        EXPECT_EQ(verify.lines, c.verifyLines);
        LogCursor repair;
        EXPECT_EQ(tm->index.RepairHeader(&repair, false), c.result);
        EXPECT_EQ(repair.lines, c.repairLines);
        EXPECT_TRUE(tm->index.IndexesAreDirty());
        EXPECT_TRUE(tm->index.HeaderIsDirty());
    }
}

TEST_F(IndexFileTest, RepairMendsNamesAndRemovesUnusableIndexes) {
    layout.secondary = {Secondary("ByName", {2}), Secondary("ByDay", {4, 8}), Secondary("ByAmount", {8})};
    auto tm = CreateTable();
    TVORKELIndexFile& index = tm->index;
    index.GetIndexDefinition(1)->IndexName = "";
    index.GetIndexDefinition(2)->KeyFields = {};
    // Turns ByDay into a 1400-byte key, too large for the page. It is removed and ByAmount moves
    // from position 3 to 2, which leaves two secondary indexes.
    index.GetIndexDefinition(2)->KeyFields[0] = 5;
    index.GetIndexDefinition(2)->KeyFields[1] = 6;
    index.GetIndexDefinition(2)->KeyFields[2] = 7;
    // A primary definition with a name and without key fields cannot be kept, so the automatic one
    // with its 5-byte key takes its place.
    index.GetIndexDefinition(0)->KeyFields = {};
    index.GetIndexDefinition(0)->IndexName = "X";
    index.SetRootPageNumber(3, 0);
    LogCursor log;
    EXPECT_FALSE(index.RepairHeader(&log, false));
    EXPECT_EQ(index.IndexCount(), 2);
    EXPECT_EQ(index.GetIndexDefinition(1)->IndexName, "Repaired_Index1");
    EXPECT_EQ(index.GetIndexDefinition(2)->IndexName, "ByAmount");
    EXPECT_TRUE(index.AutoPrimaryIndex());
    EXPECT_EQ(index.GetIndexDefinition(0)->KeySize, 5);
    index.CheckHeader();
}

TEST_F(IndexFileTest, OpenRefusesDamagedHeaders) {
    // The temporary is destroyed at the end of this statement, so the table is let go of before
    // its file is read and overwritten.
    CreateTable();
    const std::string good = ReadBytes(dir / "KAKEIBO.idx");
    struct Case {
        const char* what;
        std::size_t offset;
        uint8_t value;
        uint16_t code;
    };
    // Version 5 has a code of its own, while version 7 gets the same one as a foreign signature.
    // 31 is one more than the secondary positions available.
    const std::vector<Case> cases = {
        {"version 5", 8, 5, 12035},
        {"version 7", 8, 7, 12036},
        {"foreign signature", 20, 0xAA, 12036},
        {"31 secondary indexes", IH::IndexCount, 31, 8961},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        bytes[c.offset] = static_cast<char>(c.value);
        WriteBytes(dir / "KAKEIBO.idx", bytes);
        TestTableManager tm(dir.Path().string(), "KAKEIBO");
        // The index file takes its page size from the data file's header, so the data file has to
        // be opened first.
        tm.data.OpenFile();
        EXPECT_EQ(ErrorCodeOf([&] { tm.index.OpenFile(); }), c.code);
    }
}

TEST_F(IndexFileTest, FlagBytesNoWriteProducesAreRefusedAndRepaired) {
    // Keys are built from the case and descending flags: a damaged flag would
    // make the index build keys it does not hold, so it must not pass.
    layout.secondary = {Secondary("ByName", {2})};
    CreateTable();
    const std::string good = ReadBytes(dir / "KAKEIBO.idx");
    // Definition n starts at 512 + n * 768, which puts position 1 at 1280 and the full-text index,
    // position 31, at 24320.
    const std::size_t byName = 512 + 768;
    const std::size_t text = 512 + 31 * 768;
    struct Case {
        const char* what;
        std::size_t offset;
        uint8_t value;
        std::string index;  // the index reported; empty when the definition is sound
    };
    // A flag byte may be 0 or 1, and a descending flag may be set just for an existing key field.
    // ByName has one field, so a 1 in slot 0 is sound, as the last row shows, while the same 1 in
    // slot 1 or in slot 127, the last of 128, is not.
    const std::vector<Case> cases = {
        {"case flag not a Boolean", byName + I::KeyCaseInsensitive, 0xA5, "ByName"},
        {"descending flag not a Boolean", byName + I::KeyDescendingFields, 0xA4, "ByName"},
        {"descending flag past the key fields", byName + I::KeyDescendingFields + 1, 1, "ByName"},
        {"last descending flag", byName + I::KeyDescendingFields + 127, 1, "ByName"},
        {"descending flag far past the key fields", byName + I::KeyDescendingFields + 64, 0x80, "ByName"},
        {"text index descending flag", text + I::KeyDescendingFields + 2, 1, "Sys Text"},
        {"statistics flag not a Boolean", byName + I::NoKeyStatistics, 2, "ByName"},
        {"whole-index flag not a Boolean", byName + I::KeyDescending, 0x11, "ByName"},
        {"text index flag", text + I::KeyCaseInsensitive, 0xA5, "Sys Text"},
        {"descending key field", byName + I::KeyDescendingFields, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        bytes[c.offset] = static_cast<char>(c.value);
        WriteBytes(dir / "KAKEIBO.idx", bytes);
        TestTableManager tm(dir.Path().string(), "KAKEIBO");
        // Opening succeeds with these damages; it is CheckHeader that has to refuse them.
        tm.Open();
        if (c.index.empty()) {
            EXPECT_EQ(ErrorCodeOf([&] { tm.index.CheckHeader(); }), 0);
            continue;
        }
        EXPECT_EQ(ErrorCodeOf([&] { tm.index.CheckHeader(); }), 8961);
        LogCursor verify;
        EXPECT_FALSE(tm.index.RepairHeader(&verify, true));
        EXPECT_EQ(verify.lines, std::vector<std::string>{"Invalid index flags for index " + c.index});
        LogCursor repair;
        EXPECT_FALSE(tm.index.RepairHeader(&repair, false)) << "the index is rebuilt";
        EXPECT_EQ(repair.lines, std::vector<std::string>{"Invalid index flags for index " + c.index + ", error fixed"});
        EXPECT_EQ(ErrorCodeOf([&] { tm.index.CheckHeader(); }), 0);
        EXPECT_FALSE(tm.index.GetIndexDefinition(1)->KeyDescendingFields[1]);
    }
}

TEST_F(IndexFileTest, DefinitionsAndTreesSurviveReopening) {
    layout.secondary = {Secondary("ByName", {2}), Index("ByDay", layout.fields, {4, 8}, true, vorkelcn::icFull)};
    {
        auto tm = CreateTable();
        tm->index.SetRootPageNumber(2, 0);
        // Works on a copy, because UpdateIndexDefinition decides what is taken over: the name is,
        // the size is not and stays 26.
        TVORKELIndexDefinition renamed = *tm->index.GetIndexDefinition(1);
        renamed.IndexName = "ByTitle";
        renamed.KeySize = 999;  // not taken over
        tm->index.UpdateIndexDefinition(1, &renamed);
        tm->Flush();
    }
    const std::string bytes = ReadBytes(dir / "KAKEIBO.idx");
    EXPECT_EQ(bytes[IH::IndexCount], 2);
    // A name is stored behind its length byte, 7 for ByTitle. The literal is in two parts because
    // B is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(bytes.substr(512 + 768 + I::IndexName, 8), "\x07" "ByTitle");
    EXPECT_EQ(bytes[512 + 2 * 768 + I::KeyCompressionType], 3);
    // Positions 3 to 30 are unused; these 28 definitions must be zero right up to the full-text
    // one.
    EXPECT_EQ(bytes.substr(512 + 3 * 768, 768 * 28), std::string(768 * 28, '\0'));

    TestTableManager tm(dir.Path().string(), "KAKEIBO");
    tm.Open();
    tm.index.CheckHeader();
    EXPECT_EQ(tm.index.IndexCount(), 2);
    EXPECT_EQ(tm.index.GetIndexDefinition(1)->IndexName, "ByTitle");
    EXPECT_EQ(tm.index.GetIndexDefinition(1)->KeySize, 26);
    EXPECT_EQ(tm.index.GetIndexDefinition(2)->KeyFields[1], 8);
    EXPECT_EQ(tm.index.GetIndexDefinition(31)->IndexName, "Sys Text");
}

// An index file closed and opened again on the files of a table with fewer
// indexes holds what a new index file reads there, position by position:
// nothing of the first table's definitions stays, not even a work flag set
// on a position no index uses.
TEST_F(IndexFileTest, ReopenedOnFewerIndexesKeepsNothingOfTheFormerOnes) {
    const std::vector<TVORKELIndexDefinition> all = {
        Secondary("ByName", {2}), Index("ByDay", layout.fields, {4, 8}, true, vorkelcn::icFull),
        Secondary("ByAmount", {8, 1}, true)};
    const struct {
        const char* what;
        std::size_t before;
        std::size_t after;
    } cases[] = {
        {"three indexes, then one", 3, 1},
        {"three indexes, then none", 3, 0},
        {"one index, then two", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir first;
        ScratchDir second;
        layout.secondary.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.after));
        // This table supplies the files that are copied over the other one's below. The temporary
        // ends with the statement, so its files are closed by then.
        TestTableManager(second.Path().string(), "KAKEIBO").Create(layout);

        layout.secondary.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.before));
        TestTableManager reused(first.Path().string(), "KAKEIBO");
        reused.Create(layout);
        // Position 20 has no index, so a reopening that resets just the positions in use would
        // leave this mark behind.
        reused.index.GetIndexDefinition(20)->IndexChanged = true;
        reused.index.GetIndexDefinition(1)->RemoveIndex = true;
        reused.Close();
        for (const char* extension : {".dat", ".idx", ".blb"}) {
            WriteBytes(first / ("KAKEIBO" + std::string(extension)),
                       ReadBytes(second / ("KAKEIBO" + std::string(extension))));
        }
        reused.Open();
        // A manager that held nothing before gives the expected state. Both read the same files,
        // so a difference can only come from memory kept across Close and Open.
        TestTableManager fresh(first.Path().string(), "KAKEIBO");
        fresh.Open();
        EXPECT_EQ(reused.index.IndexCount(), c.after);
        const std::vector<std::string> got = IndexDefinitionImages(reused);
        const std::vector<std::string> expected = IndexDefinitionImages(fresh);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(got[i] == expected[i]) << "the definition at position " << i << " differs";
        }
    }
}

TEST_F(IndexFileTest, ClearHeaderEmptiesEveryTree) {
    layout.secondary = {Secondary("ByName", {2})};
    auto tm = CreateTable();
    for (int32_t page = 1; page <= 3; ++page) {
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(tm->index.GetBuffer(nullptr, 1, page, false, 0, buffer));
        tm->index.PutBuffer(buffer);
    }
    tm->index.SetRootPageNumber(1, 2);
    tm->index.SetDataRootPageNumber(31, 3);
    tm->Flush();
    tm->index.ClearHeader();
    // The three pages are cut off and page 1 is the next free one again, but ByName stays defined:
    // clearing empties trees and drops no index.
    EXPECT_EQ(tm->index.GetSize(), 25088);
    EXPECT_EQ(tm->index.GetRootPageNumber(1), 0);
    EXPECT_EQ(tm->index.GetDataRootPageNumber(31), 0);
    EXPECT_EQ(tm->index.GetNextFreePageNumber(), 1);
    EXPECT_EQ(tm->index.IndexCount(), 1);
}

TEST_F(IndexFileTest, UnusablePageSizeIsRefusedBeforeItIsUsed) {
    auto tm = CreateTable();
    tm->Close();
    std::string data = ReadBytes(dir / "KAKEIBO.dat");
    // The index page size is stored in the data file. 12 is less than the 13 bytes a page header
    // alone takes.
    platform::WriteLE<int32_t>(data.data(), vorkelcn::DataHeaderOffset::IndexPageSize, 12);
    WriteBytes(dir / "KAKEIBO.dat", data);
    TestTableManager reopened(dir.Path().string(), "KAKEIBO");
    reopened.data.OpenFile();
    EXPECT_EQ(ErrorCodeOf([&] { reopened.index.OpenFile(); }), 8961);
    // After the failed open, checking and repairing must throw the same code instead of working
    // with the bad size; repair does so even in verify mode.
    EXPECT_EQ(ErrorCodeOf([&] { reopened.index.CheckHeader(); }), 8961);
    LogCursor log;
    EXPECT_EQ(ErrorCodeOf([&] { reopened.index.RepairHeader(&log, true); }), 8961);
}

}  // namespace
}  // namespace table_test
