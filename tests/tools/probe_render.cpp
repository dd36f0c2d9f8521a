// vorkel-probe render: an expression parsed as the SQL processor parses a
// select item and rendered back as expression text, before any rewriting:
//
//   render [--schema FIELDS] EXPR
//
// With --schema the tree is also bound to those fields and type-checked as
// the SQL processor checks a select item (booleans left alone, unknown types
// allowed), so that CAST names its checked target type. Prints the text on
// one line; a parse or type error prints "ERROR <code> <message>" and exits 1.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/expr/check/expr_type_rules.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/support/text/text_utils.h"
#include "tests/tools/probe.h"

namespace {

using namespace vorkellb;

// One field of "Name:TYPE,Name:TYPE" (BCD(p,s) standing for DECIMAL(p,s)),
// sized as table creation sizes it.
vorkelcn::TVORKELFieldDefinition ReadField(const std::string& Item, uint16_t FieldNum) {
    // The first colon splits name from type: "Price:BCD(10,2)" gives the name "Price" and the type
    // "BCD(10,2)".
    const std::size_t colon = Item.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("field without a type: " + Item);
    std::string type = Item.substr(colon + 1);
    // Just the prefix is swapped and the arguments are kept, so "BCD(10,2)" reaches the parser as
    // "DECIMAL(10,2)".
    if (CompareAnsiTextNoCase(type.substr(0, 3), "BCD") == 0) type = "DECIMAL" + type.substr(3);
    TVORKELExprParser parser;
    parser.SetExpression(type, 1, 1);
    // Reads the first token; the parse call below starts from the current token.
    parser.NextToken();
    TVORKELExprTree typeToken(new TVORKELExprToken);
    if (!parser.ParseDataTypeExpression(typeToken.get(), {}, true)) {
        throw std::invalid_argument("unknown field type: " + type);
    }
    vorkelcn::TVORKELFieldDefinition field;
    field.FieldNum = FieldNum;
    field.FieldName = Item.substr(0, colon);
    field.DataType = typeToken->DataType;
    field.SubType = typeToken->SubType;
    const uint8_t t = field.DataType;
    // Argument 1 is the length for string and byte types, so a string type written with (20) gets
    // Length 20. For a BCD field it is the precision, which is not stored here; the scale is
    // argument 2, so BCD(10,2) sets Decimals to 2.
    if (const TVORKELExprToken* length = typeToken->GetArgumentToken(1);
        length != nullptr && (t == vorkelcn::dtString || t == vorkelcn::dtBytes || t == vorkelcn::dtVarBytes)) {
        field.Length = static_cast<uint16_t>(DataTypeArgumentValue(*length));
    }
    if (const TVORKELExprToken* scale = typeToken->GetArgumentToken(2); scale != nullptr && t == vorkelcn::dtBcd) {
        field.Decimals = static_cast<uint8_t>(DataTypeArgumentValue(*scale));
    }
    // These come last because they work on the finished definition, with type, Length and Decimals
    // already filled in.
    vorkelen::SetFieldDataSize(field);
    vorkelen::SetFieldDataDecimals(field);
    return field;
}

std::vector<vorkelcn::TVORKELFieldDefinition> ReadFields(const std::string& Text) {
    std::vector<vorkelcn::TVORKELFieldDefinition> fields;
    std::string item;
    int depth = 0;
    auto flush = [&] {
        // Fields are numbered from 1 in the order they are kept. An empty item, as between two
        // commas, is skipped and uses up no number.
        if (!item.empty()) fields.push_back(ReadField(item, static_cast<uint16_t>(fields.size() + 1)));
        item.clear();
    };
    for (char c : Text) {
        // A comma splits only outside parentheses. "A:INTEGER,B:BCD(10,2)" therefore gives two
        // items, the comma inside BCD(10,2) staying part of the second.
        if (c == ',' && depth == 0) {
            flush();
            continue;
        }
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        item += c;
    }
    // The last item has no comma after it, so it is flushed here.
    flush();
    return fields;
}

// Walks the arguments itself instead of using probe::Positional, which would stop at a leading
// --schema and miss the expression after it. If several expressions are given, the last one
// counts.
int RunRender(const probe::Args& args) {
    std::optional<std::string> schema;
    std::optional<std::string> text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--schema" && i + 1 < args.size()) {
            schema = args[++i];
        } else {
            text = args[i];
        }
    }
    if (!text) return probe::Fail(2, "usage: render [--schema FIELDS] EXPR");
    // Runs outside the try block, so a malformed schema is reported by main's error handling and
    // not by the handler below.
    const std::vector<vorkelcn::TVORKELFieldDefinition> fields = schema ? ReadFields(*schema) : decltype(fields){};
    try {
        TVORKELExprParser parser;
        // Code and context are set before parsing so that a syntax error is reported as one in a
        // SELECT statement.
        parser.ErrorCode = vorkelcn::VORKEL_SQLPARSE;
        parser.ErrorContext = "SELECT SQL statement";
        parser.SetExpression(*text, 1, 1);
        parser.NextToken();
        TVORKELExprTree tree = parser.ParseExpression1(
            {pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier});
        if (schema) {
            TVORKELExprVerifier verifier;
            verifier.ErrorCode = vorkelcn::VORKEL_SQLPARSE;
            verifier.ErrorContext = "SELECT SQL statement";
            // Called to resolve a column of the expression. The first schema field with the same
            // name, ignoring case, lends the token its number, type, size and decimals; false
            // means no field matched. The lambda holds fields by reference, which is sound because
            // fields outlives the verifier.
            verifier.OnVerifyField.Handler = [&](TVORKELExprToken& column) {
                for (const vorkelcn::TVORKELFieldDefinition& field : fields) {
                    if (CompareAnsiTextNoCase(field.FieldName, column.FieldName) != 0) continue;
                    column.FieldNumber = field.FieldNum;
                    column.DataType = field.DataType;
                    column.SubType = field.SubType;
                    column.ChangeDataSize(field.DataSize);
                    column.DataDecimals = field.DataDecimals;
                    return true;
                }
                return false;
            };
            verifier.VerifyExpression(tree.get(), false, true, false);
        }
        // Rendering starts after parsing and checking have both succeeded, so a rejected
        // expression prints its ERROR line and no partial text.
        std::string rendered;
        ExpressionToText(tree.get(), rendered);
        probe::PrintLine(rendered);
        return 0;
    } catch (const vorkelen::EVORKELEngineError& error) {
        return probe::Fail(error.ErrorCode, error.what());
    }
}

const probe::ProbeCommand kRenderCommand("render", RunRender);

}  // namespace
