// vorkel-probe expr: an expression taken through the engine's expression
// pipeline, either as a cursor's filter on a table or (--sql) as one
// select-list item of an SQL SELECT:
//
//   expr [--sql] [--schema FIELDS] [--row NAME=VALUE;...] [--table NAME] EXPR
//
// The stages run in the pipeline's order and each one reports its own
// failure: parsing (with the cursor's or the SELECT list's parse options),
// then binding and type checking against the --schema fields, then for a
// filter the rewriting into its execution tree as the cursor does it (no
// locale, case-sensitive, prefix compares for trailing asterisks; a select
// item is not rewritten), then evaluation against the --row values. A
// well-typed expression prints "TYPE SUBTYPE SIZE DECIMALS VALUE" (engine
// codes as numbers, the types the checker gave; the value as literal text,
// times in 24-hour form, or NULL). A failure prints "ERROR <code> <message>"
// and exits 1. Positions count from line 1, column 1 of EXPR.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/check/expr_type_rules.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"
#include "tests/tools/probe.h"
#include "tests/tools/expr/probe_expr_row.h"

namespace {

using namespace vorkellb;

struct ExprRequest {
    bool Sql = false;
    std::string Schema;
    std::string Row;
    std::string Table;
    std::optional<std::string> Text;
};

ExprRequest ReadRequest(const probe::Args& args) {
    ExprRequest request;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--sql") {
            request.Sql = true;
        } else if ((arg == "--schema" || arg == "--row" || arg == "--table") && i + 1 < args.size()) {
            std::string& value = arg == "--schema" ? request.Schema : arg == "--row" ? request.Row : request.Table;
            value = args[++i];
        } else {
            request.Text = arg;
        }
    }
    return request;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// The table's fields, from "Name:TYPE,Name:TYPE" with the SQL type names
// (BCD(p,s) being DECIMAL(p,s)), defined as table creation defines them.
std::vector<vorkelcn::TVORKELFieldDefinition> ReadSchema(const std::string& Text) {
    std::vector<std::string> items;
    int depth = 0;
    std::string item;
    for (char c : Text) {
        if (c == ',' && depth == 0) {
            items.push_back(item);
            item.clear();
            continue;
        }
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        item += c;
    }
    if (!item.empty()) items.push_back(item);

    std::vector<vorkelcn::TVORKELFieldDefinition> fields;
    for (const std::string& field : items) {
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos) throw std::invalid_argument("field without a type: " + field);
        std::string type = field.substr(colon + 1);
        if (SameName(type.substr(0, 3), "BCD")) type = "DECIMAL" + type.substr(3);
        TVORKELExprParser parser;
        parser.SetExpression(type, 1, 1);
        parser.NextToken();
        TVORKELExprTree typeToken(new TVORKELExprToken);
        try {
            if (!parser.ParseDataTypeExpression(typeToken.get(), {}, true)) {
                throw std::invalid_argument("unknown field type: " + type);
            }
        } catch (const vorkelen::EVORKELEngineError&) {
            throw std::invalid_argument("bad field type: " + type);
        }
        vorkelcn::TVORKELFieldDefinition definition;
        definition.FieldNum = static_cast<uint16_t>(fields.size() + 1);
        definition.FieldName = field.substr(0, colon);
        definition.DataType = typeToken->DataType;
        definition.SubType = typeToken->SubType;
        const TVORKELExprToken* length = typeToken->GetArgumentToken(1);
        const TVORKELExprToken* scale = typeToken->GetArgumentToken(2);
        const uint8_t t = definition.DataType;
        if (length != nullptr && (t == vorkelcn::dtString || t == vorkelcn::dtBytes || t == vorkelcn::dtVarBytes)) {
            definition.Length = static_cast<uint16_t>(DataTypeArgumentValue(*length));
        }
        if (scale != nullptr && t == vorkelcn::dtBcd) {
            definition.Decimals = static_cast<uint8_t>(DataTypeArgumentValue(*scale));
        }
        vorkelen::SetFieldDataSize(definition);
        vorkelen::SetFieldDataDecimals(definition);
        fields.push_back(definition);
    }
    return fields;
}

