// Fuzz target: the expression parser, with what follows a parse. The first
// byte chooses a cursor filter (even) or an SQL select item (odd); the rest
// is the expression text. It is parsed, bound and type checked against a
// small table (ID INTEGER, NAME VARCHAR(20), AMOUNT FLOAT, DAY DATE, NOTE
// MEMO), rewritten into the execution tree for a filter, and evaluated on
// one row. The only failures allowed are engine errors and the conversion
// errors of literal texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"
#include "platform/core/exceptions.h"

namespace {

using namespace vorkellb;

// One column together with its value in the single test row. Its place in Fields() fixes its field
// number, so reordering the entries renumbers the columns.
struct TField {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
    uint16_t Length;
    std::string Value;  // native bytes; empty for NULL
};

// Copies Size raw bytes by length, so zero bytes inside a number are kept.
std::string Native(const void* Value, std::size_t Size) { return std::string(static_cast<const char*>(Value), Size); }

// Built on the first call and unchanged afterwards, so pointers and references to its entries stay
// valid between inputs.
const std::vector<TField>& Fields() {
    static const std::vector<TField> fields = [] {
        const int32_t id = 7;
        const double amount = 2.5;
        return std::vector<TField>{
            {"ID", vorkelcn::dtInteger, vorkelcn::stNone, 0, Native(&id, sizeof id)},
            {"NAME", vorkelcn::dtString, vorkelcn::stNone, 20, std::string("Kagi\0", 5)},
            {"AMOUNT", vorkelcn::dtFloat, vorkelcn::stNone, 0, Native(&amount, sizeof amount)},
            {"DAY", vorkelcn::dtDate, vorkelcn::stNone, 0, {}},
            {"NOTE", vorkelcn::dtBlob, vorkelcn::stMemo, 0, "a memo of the day"},
        };
    }();
    return fields;
}

// Only A is folded to upper case, so B must already be upper case: "name" matches "NAME", but
// nothing matches a lower-case B. The length test comes first and keeps B[i] within its text.
bool SameName(const std::string& A, const char* B) {
    if (A.size() != std::strlen(B)) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        const char c = A[i] >= 'a' && A[i] <= 'z' ? static_cast<char>(A[i] - 32) : A[i];
        if (c != B[i]) return false;
    }
    return true;
}

// Installs the handler that resolves a column name during verification. It returns false for an
// unknown name, and otherwise fills in the token's number, type and size. Sql is captured by value
// because the handler runs after this function has returned.
void BindColumns(TVORKELExprVerifier& Verifier, bool Sql) {
    Verifier.OnVerifyField.Handler = [Sql](TVORKELExprToken& Column) {
        if (Sql && !Column.SourceAlias.empty() && !SameName(Column.SourceAlias, "T")) return false;
        for (std::size_t i = 0; i < Fields().size(); ++i) {
            const TField& field = Fields()[i];
            if (!SameName(Column.FieldName, field.Name)) continue;
            vorkelcn::TVORKELFieldDefinition definition;
            definition.DataType = field.DataType;
            definition.SubType = field.SubType;
            definition.Length = field.Length;
            // Derives DataSize from the type, subtype and length, so it has to follow those three
            // assignments and precede ChangeDataSize.
            vorkelen::SetFieldDataSize(definition);
            // Field numbers start at 1: NAME, at index 1, gets 2, and LoadColumn subtracts the one
            // again.
            Column.FieldNumber = static_cast<uint16_t>(i + 1);
            if (!Sql) Column.SourceAlias.clear();
            Column.DataType = field.DataType;
            Column.SubType = field.SubType;
            Column.ChangeDataSize(definition.DataSize);
            Column.DataDecimals = 0;
            return true;
        }
        return false;
    };
}

// Supplies a column's value from Fields() and ignores the row pointer, which is why the
// evaluations below can pass nullptr as the row.
void LoadColumn(const uint8_t*, TVORKELExprToken& Column) {
    const std::size_t index = Column.FieldNumber;
    // A number of 0 or above 5 gives no field, and the column is then loaded as NULL.
    const TField* field = index >= 1 && index <= Fields().size() ? &Fields()[index - 1] : nullptr;
    const bool blob = field != nullptr && field->DataType == vorkelcn::dtBlob;
    if (field == nullptr || field->Value.empty()) {
        Column.IsNull = true;
        if (blob) Column.ChangeDataSize(1);
        std::memset(Column.Value(), 0, static_cast<std::size_t>(Column.ValueBufferSize()));
        return;
    }
    const auto size = static_cast<int32_t>(field->Value.size());
    if (blob) Column.ChangeDataSize(size);
    // The buffer must hold the whole value before the copy below; it is only ever grown here.
    if (Column.ValueBufferSize() < size) Column.ResizeValueBuffer(size);
    // Clears the whole buffer, so that a short value such as the 5 bytes of NAME leaves no earlier
    // content behind it.
    std::memset(Column.Value(), 0, static_cast<std::size_t>(Column.ValueBufferSize()));
    std::memcpy(Column.Value(), field->Value.data(), field->Value.size());
    Column.IsNull = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // Without a first byte there is no mode to read, and Size - 1 would wrap round.
    if (Size == 0) return 0;
    if (!vorkelen::GetEngineManager().Initialized()) vorkelen::GetEngineManager().Initialize("vorkel.lck");
    const bool sql = (Data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);
    try {
        TVORKELExprParser parser;
        parser.ErrorCode = sql ? vorkelcn::VORKEL_SQLPARSE : vorkelcn::VORKEL_INVALIDFILTER;
        parser.ErrorContext = sql ? "SELECT SQL statement" : "filter expression";
        parser.SetExpression(text, 1, 1);
        parser.NextToken();
        TVORKELExprTree tree =
            sql ? parser.ParseExpression1({pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates,
                                           pmAllowTableQualifier})
                : parser.ParseFilterExpression({pmAllowExtPredicates});
        TVORKELExprVerifier verifier;
        verifier.ErrorCode = parser.ErrorCode;
        verifier.ErrorContext = parser.ErrorContext;
        BindColumns(verifier, sql);
        if (sql) {
            verifier.VerifyExpression(tree.get(), false, true, false);
            EvaluateExpression(tree.get(), nullptr, 0, LoadColumn);
        } else {
            verifier.VerifyExpression(tree.get(), true, false, true);
            // A filter that yields something other than a Boolean ends here without an error. The
            // type is read only after verification, which binds the columns.
            if (tree->DataType != vorkelcn::dtBoolean) return 0;
            // Bits 1 and 2 of the first byte switch two rewrite options independently: 0 sets
            // neither, 2 the first, 4 the second and 6 both. All four values are even, so they
            // remain filters.
            TVORKELExprTree executed = RewriteExpressionTree(tree.get(), 0, Data[0] & 2, Data[0] & 4, LoadColumn);
            EvaluateExpression(executed.get(), nullptr, 0, LoadColumn);
        }
    } catch (const vorkelen::EVORKELEngineError&) {
    } catch (const platform::EConvertError&) {
    }
    return 0;
}
