// Helpers of the record-writing tests: a table T of an INTEGER "ID"
// (required, the primary key), an AUTOINC "Seq", an INTEGER "K" (0 to 1000,
// a unique index ByK), a CHAR(8) "Name" (a non-unique index ByName) and a
// FLOAT "Amount"; record buffers built from those values; the table's
// files read from outside; and vorkel-probe runs on the table.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/cursor/btree/btree_test_support.h"
#include "tests/engine/storage/os/os_test_support.h"
#include "tests/tools/probe_runner.h"

namespace writing_test {

using namespace vorkelen;
using btree_test::IndexOn;
using cursor_test::Field;
using table_test::ErrorCodeOf;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

// The member order is what the tests' braces rely on: {7, 70, "New", 0} is ID, K, Name, Amount.
// Seq is left out, being the AUTOINC field.
struct TValues {
    int32_t ID = 0;
    int32_t K = 0;
    std::string Name;
    double Amount = 0;
};

// The message of the engine error Action raises; empty when none.
inline std::string ErrorMessageOf(const std::function<void()>& Action) {
    // Only engine errors are caught; an exception of another type passes through to the test.
    try {
        Action();
    } catch (const EVORKELEngineError& E) {
        return E.what();
    }
    return {};
}

// Each test gets a newly created, empty T, and the static helpers work on whichever cursor is
// passed in, so a test can use several cursors on the table.
class WritingTest : public btree_test::BTreeTest {
protected:
    // Field numbers count from 1 in the order of fields_, so FieldK is 3 while its definition is
    // fields_[2].
    static constexpr uint16_t FieldID = 1;
    static constexpr uint16_t FieldSeq = 2;
    static constexpr uint16_t FieldK = 3;
    static constexpr uint16_t FieldName = 4;
    static constexpr uint16_t FieldAmount = 5;
    // Position 0 is the primary index; the secondary ones follow in the order SetUp lists them.
    static constexpr uint8_t ByK = 1;
    static constexpr uint8_t ByName = 2;

    void SetUp() override {
        BTreeTest::SetUp();
        fields_ = {Field("ID", vorkelcn::dtInteger), Field("Seq", vorkelcn::dtInteger, vorkelcn::stAutoInc),
                   Field("K", vorkelcn::dtInteger), Field("Name", vorkelcn::dtString, 0, 8),
                   Field("Amount", vorkelcn::dtFloat)};
        fields_[0].Required = true;
        // The limits are given as text. Test values of K have to stay within them, and differ from
        // each other because ByK is unique.
        fields_[2].Minimum = "0";
        fields_[2].Maximum = "1000";
        table_test::LayOut(fields_);
        std::vector<TVORKELFieldDefinition> fields = fields_;
        TVORKELIndexDefinition primary = IndexOn("", fields_, {1}, true);
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        std::vector<TVORKELIndexDefinition> secondary = {IndexOn("ByK", fields_, {3}, true),
                                                         IndexOn("ByName", fields_, {4}, false)};
        TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = 1024;
        params.BlobBlockSize = 512;
        // params keeps pointers into the local vectors, so these must neither grow nor go away
        // before CreateTable returns.
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        // Counts the secondary indexes alone, here 2; the primary and the text index have slots of
        // their own.
        params.IndexCount = static_cast<uint8_t>(secondary.size());
        for (std::size_t i = 0; i < secondary.size(); ++i) params.IndexDefinitions[i + 1] = &secondary[i];
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        // Creating the table also yields a table manager. It is closed here, and each test opens T
        // through its own cursors.
        S().Close(static_cast<TVORKELTableManager*>(S().Database().CreateTable("T", false, params)));
    }
    void TearDown() override {
        // The hooks belong to the engine manager, not to the test, and their lambdas refer to the
        // test's locals. They are cleared before the base class closes the tables, so none can run
        // on dead variables.
        GetEngineManager().Hooks().OnTrigger = nullptr;
        GetEngineManager().Hooks().OnError = nullptr;
        GetEngineManager().Hooks().OnRecordLockTrigger = nullptr;
        BTreeTest::TearDown();
    }

