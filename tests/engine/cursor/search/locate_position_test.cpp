// A Locate through another index than the cursor's own searches that
// index and then finds the record again in its own one. Whatever comes next
// (a step either way, the record number, the bookmark, a range, another
// index, a filter), also after another cursor or process deleted or changed
// records in between, must show exactly what a cursor that reached the same
// record by walking its own index shows: the Locate of that one takes the
// filter route (a case-insensitive search, for which the case-sensitive
// name index does not qualify).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/cursor/navigation/navigation_test_support.h"

namespace navigation_test {
namespace {

class LocatePositionTest : public NavigationTest {
protected:
    static constexpr uint8_t Primary = 0;
    static constexpr uint8_t ByKDown = 3;
    static constexpr int32_t Records = 300;

    // Table Name: K (i mod 7: long runs of equal keys), Name ("N001" to
    // "N300"), indexes ByK, ByName (case-sensitive) and ByKDown (K
    // descending); pages of 1 KiB, so that each index has several levels.
    // The writer of the fixture writes to it from then on.
    void MakeTable(const std::string& Name) {
        vorkelcn::TVORKELIndexDefinition down = IndexOn("ByKDown", fields_, {1}, false);
        down.KeyDescending = true;
        down.KeyDescendingFields[0] = true;
        CreateTable(Name, fields_, {IndexOn("ByK", fields_, {1}, false), IndexOn("ByName", fields_, {2}, false), down},
                    {.PageSize = 1024});
        writer_ = &Open(Name);
        for (int32_t i = 1; i <= Records; ++i) Append(i % 7, NameOf(i));
    }

    static std::string NameOf(int32_t I) {
        char text[8] = {};
        std::snprintf(text, sizeof(text), "N%03d", I);
        return text;
    }

    static std::string Hex(const uint8_t* Bytes, std::size_t Count) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < Count; ++i) {
            text += digits[Bytes[i] >> 4];
            text += digits[Bytes[i] & 15];
        }
        return text;
    }

    static std::string RowText(TVORKELCursor& Cursor, const uint8_t* Buffer) {
        const TRow row = RowOf(Cursor, Buffer);
        return std::to_string(row.ID) + "/" + std::to_string(row.K) + "/" + row.Name;
    }

    // Locates Name; the row returned and the answer.
    static std::string LocateName(TVORKELCursor& Cursor, const std::string& Name, bool CaseInsensitive) {
        std::vector<uint8_t> searched = NewBuffer(Cursor);
        std::array<char, 9> text{};
        std::memcpy(text.data(), Name.data(), std::min<std::size_t>(Name.size(), 8));
        Cursor.PutField(2, searched.data(), text.data(), false, false);
        std::vector<uint8_t> found(Cursor.GetRecordSize());
        const int16_t fields[] = {2};
        const bool answer = Cursor.Locate(1, fields, searched.data(), CaseInsensitive, 0, found.data());
        return (answer ? "found " : "not found ") + (answer ? RowText(Cursor, found.data()) : std::string());
    }

