// Expression text: parsed trees rendered back into text with the engine's
// spacing.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/expr/tree/expr_text.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/values/data_types.h"
#include "tests/engine/expr/expr_test_support.h"

namespace {

using namespace vorkellb;
using exprtest::FakeStatement;
using exprtest::ParseWith;

std::string Render(const TVORKELExprToken* Root) {
    std::string text = "left over";
    ExpressionToText(Root, text);
    return text;
}

struct TextCase {
    const char* Source;
    const char* Expected;
};

class ExpressionTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExpressionTextTest, RendersTheParsedTreeWithTheEnginesSpacing) {
    const TextCase& c = GetParam();
    TVORKELExprTree tree = ParseWith(c.Source, exprtest::kSelectOptions);
    EXPECT_EQ(Render(tree.get()), c.Expected) << c.Source;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpressionTextTest,
    ::testing::Values(
        // Operators stand between their operands with one blank each side; an
        // IN list separates its items with " , ".
        TextCase{"A > 5 AND B IN (1, 2)", "A > 5 AND B IN (1 , 2)"},
        TextCase{"A>5 AND B IN(1,2)", "A > 5 AND B IN (1 , 2)"},
        TextCase{"A NOT IN (1,2,3)", "A NOT IN (1 , 2 , 3)"},
        TextCase{"X BETWEEN 1 AND 9", "X BETWEEN 1 AND 9"},
        TextCase{"X NOT BETWEEN 'a' AND 'z'", "X NOT BETWEEN 'a' AND 'z'"},
        TextCase{"a - b - c", "a - b - c"},
        TextCase{"a = 1 OR b = 2 AND c = 3", "a = 1 OR b = 2 AND c = 3"},
        TextCase{"a <> b", "a <> b"},
        TextCase{"a >< b", "a >< b"},
        TextCase{"a || 'x'", "a | 'x'"},
        // The operators' literals are the text as written.
        TextCase{"a  <=  b", "a <= b"},
        TextCase{"a < = b", "a < = b"},
        TextCase{"a not  like 'x%'", "a not  like 'x%'"},
        // LIKE writes its escape character as its bare literal.
        TextCase{"Name LIKE 'a\\%%' ESCAPE '\\'", "Name LIKE 'a\\%%' '\\'"},
        // IS NULL: the NULL operand has no literal of its own.
        TextCase{"A IS NULL", "A IS NULL "},
        TextCase{"A IS NOT NULL", "A IS NOT NULL "},
        // Functions: arguments separated by bare commas, keywords dropped.
        TextCase{"EXTRACT(YEAR FROM D)", "EXTRACT(YEAR,D)"},
        TextCase{"EXTRACT(dayofweek FROM D)", "EXTRACT(DAYOFWEEK,D)"},
        TextCase{"EXTRACT(MSECOND FROM D)", "EXTRACT(MSECOND,D)"},
        TextCase{"CAST(X AS INTEGER)", "CAST(X,INTEGER)"},
        TextCase{"CAST(X AS MEMO)", "CAST(X,MEMO)"},
        TextCase{"TRIM(BOTH ' ' FROM N)", "TRIM(BOTH ' ',N)"},
        TextCase{"TRIM(LEADING '0' FROM N)", "TRIM(LEADING '0',N)"},
        TextCase{"TRIM(TRAILING 'x', N)", "TRIM(TRAILING 'x',N)"},
        TextCase{"RTRIM(N)", "RTRIM(TRAILING  ,N)"},
        TextCase{"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)"},
        TextCase{"upper(name) = 'X'", "upper(name) = 'X'"},
        TextCase{"CURRENT_DATE", "CURRENT_DATE()"},
        TextCase{"PI()", "PI()"},
        TextCase{"COUNT(*)", "COUNT(*)"},
        TextCase{"IF(a > 1 THEN 'x' ELSE 'y')", "IF(a > 1,'x','y')"},
        TextCase{"CASE WHEN a = 1 THEN 'x' END", "CASE(CASE(a = 1),CASE('x',NULL))"},
        // Columns and constants are their literals.
        TextCase{"t.Name = [my col]", "t.Name = [my col]"},
        TextCase{"'it''s' = #65", "'it''s' = #65"},
        TextCase{"TRUE", "TRUE"},
        // Signs over columns and constants are their literals; over a call or
        // a sub-expression the operand is written out after the sign.
        TextCase{"-5", "-5"},
        TextCase{"- Qty", "-Qty"},
        TextCase{"-ABS(X)", "-ABS(X)"},
        TextCase{"-(2 + 3)", "-(2 + 3)"},
        TextCase{"+(a * b) - 1", "+(a * b) - 1"},
        // A negated sub-expression keeps its parentheses.
        TextCase{"NOT (A = 1 OR B = 2)", "NOT (A = 1 OR B = 2)"},
        TextCase{"NOT (A = 1) AND B", "NOT (A = 1) AND B"},
        TextCase{"NOT Name LIKE 'x%'", "NOT (Name LIKE 'x%')"},
        TextCase{"NOT Active", "NOT Active"},
        TextCase{"NOT EXTRACT(YEAR FROM D)", "NOT EXTRACT(YEAR,D)"}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
        return exprtest::ParamNameFromText(info.index, info.param.Source);
    });

