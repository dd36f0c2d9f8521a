// Helpers of the evaluator's tests: a record of the "customer" columns given
// as literal texts, a loader over it that counts its loads, the value of an
// evaluated token as literal text, the run of an expression text through
// parse, check and evaluation, and small stand-ins for the cursor and the
// sub-query a tree may call.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "tests/engine/expr/expr_verifier_test_support.h"

namespace exprtest {

// Column values by name (any letter case) as literal text; a column that is
// not named is NULL. BLOB and graphic values are the text's bytes without a
// terminator, memo values the text with one.
class TestRow {
public:
    TestRow() = default;
    TestRow(std::initializer_list<std::pair<const char*, std::string>> Values) {
        for (const auto& [name, text] : Values) Set(name, text);
    }
    void Set(std::string_view Name, std::string Text) { FValues[Upper(Name)] = std::move(Text); }
    const std::string* Find(std::string_view Name) const {
        const auto found = FValues.find(Upper(Name));
        return found == FValues.end() ? nullptr : &found->second;
    }

    // How often each column was loaded.
    mutable std::map<std::string, int> Loads;

    static std::string Upper(std::string_view Text) {
        std::string upper(Text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        return upper;
    }

private:
    std::map<std::string, std::string> FValues;
};

// Writes a literal text into a bound column token in its native form.
inline void LoadLiteral(TVORKELExprToken& Column, const std::string& Text) {
    using platform::WriteLE;
    uint8_t* value = Column.Value();
    switch (Column.DataType) {
        case dtString:
            std::memset(value, 0, static_cast<std::size_t>(Column.ValueBufferSize()));
            std::memcpy(value, Text.data(), std::min<std::size_t>(Text.size(), Column.DataSize() - 1u));
            break;
        case dtBlob: {
            const bool memo = Column.SubType == stMemo;
            const auto size = static_cast<int32_t>(Text.size() + (memo ? 1 : 0));
            Column.ChangeDataSize(size);
            if (Column.ValueBufferSize() < size) Column.ResizeValueBuffer(size);
            std::memcpy(Column.Value(), Text.data(), Text.size());
            if (memo) Column.Value()[Text.size()] = 0;
            break;
        }
        case dtDate: {
            int32_t day = 0;
            EXPECT_TRUE(TryEngineStrToDate(Text, day)) << Text;
            WriteLE<int32_t>(value, 0, day);
            break;
        }
        case dtTime: {
            int32_t msecs = 0;
            EXPECT_TRUE(TryEngineStrToTime(Text, msecs)) << Text;
            WriteLE<int32_t>(value, 0, msecs);
            break;
        }
        case dtTimestamp: {
            TVORKELDayTime dayTime;
            EXPECT_TRUE(TryEngineStrToDateTime(Text, dayTime)) << Text;
            WriteLE<double>(value, 0, DayTimeToTimestamp(dayTime.Date, dayTime.Time));
            break;
        }
        case dtBoolean: WriteLE<uint16_t>(value, 0, static_cast<uint16_t>(TextToInteger(Text))); break;
        case dtSmallInt: WriteLE<int16_t>(value, 0, static_cast<int16_t>(TextToInteger(Text))); break;
        case dtWord: WriteLE<uint16_t>(value, 0, static_cast<uint16_t>(TextToInteger(Text))); break;
        case dtInteger: WriteLE<int32_t>(value, 0, TextToInteger(Text)); break;
        case dtLargeInt: WriteLE<int64_t>(value, 0, TextToInt64(Text)); break;
        case dtFloat: WriteLE<double>(value, 0, EngineStrToFloat(Text)); break;
        case dtBcd: CurrencyToBcd(Column.DataDecimals, value, EngineStrToCurr(Text)); break;
        default:  // BYTES, VARBYTES: the text's bytes, zero-padded
            std::memset(value, 0, static_cast<std::size_t>(Column.DataSize()));
            std::memcpy(value, Text.data(), std::min<std::size_t>(Text.size(), Column.DataSize()));
            break;
    }
}

// The loader over a row: named columns take their values, others are NULL
// (zero-filled; a memo or BLOB gets DataSize 1). BOOLEAN values are written
// as the integer text gives them, so a row may hold a "true" other than 1.
inline TVORKELEvaluateFieldEvent RowLoader(const TestRow& Row) {
    return [&Row](const uint8_t*, TVORKELExprToken& Column) {
        ++Row.Loads[TestRow::Upper(Column.FieldName)];
        const std::string* text = Row.Find(Column.FieldName);
        if (text == nullptr) {
            Column.IsNull = true;
            if (Column.DataType == dtBlob) Column.ChangeDataSize(1);
            std::memset(Column.Value(), 0, static_cast<std::size_t>(Column.ValueBufferSize()));
            return;
        }
        LoadLiteral(Column, *text);
        Column.IsNull = false;
    };
}

// The value as literal text: NULL; strings and memos as their text; BLOB,
// graphic, BYTES and VARBYTES as their DataSize bytes; BCD with the token's
// decimals; times in 24-hour form (a TIME outside one day as its
// milliseconds); a BOOLEAN as True or False.
inline std::string ValueText(const TVORKELExprToken& Token) {
    using platform::ReadLE;
    if (Token.IsNull) return "NULL";
    const uint8_t* value = Token.Value();
    const auto* text = reinterpret_cast<const char*>(value);
    const auto size = static_cast<std::size_t>(std::clamp(Token.DataSize(), 0, Token.ValueBufferSize()));
    std::string out;
    switch (Token.DataType) {
        case dtString: return std::string(text, strnlen(text, static_cast<std::size_t>(Token.ValueBufferSize())));
        case dtBlob:
            if (Token.SubType == stMemo) return std::string(text, strnlen(text, size));
            return std::string(text, size);
        case dtDate: return TryDayNumberToEngineStr(ReadLE<int32_t>(value), out) ? out : "day " + IntegerToText(ReadLE<int32_t>(value));
        case dtTime: return TryTimeOfDayToEngineStr(true, ReadLE<int32_t>(value), out) ? out : IntegerToText(ReadLE<int32_t>(value)) + " ms";
        case dtTimestamp: {
            TVORKELDayTime dayTime;
            if (TryTimestampToDayTime(ReadLE<double>(value), dayTime) && TryDayTimeToEngineStr(true, dayTime, out)) return out;
            return EngineFloatToStr(ReadLE<double>(value)) + " ms";
        }
        case dtBoolean: return EngineBooleanToStr(ReadLE<uint16_t>(value) != 0);
        case dtSmallInt: return IntegerToText(ReadLE<int16_t>(value));
        case dtWord: return IntegerToText(ReadLE<uint16_t>(value));
        case dtInteger: return IntegerToText(ReadLE<int32_t>(value));
        case dtLargeInt: return Int64ToText(ReadLE<int64_t>(value));
        case dtFloat: {
            const double d = ReadLE<double>(value);
            if (std::isnan(d)) return "NaN";
            return EngineFloatToStr(d);
        }
        case dtBcd: return CurrencyToFixedText(BcdToCurrency(value), Token.DataDecimals, '.');
        default: return std::string(text, size);
    }
}

// An expression parsed and checked as the mode's caller does, evaluated
// against a row.
struct Evaluated {
    CheckedExpression Checked;
    std::optional<CaughtError> Error;  // of the check or of the evaluation