    // One step and everything the cursor shows after it: the step's status
    // and row, BOF and EOF, the record number, the data-file record number,
    // the bookmark and the current record.
    static std::string Step(TVORKELCursor& Cursor, const std::string& Op) {
        std::vector<uint8_t> buffer(Cursor.GetRecordSize());
        std::string shown = Op + ":";
        if (Op == "next" || Op == "prior" || Op == "current") {
            const uint16_t code = Op == "next"    ? Cursor.GetNextRecord(buffer.data())
                                  : Op == "prior" ? Cursor.GetPriorRecord(buffer.data())
                                                  : Cursor.GetCurrentRecord(buffer.data(), false);
            shown += std::to_string(code) + " " + RowText(Cursor, buffer.data());
        } else if (Op == "recno") {
            shown += std::to_string(Cursor.GetRecordNumber());
        } else if (Op == "bookmark") {
            std::vector<uint8_t> bookmark(Cursor.GetBookmarkSize());
            Cursor.GetBookmark(bookmark.data());
            shown += Hex(bookmark.data(), bookmark.size());
        } else if (Op == "range") {
            // K from 2 to 4 in the cursor's own index.
            std::vector<uint8_t> low = NewBuffer(Cursor);
            std::vector<uint8_t> high = NewBuffer(Cursor);
            const int32_t two = 2;
            const int32_t four = 4;
            const bool down = Cursor.GetIndexPos() == ByKDown;
            Cursor.PutField(1, low.data(), down ? &four : &two, false, false);
            Cursor.PutField(1, high.data(), down ? &two : &four, false, false);
            Cursor.SetRange(false, low.data(), 1, high.data(), 1);
            shown += std::to_string(Cursor.GetRecordCount());
        } else if (Op == "byname") {
            Cursor.SetIndexName("ByName");
        } else if (Op == "filter") {
            const std::string text = "K <> 3";
            int32_t handle = 0;
            Cursor.AddFilter(&text, nullptr, false, {}, false, true, false, false, handle);
            Cursor.ActivateFilter(handle);
            shown += std::to_string(Cursor.GetRecordCount());
        } else {
            ADD_FAILURE() << "unknown step " << Op;
        }
        std::vector<uint8_t> bookmark(Cursor.GetBookmarkSize());
        Cursor.GetBookmark(bookmark.data());
        shown += " | bof " + std::to_string(Cursor.GetIsBOF()) + " eof " + std::to_string(Cursor.GetIsEOF()) +
                 " recno " + std::to_string(Cursor.GetRecordNumber()) + " number " +
                 std::to_string(Cursor.GetPhysicalRecordNumber()) + " bookmark " +
                 Hex(bookmark.data(), bookmark.size()) + " current " +
                 RowText(Cursor, Cursor.GetCurrentRecord()->Buffer());
        return shown;
    }

    // Runs Change in a forked child, which has its own copy of the engine
    // and of the writer's table manager: to this process it is another
    // process writing the table's files.
    void InAnotherProcess(const std::function<void(TVORKELCursor& Writer)>& Change) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                Change(*writer_);
            } catch (...) {
                status = 1;
            }
            _exit(status);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

// What happens between the Locate and the first step.
enum class TBetween {
    Nothing,
    DeleteFound,           // another cursor deletes the record found
    RenameFound,           // another cursor changes the record's searched field
    DeleteNext,            // another cursor deletes the record after it (own order)
    AppendEqual,           // another cursor appends a record with the same own key
    OtherProcessDeletes,   // another process deletes the record found (strict detection)
    LocateMissing,         // a second Locate, of a name that is not there
};