    static std::vector<uint8_t> Buffer(TVORKELCursor& Cursor, const TValues& Values) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        Put(Cursor, buffer, Values);
        return buffer;
    }
    // Sets four fields and leaves the rest of the buffer alone, Seq included, so it serves a new
    // record as well as one read for an edit.
    static void Put(TVORKELCursor& Cursor, std::vector<uint8_t>& Buffer, const TValues& Values) {
        Cursor.PutField(FieldID, Buffer.data(), &Values.ID, false, false);
        Cursor.PutField(FieldK, Buffer.data(), &Values.K, false, false);
        // Eight characters and a closing zero. A longer name is cut: "ABCDEFGHIJ" is stored as
        // "ABCDEFGH".
        std::array<char, 9> text{};
        std::memcpy(text.data(), Values.Name.data(), std::min<std::size_t>(Values.Name.size(), 8));
        Cursor.PutField(FieldName, Buffer.data(), text.data(), false, false);
        Cursor.PutField(FieldAmount, Buffer.data(), &Values.Amount, false, false);
    }
    static int32_t IntField(TVORKELCursor& Cursor, const uint8_t* Buffer, uint16_t Field) {
        int32_t value = 0;
        bool blank = false;
        Cursor.GetField(Field, Buffer, &value, blank);
        // Null is reported as -1, which K cannot hold because its minimum is 0.
        return blank ? -1 : value;
    }
    static std::string NameField(TVORKELCursor& Cursor, const uint8_t* Buffer) {
        std::array<char, 9> text{};
        bool blank = false;
        Cursor.GetField(FieldName, Buffer, text.data(), blank);
        return text.data();
    }
    // Appends as a dataset's insert posts; the record number.
    static int32_t Append(TVORKELCursor& Cursor, const TValues& Values) {
        std::vector<uint8_t> buffer = Buffer(Cursor, Values);
        Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
        // The append writes the new record's number into the caller's buffer, so it can be read
        // only after the call.
        return TVORKELCursor::GetRecordNo(buffer.data());
    }
    // Stands on the record with that ID (primary index order); its buffer.
    static std::vector<uint8_t> GoTo(TVORKELCursor& Cursor, int32_t ID) {
        // Leaves the primary index selected, whatever order the cursor had before. The scan stops
        // right after reading the match, so the cursor stands on it and an edit or delete can
        // follow.
        Cursor.SetIndexPos(0);
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(buffer.data()) == 0) {
            if (IntField(Cursor, buffer.data(), FieldID) == ID) return buffer;
        }
        // Marks the test as failed but does not stop it; the caller goes on with a buffer that is
        // not the wanted record.
        ADD_FAILURE() << "no record " << ID;
        return buffer;
    }
    // Edits the record with that ID as a dataset's edit posts it.
    static void Modify(TVORKELCursor& Cursor, int32_t ID, const TValues& Values) {
        std::vector<uint8_t> buffer = GoTo(Cursor, ID);
        // Starts the edit that ModifyRecord posts. A failed assertion leaves only this helper, not
        // the calling test.
        ASSERT_EQ(Cursor.GetCurrentRecord(buffer.data(), true), 0);
        Put(Cursor, buffer, Values);
        Cursor.ModifyRecord(buffer.data(), true, true, false);
    }
    static void Delete(TVORKELCursor& Cursor, int32_t ID) {
        std::vector<uint8_t> buffer = GoTo(Cursor, ID);
        Cursor.DeleteRecord(buffer.data(), true);
    }
    // The IDs in the order of an index.
    static std::vector<int32_t> IDs(TVORKELCursor& Cursor, uint8_t IndexPos) {
        // The cursor stays on this index afterwards, unlike in IndexRecords, which returns to the
        // primary one.
        Cursor.SetIndexPos(IndexPos);
        std::vector<int32_t> ids;
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(buffer.data()) == 0) ids.push_back(IntField(Cursor, buffer.data(), FieldID));
        return ids;
    }
    // The record numbers an index holds, in key order (walked page by page).
    static std::vector<int32_t> IndexRecords(TVORKELCursor& Cursor, uint8_t IndexPos) {
        Cursor.SelectIndexPosition(IndexPos);
        // Reads the leaf pages themselves rather than stepping the cursor, so it can be compared
        // with what the cursor finds.
        std::vector<int32_t> records = Walk(Cursor).LeafRecords;
        Cursor.SetIndexPos(0);
        return records;
    }

    // The extension includes its dot: ".dat" reads T.dat.
    std::string File(const std::string& Extension) const { return os_test::ReadBytes(Path("T" + Extension)); }
    std::vector<std::string> Probe(std::vector<std::string> Args) const {
        // Puts the directory and table name behind the command: {"try", "write"} becomes "try",
        // the directory, "T", "write". Args must therefore hold at least the command.
        Args.insert(Args.begin() + 1, Dir());
        Args.insert(Args.begin() + 2, "T");
        return Args;
    }
    std::string ProbeOutput(const std::vector<std::string>& Args) const {
        return probe_test::RunProbeOutput(Probe(Args)).first;
    }
    // Another process's write lock and record lock are had at once.
    bool WriteLockFree() const { return ProbeOutput({"try", "write", "--timeout-ms", "200"}) == "OK\n"; }
    bool RecordLockFree(int32_t Number) const {
        // Any other output counts as not free, so a probe that fails for another reason also gives
        // false.
        return ProbeOutput({"try", "record:" + std::to_string(Number), "--timeout-ms", "200"}) == "OK\n";
    }

    std::vector<TVORKELFieldDefinition> fields_;
};

}  // namespace writing_test