    const TVORKELExprToken& Root() const { return *Checked.Tree; }
    // The value, or "ERROR <code> <message>".
    std::string Text() const {
        if (Error) return "ERROR " + std::to_string(Error->Code) + " " + Error->Message;
        return ValueText(Root());
    }
    // "TYPE SUBTYPE SIZE DECIMALS VALUE", the size as evaluated.
    std::string Typed() const { return Error ? Text() : TypeOf(Root()) + " " + Text(); }
};

inline Evaluated EvaluateText(std::string_view Text, const TestRow& Row = {}, const CheckMode& Mode = kSelectItem,
                              uint32_t LocaleID = 0) {
    Evaluated evaluated{CheckText(Text, Mode), std::nullopt};
    evaluated.Error = evaluated.Checked.Error;
    if (!evaluated.Error) {
        evaluated.Error = CatchEngineError(
            [&] { EvaluateExpression(evaluated.Checked.Tree.get(), nullptr, LocaleID, RowLoader(Row)); });
    }
    return evaluated;
}

// The value of a select-list item, or "ERROR <code> <message>".
inline std::string ValueOf(std::string_view Text, const TestRow& Row = {}) { return EvaluateText(Text, Row).Text(); }

struct ValueCase {
    const char* Text;
    const char* Expected;
};

inline void ExpectValues(std::initializer_list<ValueCase> Cases, const TestRow& Row = {}) {
    for (const ValueCase& c : Cases) EXPECT_EQ(ValueOf(c.Text, Row), c.Expected) << c.Text;
}
inline void ExpectTypedValues(std::initializer_list<ValueCase> Cases, const TestRow& Row = {}) {
    for (const ValueCase& c : Cases) EXPECT_EQ(EvaluateText(c.Text, Row).Typed(), c.Expected) << c.Text;
}

// The 16-bit value word of a token, as AND, OR and NOT read it.
inline uint16_t RawWord(const TVORKELExprToken& Token) { return platform::ReadLE<uint16_t>(Token.Value()); }

// The first token of the tree (depth first, arguments included) with that operator.
inline TVORKELExprToken* FindOperator(TVORKELExprToken* Token, TVORKELExprOperator Operator) {
    if (Token == nullptr) return nullptr;
    if (Token->TokenOperator == Operator && Token->TokenType != etCONST && Token->TokenType != etFIELD) return Token;
    for (TVORKELExprToken* child : {Token->LeftExpToken, Token->RightExpToken}) {
        if (TVORKELExprToken* found = FindOperator(child, Operator)) return found;
    }
    for (TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        if (TVORKELExprToken* found = FindOperator(argument, Operator)) return found;
    }
    return nullptr;
}

// Sets a process locale whose decimal point is a comma for its lifetime:
// de_DE.UTF-8 when installed, else one built from the system's locale
// sources into a temporary folder (LOCPATH); Active() tells whether either
// worked. The previous locale is restored afterwards.
class ProcessLocaleGuard {
public:
    ProcessLocaleGuard() : FSaved(std::setlocale(LC_ALL, nullptr)) {
        if (TrySet()) return;
        char folder[] = "/tmp/vorkel-locale-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        FFolder = folder;
        const std::string command =
            "localedef -i de_DE -f UTF-8 " + FFolder + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        setenv("LOCPATH", FFolder.c_str(), 1);
        TrySet();
    }
    ~ProcessLocaleGuard() {
        std::setlocale(LC_ALL, FSaved.c_str());
        if (!FFolder.empty()) {
            unsetenv("LOCPATH");
            std::system(("rm -rf " + FFolder).c_str());
        }
    }
    ProcessLocaleGuard(const ProcessLocaleGuard&) = delete;
    ProcessLocaleGuard& operator=(const ProcessLocaleGuard&) = delete;