TEST_F(LocatePositionTest, StepsAfterALocateThroughAnotherIndexSeeWhatTheFilterRouteSees) {
    struct TCase {
        const char* What;
        uint8_t Own;
        const char* Filter;  // in effect during the Locate; empty: none
        int32_t Searched;    // the record searched (its name)
        TBetween Between;
        std::vector<std::string> Ops;
    };
    const std::vector<TCase> cases = {
        {"next, equal keys in the own index", ByK, "", 150, TBetween::Nothing, {"next", "next", "prior", "prior"}},
        {"prior, equal keys in the own index", ByK, "", 150, TBetween::Nothing, {"prior", "next", "next"}},
        {"record number first", ByK, "", 77, TBetween::Nothing, {"recno", "next"}},
        {"bookmark first", ByK, "", 77, TBetween::Nothing, {"bookmark", "prior"}},
        {"current record first", ByK, "", 3, TBetween::Nothing, {"current", "prior", "prior"}},
        {"descending own index", ByKDown, "", 201, TBetween::Nothing, {"next", "prior", "prior"}},
        {"descending own index, prior", ByKDown, "", 299, TBetween::Nothing, {"prior", "next"}},
        {"record-ID order", Primary, "", 1, TBetween::Nothing, {"prior", "next", "next"}},
        {"last record in the own index", ByK, "", 300, TBetween::Nothing, {"next", "next", "prior"}},
        {"range set next", ByK, "", 150, TBetween::Nothing, {"range", "next", "prior"}},
        {"range set next, descending", ByKDown, "", 151, TBetween::Nothing, {"range", "prior", "next"}},
        {"another index next", ByK, "", 150, TBetween::Nothing, {"byname", "next", "prior"}},
        {"filter set next", ByK, "", 150, TBetween::Nothing, {"filter", "next", "prior"}},
        {"filter in effect", ByK, "K <> 3", 148, TBetween::Nothing, {"next", "next", "prior", "recno"}},
        {"filter in effect, descending", ByKDown, "K <> 4", 148, TBetween::Nothing, {"prior", "prior"}},
        {"record found deleted", ByK, "", 150, TBetween::DeleteFound, {"next", "prior", "prior"}},
        {"record found deleted, prior first", ByK, "", 150, TBetween::DeleteFound, {"prior", "next"}},
        {"record found deleted, record number", ByKDown, "", 150, TBetween::DeleteFound, {"recno", "next"}},
        {"record found deleted, current record", ByKDown, "", 150, TBetween::DeleteFound, {"current", "recno", "next"}},
        {"record found changed", ByK, "", 150, TBetween::RenameFound, {"next", "prior"}},
        {"record after it deleted", ByK, "", 150, TBetween::DeleteNext, {"next", "prior", "prior"}},
        {"equal key appended", ByK, "", 297, TBetween::AppendEqual, {"next", "next", "prior"}},
        {"equal key appended, descending", ByKDown, "", 297, TBetween::AppendEqual, {"prior", "next", "next"}},
        {"deleted by another process", ByK, "", 150, TBetween::OtherProcessDeletes, {"next", "prior", "prior"}},
        {"Locate of a missing name after it", ByK, "", 150, TBetween::LocateMissing, {"next", "prior"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A table of its own for each case, without the writes of the others.
        const std::string table = "L" + std::to_string(&c - cases.data());
        MakeTable(table);
        TVORKELCursor& byIndex = Open(table);
        TVORKELCursor& byFilter = Open(table);
        TVORKELCursor& helper = Open(table);
        for (TVORKELCursor* cursor : {&byIndex, &byFilter, &helper}) {
            cursor->SelectIndexPosition(c.Own);
            cursor->SetToBegin();
            if (*c.Filter != '\0') {
                const std::string text = c.Filter;
                int32_t handle = 0;
                cursor->AddFilter(&text, nullptr, false, {}, false, true, false, false, handle);
                cursor->ActivateFilter(handle);
            }
        }
        const std::string name = NameOf(c.Searched);
        const std::string found = LocateName(byIndex, name, false);
        ASSERT_EQ(found, LocateName(byFilter, name, true));
        ASSERT_EQ(found.substr(0, 6), "found ");
        ASSERT_EQ(LocateName(helper, name, true), found);
        const int32_t number = helper.GetPhysicalRecordNumber();
        switch (c.Between) {
            case TBetween::Nothing: break;
            case TBetween::DeleteFound: Delete(number); break;
            case TBetween::RenameFound: Rename(number, "A000"); break;
            case TBetween::DeleteNext: {
                std::vector<uint8_t> buffer(helper.GetRecordSize());
                ASSERT_EQ(helper.GetNextRecord(buffer.data()), 0);
                Delete(helper.GetPhysicalRecordNumber());
                break;
            }
            case TBetween::AppendEqual: Append(c.Searched % 7, "A000"); break;
            case TBetween::OtherProcessDeletes:
                S().Session().SetStrictChangeDetection(true);
                InAnotherProcess([number](TVORKELCursor& Writer) { DeleteWith(Writer, number); });
                break;
            case TBetween::LocateMissing:
                EXPECT_EQ(LocateName(byIndex, "N999", false), "not found ");
                // The first Locate's position read, then the same search.
                EXPECT_EQ(byFilter.GetRecordNumber() > 0, true);
                EXPECT_EQ(LocateName(byFilter, "N999", false), "not found ");
                break;
        }
        std::vector<std::string> byIndexSteps;
        std::vector<std::string> byFilterSteps;
        for (const std::string& op : c.Ops) byIndexSteps.push_back(Step(byIndex, op));
        for (const std::string& op : c.Ops) byFilterSteps.push_back(Step(byFilter, op));
        EXPECT_EQ(byIndexSteps, byFilterSteps);
        S().Session().SetStrictChangeDetection(false);
        Free(helper);
        Free(byFilter);
        Free(byIndex);
        Free(*writer_);
    }
}

}  // namespace
}  // namespace navigation_test