// The parse a cursor makes of a filter, or the SQL processor of a select item.
TVORKELExprTree ParseRequest(TVORKELExprParser& parser, const ExprRequest& request) {
    if (request.Sql) {
        parser.ErrorCode = vorkelcn::VORKEL_SQLPARSE;
        parser.ErrorContext = "SELECT SQL statement";
    } else {
        parser.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
        parser.ErrorTableName = request.Table;
        parser.ErrorContext = "filter expression";
    }
    parser.SetExpression(*request.Text, 1, 1);
    parser.NextToken();
    const TVORKELParseOptions options =
        request.Sql ? TVORKELParseOptions{pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates,
                                          pmAllowTableQualifier}
                    : TVORKELParseOptions{pmAllowExtPredicates};
    return request.Sql ? parser.ParseExpression1(options) : parser.ParseFilterExpression(options);
}

// Binding and type checking: for a filter as the cursor checks its filters
// (columns bound to the table's fields, booleans transformed, parameters
// typed, a boolean result required); for a select item as the SQL processor
// checks its columns (booleans left alone, unknown types allowed).
void CheckRequest(TVORKELExprVerifier& verifier, TVORKELExprToken* tree, const ExprRequest& request,
                  const std::vector<vorkelcn::TVORKELFieldDefinition>& fields) {
    verifier.OnVerifyField.Handler = [&](TVORKELExprToken& column) {
        if (request.Sql && !column.SourceAlias.empty() && !SameName(column.SourceAlias, request.Table)) return false;
        for (const vorkelcn::TVORKELFieldDefinition& field : fields) {
            if (!SameName(field.FieldName, column.FieldName)) continue;
            column.FieldNumber = field.FieldNum;
            if (!request.Sql) column.SourceAlias.clear();
            column.DataType = field.DataType;
            column.SubType = field.SubType;
            column.ChangeDataSize(field.DataSize);
            column.DataDecimals = field.DataDecimals;
            return true;
        }
        return false;
    };
    if (request.Sql) {
        verifier.ErrorCode = vorkelcn::VORKEL_SQLPARSE;
        verifier.ErrorContext = "SELECT SQL statement";
        verifier.VerifyExpression(tree, false, true, false);
        return;
    }
    verifier.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
    verifier.ErrorTableName = request.Table;
    verifier.ErrorContext = "filter expression";
    verifier.VerifyExpression(tree, true, false, true);
    if (tree->DataType != vorkelcn::dtBoolean) {
        vorkelen::GetEngineManager().RaiseError(
            vorkelcn::VORKEL_INVALIDFILTER,
            {.TableName = request.Table, .Message = "filter expression must be a boolean expression"});
    }
}

// "TYPE SUBTYPE SIZE DECIMALS" of the checked tree, the start of the result line.
std::string TypeFields(const TVORKELExprToken& root) {
    return std::to_string(root.DataType) + ' ' + std::to_string(root.SubType) + ' ' +
           std::to_string(root.DataSize()) + ' ' + std::to_string(root.DataDecimals);
}

int RunExpr(const probe::Args& args) {
    ExprRequest request = ReadRequest(args);
    if (!request.Text) return probe::Fail(2, "usage: expr [--sql] [--schema F] [--row R] [--table T] EXPR");
    const std::vector<vorkelcn::TVORKELFieldDefinition> fields = ReadSchema(request.Schema);
    const std::vector<probe::ExprRowValue> row = probe::ReadExprRow(fields, request.Row);
    try {
        TVORKELExprParser parser;
        TVORKELExprTree tree = ParseRequest(parser, request);
        TVORKELExprVerifier verifier;
        CheckRequest(verifier, tree.get(), request, fields);
        // The type fields are those the checker gave; the value follows them.
        const std::string typeFields = TypeFields(*tree);
        const TVORKELEvaluateFieldEvent loader = probe::ExprRowLoader(fields, row);
        // A filter runs as the execution tree the cursor builds when it adds
        // the filter: the table has no locale, and the filter is neither
        // case-insensitive nor without partial compares.
        TVORKELExprToken* root = tree.get();
        TVORKELExprTree executed;
        if (!request.Sql) {
            executed = RewriteExpressionTree(tree.get(), 0, false, false, loader);
            root = executed.get();
        }
        EvaluateExpression(root, nullptr, 0, loader);
        probe::PrintLine(typeFields + ' ' + probe::ExprValueText(*root));
        return 0;
    } catch (const vorkelen::EVORKELEngineError& error) {
        return probe::Fail(error.ErrorCode, error.what());
    }
}

const probe::ProbeCommand kExprCommand("expr", RunExpr);

}  // namespace