    bool Active() const { return FActive; }

private:
    bool TrySet() {
        FActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr &&
                  std::strcmp(std::localeconv()->decimal_point, ",") == 0;
        return FActive;
    }

    std::string FSaved;
    std::string FFolder;
    bool FActive = false;
};

// A cursor that answers the calls an expression makes and records them.
class FakeCursor : public TVORKELBaseObject, public vorkelen::TVORKELCursorServices {
public:
    int CompareKeys(const uint8_t*, const uint8_t*, uint16_t) override { return 0; }
    int32_t GetBlobReadAheadCount(int32_t BufferCount) override { return BufferCount; }
    int32_t GetDataReadAheadCount(int32_t BufferCount, int32_t) override { return BufferCount; }
    int32_t GetLastAutoIncID() override { return LastAutoIncID; }
    int32_t GetRecordCount() override { return RecordCount; }
    int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
    bool ReadLockTableCheckChanges() override { return false; }
    void Reset() override {}
    void SetFilterEventHandlers(const vorkelen::TVORKELFilterEvent&) override {}
    bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                    int32_t SearchWordBufferSize, const char* ValueWordBuffer, int32_t ValueWordBufferSize) override {
        Record(FieldNum, FieldName, SearchWordBuffer, SearchWordBufferSize, ValueWordBuffer, ValueWordBufferSize);
        return std::string(ValueWordBuffer, strnlen(ValueWordBuffer, ValueWordBufferSize))
                   .find(std::string(SearchWordBuffer, SearchWordBufferSize)) != std::string::npos;
    }
    int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                       int32_t SearchWordBufferSize, const char* ValueWordBuffer, int32_t ValueWordBufferSize) override {
        Record(FieldNum, FieldName, SearchWordBuffer, SearchWordBufferSize, ValueWordBuffer, ValueWordBufferSize);
        return Occurrences;
    }

    int32_t LastAutoIncID = 0;
    int32_t RecordCount = 0;
    int32_t Occurrences = 0;
    // The last text search: field number and name, search text, field text length.
    uint16_t SearchedFieldNum = 0;
    std::string SearchedFieldName;
    std::string SearchText;
    int32_t ValueLength = -1;

private:
    void Record(uint16_t FieldNum, const std::string& FieldName, const char* Search, int32_t SearchSize, const char*,
                int32_t ValueSize) {
        SearchedFieldNum = FieldNum;
        SearchedFieldName = FieldName;
        SearchText.assign(Search, static_cast<std::size_t>(SearchSize));
        ValueLength = ValueSize;
    }
};

// A sub-query whose result cursor holds a given number of matching rows.
class FakeSubQuery : public TVORKELBaseObject, public TVORKELQueryManagerServices {
public:
    FakeSubQuery() {
        FResultCursor = &Cursor;
        SubSelectType = TVORKELSubSelectType::stSubSelect;
    }
    std::unique_ptr<TVORKELSourceTableServices> CreateSourceTable() override { return nullptr; }
    void AddExtraTable(std::unique_ptr<TVORKELSourceTableServices>) override {}
    void AddSubQuery(std::unique_ptr<TVORKELQueryManagerServices>) override {}
    void ParseQuery(TVORKELQueryManagerServices*) override {}
    void BuildSubSelectFilter(TVORKELExprToken* NextToken) override {
        ++Builds;
        LastToken = NextToken;
    }

    FakeCursor Cursor;
    int Builds = 0;
    TVORKELExprToken* LastToken = nullptr;
};

}  // namespace exprtest
