// Helpers of the type checker's tests: a table of columns of every type,
// the ways the cursor and the SQL processor run the checker, and the outcome
// of a check written as one line ("TYPE SUBTYPE SIZE DECIMALS", or the
// error's message without its context, with its position).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/values/data_types.h"
#include "tests/engine/expr/expr_test_support.h"

namespace exprtest {

using namespace vorkelcn;

struct TestColumn {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
    int32_t DataSize;
    uint8_t Decimals;
};

// The table "customer": one column of every type and subtype.
inline const std::vector<TestColumn> kCustomer = {
    {"Name", dtString, stVarChar, 21, 0},   {"Code", dtString, stChar, 5, 0},
    {"Ident", dtString, stGuid, 39, 0},     {"Wide", dtString, stWideChar, 21, 0},
    {"Active", dtBoolean, 0, 2, 0},         {"Small", dtSmallInt, 0, 2, 0},
    {"Units", dtWord, 0, 2, 0},             {"Qty", dtInteger, 0, 4, 0},
    {"ID", dtInteger, stAutoInc, 4, 0},     {"Big", dtLargeInt, 0, 8, 0},
    {"Price", dtFloat, 0, 8, 0},            {"Cash", dtFloat, stMoney, 8, 0},
    {"Amount", dtBcd, 0, 34, 2},            {"OrderDate", dtDate, 0, 4, 0},
    {"OrderTime", dtTime, 0, 4, 0},         {"Stamp", dtTimestamp, 0, 8, 0},
    {"Notes", dtBlob, stMemo, 8, 0},        {"Photo", dtBlob, stGraphic, 8, 0},
    {"Data", dtBlob, stBlob, 8, 0},         {"Hash", dtBytes, 0, 16, 0},
    {"VarHash", dtVarBytes, 0, 16, 0},
};

// How a caller runs the checker.
struct CheckMode {
    TVORKELParseOptions Options;
    bool TransformBooleans;
    bool AllowUnknownTypes;
    bool SetupParameters;
    bool Sql;
};

// A cursor's filter.
inline constexpr CheckMode kFilter{kFilterOptions, true, false, true, false};
// A select-list item of an SQL SELECT.
inline constexpr CheckMode kSelectItem{kSelectOptions, false, true, false, true};
// A WHERE condition with parameters.
inline constexpr CheckMode kWhere{TVORKELParseOptions{pmAllowExtPredicates, pmAllowParameters}, true, false, true,
                                  true};

inline bool EqualsIgnoringAsciiCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (upper(A[i]) != upper(B[i])) return false;
    }
    return true;
}

// Binds columns by name (any letter case) as the cursor's callback does.
inline TVORKELVerifyFieldEvent BindColumns(const std::vector<TestColumn>& Columns,
                                           TVORKELBaseObject* Object = nullptr) {
    TVORKELVerifyFieldEvent event;
    event.Object = Object;
    event.Handler = [&Columns](TVORKELExprToken& Token) {
        for (std::size_t i = 0; i < Columns.size(); ++i) {
            const TestColumn& column = Columns[i];
            if (!EqualsIgnoringAsciiCase(column.Name, Token.FieldName)) continue;
            Token.FieldNumber = static_cast<uint16_t>(i + 1);
            Token.SourceAlias.clear();
            Token.DataType = column.DataType;
            Token.SubType = column.SubType;
            Token.ChangeDataSize(column.DataSize);
            Token.DataDecimals = column.Decimals;
            return true;
        }
        return false;
    };
    return event;
}

inline void SetErrorContext(TVORKELExprVerifier& Verifier, const CheckMode& Mode) {
    Verifier.ErrorCode = Mode.Sql ? vorkelcn::VORKEL_SQLPARSE : vorkelcn::VORKEL_INVALIDFILTER;
    Verifier.ErrorTableName = Mode.Sql ? "" : "customer";
    Verifier.ErrorContext = Mode.Sql ? "SELECT SQL statement" : "filter expression";
}

struct CheckedExpression {
    TVORKELExprTree Tree;
    std::optional<CaughtError> Error;
    std::string Context;
};

// Parses the text as the mode's caller does and checks it against the columns.
inline CheckedExpression CheckText(std::string_view Text, const CheckMode& Mode,
                                   const std::vector<TestColumn>& Columns = kCustomer) {
    CheckedExpression checked;
    checked.Tree = ParseWith(Text, Mode.Options);
    TVORKELExprVerifier verifier;
    SetErrorContext(verifier, Mode);
    checked.Context = verifier.ErrorContext;
    verifier.OnVerifyField = BindColumns(Columns);
    checked.Error = CatchEngineError([&] {
        verifier.VerifyExpression(checked.Tree.get(), Mode.TransformBooleans, Mode.AllowUnknownTypes,
                                  Mode.SetupParameters);
    });
    return checked;
}

inline std::string TypeOf(const TVORKELExprToken& Token) {
    return std::to_string(Token.DataType) + ' ' + std::to_string(Token.SubType) + ' ' +
           std::to_string(Token.DataSize()) + ' ' + std::to_string(Token.DataDecimals);
}

// "TYPE SUBTYPE SIZE DECIMALS" of the root, or "ERROR <message> @line:column"
// with the message's " in <context>" taken off (and "!context" when it is
// missing).
inline std::string Outcome(const CheckedExpression& Checked) {
    if (!Checked.Error) return TypeOf(*Checked.Tree);
    std::string message = Checked.Error->Message;
    const std::string suffix = " in " + Checked.Context;
    if (message.size() >= suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0) {
        message.resize(message.size() - suffix.size());
    } else {
        message += " !context";
    }
    return "ERROR " + message + " @" + std::to_string(Checked.Error->Line) + ":" +
           std::to_string(Checked.Error->Column);
}

inline std::string OutcomeOf(std::string_view Text, const CheckMode& Mode) { return Outcome(CheckText(Text, Mode)); }

struct OutcomeCase {
    const char* Text;
    std::string Expected;
};

inline void ExpectOutcomes(const CheckMode& Mode, std::initializer_list<OutcomeCase> Cases) {
    for (const OutcomeCase& c : Cases) EXPECT_EQ(OutcomeOf(c.Text, Mode), c.Expected) << c.Text;
}

// Parses a WHERE condition of a statement and returns its parameters'
// types after the check (or the error).
inline std::string ParameterTypes(std::string_view Text, bool SetupParameters = true, bool AllowUnknownTypes = false) {
    FakeStatement statement;
    TVORKELExprTree tree = statement.Parse(Text, kWhere.Options);
    TVORKELExprVerifier verifier;
    SetErrorContext(verifier, kWhere);
    verifier.OnVerifyField = BindColumns(kCustomer);
    auto error = CatchEngineError(
        [&] { verifier.VerifyExpression(tree.get(), true, AllowUnknownTypes, SetupParameters); });
    if (error) return "ERROR " + error->Message + " @" + std::to_string(error->Line) + ":" + std::to_string(error->Column);
    std::string types;
    for (const TVORKELExprToken* parameter : statement.ConstantParameters) {
        if (!types.empty()) types += '|';
        types += TypeOf(*parameter);
        EXPECT_TRUE(parameter->IsNull);
    }
    return types;
}

// Runs vorkel-probe with the arguments; its standard output and exit status.
inline std::pair<std::string, int> RunProbe(const std::string& Arguments) {
    const std::string command = std::string(VORKEL_PROBE_PATH) + " " + Arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"popen failed", -1};
    std::string output;
    char chunk[256];
    while (std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) output.append(chunk, n);
    const int status = pclose(pipe);
    return {output, WEXITSTATUS(status)};
}

}  // namespace exprtest