TEST(ExpressionTextTest, NullTreeRendersAsEmptyText) { EXPECT_EQ(Render(nullptr), ""); }

TEST(ExpressionTextTest, SubSelectRendersItsStatementText) {
    FakeStatement statement;
    TVORKELExprTree tree = statement.Parse("A IN (SELECT B FROM T)");
    EXPECT_EQ(Render(tree.get()), "A IN SELECT B FROM T");
    tree = statement.Parse("A NOT IN (SELECT B FROM T)");
    EXPECT_EQ(Render(tree.get()), "A NOT IN SELECT B FROM T");
}

// The type name of CAST comes from the type checker's size and decimals.
TEST(ExpressionTextTest, CastNamesTheCheckedTargetType) {
    const struct {
        const char* Source;
        const char* Expected;
    } cases[] = {
        {"CAST(X AS CHAR(10))", "CAST(X,CHAR(10))"},
        {"CAST(X AS VARCHAR(3))", "CAST(X,VARCHAR(3))"},
        {"CAST(X AS DECIMAL(10,2))", "CAST(X,DECIMAL(0,2))"},
        {"CAST(X AS BYTES(16))", "CAST(X,BYTES(16))"},
        {"CAST(X AS AUTOINC)", "CAST(X,AUTOINC)"},
        {"CAST(X AS MONEY)", "CAST(X,MONEY)"},
    };
    for (const auto& c : cases) {
        TVORKELExprTree tree = ParseWith(c.Source, exprtest::kSelectOptions);
        TVORKELExprVerifier verifier;
        verifier.ErrorCode = vorkelcn::VORKEL_SQLPARSE;
        verifier.ErrorContext = "SELECT SQL statement";
        verifier.OnVerifyField.Handler = [](TVORKELExprToken& column) {
            column.DataType = vorkelcn::dtString;
            column.ChangeDataSize(21);
            column.FieldNumber = 1;
            return true;
        };
        verifier.VerifyExpression(tree.get(), false, true, false);
        EXPECT_EQ(Render(tree.get()), c.Expected) << c.Source;
    }
}

// A long chain of AND, as generated filters have, renders in one pass: the
// longest the parser accepts (one level per AND, one for the comparison and
// one for its operands).
TEST(ExpressionTextTest, LongChainRendersInOrder) {
    std::string source = "F0 = 0";
    std::string expected = "F0 = 0";
    for (int i = 1; i < TVORKELExprParser::MaxTreeDepth - 1; ++i) {
        source += " AND F" + std::to_string(i) + " = " + std::to_string(i);
        expected += " AND F" + std::to_string(i) + " = " + std::to_string(i);
    }
    TVORKELExprTree tree = ParseWith(source, exprtest::kFilterOptions);
    EXPECT_EQ(Render(tree.get()), expected);
}

// Runs vorkel-probe with the arguments (no shell) and returns its standard
// output and exit status.
std::pair<std::string, int> RunProbe(const std::vector<std::string>& Arguments) {
    std::vector<std::string> argvText = {VORKEL_PROBE_PATH};
    argvText.insert(argvText.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed", -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string output;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof(chunk))) > 0) output.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    if (spawned != 0) return {"spawn failed", -1};
    int status = 0;
    waitpid(pid, &status, 0);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(ExpressionTextProbe, RenderPrintsTheParsedTreeAsText) {
    const struct {
        std::vector<std::string> Arguments;
        std::string Output;
        int Status;
    } cases[] = {
        {{"render", "A > 5 AND B IN (1, 2)"}, "A > 5 AND B IN (1 , 2)\n", 0},
        {{"render", "NOT (A = 1 OR -(B + 2) > 3)"}, "NOT (A = 1 OR -(B + 2) > 3)\n", 0},
        {{"render", "--schema", "X:VARCHAR(20)", "CAST(X AS CHAR(4))"}, "CAST(X,CHAR(4))\n", 0},
        {{"render", "--schema", "Amount:BCD(10,2),D:DATE", "SUM(Amount) > 5 AND EXTRACT(YEAR FROM D) = 2024"},
         "SUM(Amount) > 5 AND EXTRACT(YEAR,D) = 2024\n", 0},
        // The tree before rewriting: the constant sub-tree is still there.
        {{"render", "--schema", "Name:VARCHAR(20)", "UPPER(Name) = UPPER('smith')"},
         "UPPER(Name) = UPPER('smith')\n", 0},
        {{"render", "A ="}, "ERROR 11949 VORKEL Engine Error # 11949 SQL parsing error - Missing expression in "
                            "SELECT SQL statement at line 1, column 4\n", 1},
        {{"render", "--schema", "A:INTEGER", "A + 'x' = 1"},
         "ERROR 11949 VORKEL Engine Error # 11949 SQL parsing error - Expected NULL, SmallInt, Word, AutoInc, "
         "Integer, LargeInt, Currency, Float, BCD, Date, Time, or Timestamp expression but instead found 'x' in "
         "SELECT SQL statement at line 1, column 5\n", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunProbe(c.Arguments), std::make_pair(c.Output, c.Status)) << c.Arguments.back();
    }
}

}  // namespace
