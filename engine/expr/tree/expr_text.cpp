/*
 * Renders an expression tree as readable text by walking it and appending to one output string. A
 * central dispatcher picks a routine by token type, and that routine calls the dispatcher again
 * for its operands, so the text grows from left to right. Operators and function names come from
 * the literals stored in the tokens, while the keywords inside TRIM and EXTRACT and the type name
 * in CAST are rebuilt from the operator and data type. Nodes are only read, and a missing operand
 * adds nothing.
 */
#include "engine/expr/tree/expr_text.h"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/support/text/text_utils.h"

namespace vorkellb {
namespace {

// Declared ahead because the routines below and this dispatcher call each other.
void AppendText(const TVORKELExprToken* Token, std::string& Out);

// An operator node: under NOT or a sign it needs its parentheses back, since
// the tree does not keep them.
bool IsSubExpression(const TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    switch (Token->TokenType) {
        case etUNARY:
        case etBINARY:
        case etCOMPARE:
        case etEXTBINARY:
            return true;
        default:
            return false;
    }
}

void AppendParenthesised(const TVORKELExprToken* Token, std::string& Out) {
    Out += '(';
    AppendText(Token, Out);
    Out += ')';
}

void AppendUnary(const TVORKELExprToken& Token, std::string& Out) {
    const TVORKELExprToken* operand = Token.LeftExpToken;
    if (Token.TokenOperator != eoMINUS && Token.TokenOperator != eoPLUS) {
        Out += Token.TokenLiteral;
        Out += ' ';
        if (IsSubExpression(operand)) {
            AppendParenthesised(operand, Out);
        } else {
            AppendText(operand, Out);
        }
        return;
    }
    // The parser made the sign's literal from the sign and the operand's
    // literal, which spells a column or a constant but not a call or a
    // sub-expression: those are written out after the sign.
    if (IsSubExpression(operand)) {
        Out += Token.TokenOperator == eoMINUS ? '-' : '+';
        AppendParenthesised(operand, Out);
    } else if (operand != nullptr && operand->TokenType == etFUNC) {
        Out += Token.TokenOperator == eoMINUS ? '-' : '+';
        AppendText(operand, Out);
    } else {
        // The literal already contains the operand: for a minus over the column QTY it is -QTY.
        // Rendering the operand as well would print the name twice.
        Out += Token.TokenLiteral;
    }
}

// Binary and compare nodes. A chain such as a AND b AND c hangs down the left
// side, as long as the expression; it is walked down in a loop rather than
// by recursion.
void AppendBinary(const TVORKELExprToken& Token, std::string& Out) {
    // Holds the chain from the top operator down to the lowest. For a AND b AND c it holds the
    // second AND, then the first, and the loop stops at a. Printing a and then going through the
    // list backwards, each operator followed by its right operand, restores the written order.
    std::vector<const TVORKELExprToken*> spine;
    const TVORKELExprToken* node = &Token;
    while (node != nullptr && (node->TokenType == etBINARY || node->TokenType == etCOMPARE)) {
        spine.push_back(node);
        node = node->LeftExpToken;
    }
    AppendText(node, Out);
    for (std::size_t i = spine.size(); i-- > 0;) {
        Out += ' ';
        Out += spine[i]->TokenLiteral;
        Out += ' ';
        AppendText(spine[i]->RightExpToken, Out);
    }
}

void AppendExtBinary(const TVORKELExprToken& Token, std::string& Out) {
    const std::vector<TVORKELExprToken*>& arguments = Token.ArgumentExpTokens;
    // Argument 0 is the operand before the operator and the rest stand after it, so the loop below
    // starts at 1. Typical results are A IN (1 , 2) and A BETWEEN 1 AND 5.
    AppendText(Token.GetArgumentToken(0), Out);
    Out += ' ';
    Out += Token.TokenLiteral;
    std::string_view separator;
    std::string_view closing;
    switch (Token.TokenOperator) {
        case eoLIKE:
        case eoNOTLIKE:
        case eoSUBIN:
        case eoNOTSUBIN:
            Out += ' ';
            separator = " ";
            break;
        case eoIN:
        case eoNOTIN:
            Out += " (";
            separator = " , ";
            closing = ")";
            break;
        case eoBETWEEN:
        case eoNOTBETWEEN:
            Out += ' ';
            separator = " AND ";
            break;
        default:
            // For the remaining operators the text ends with the literal, and arguments after the
            // first are not printed.
            return;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (i > 1) Out += separator;
        AppendText(arguments[i], Out);
    }
    Out += closing;
}

std::string_view TrimWord(TVORKELExprOperator Operator) {
    switch (Operator) {
        case eoTRIMLEADING: return "LEADING";
        case eoTRIMTRAILING: return "TRAILING";
        default: return "BOTH";
    }
}

std::string_view ExtractPartName(TVORKELExprOperator Operator) {
    switch (Operator) {
        case eoEXTRACTYEAR: return "YEAR";
        case eoEXTRACTMONTH: return "MONTH";
        case eoEXTRACTWEEK: return "WEEK";
        case eoEXTRACTDAY: return "DAY";
        case eoEXTRACTDAYOFWEEK: return "DAYOFWEEK";
        case eoEXTRACTDAYOFYEAR: return "DAYOFYEAR";
        case eoEXTRACTHOUR: return "HOUR";
        case eoEXTRACTMINUTE: return "MINUTE";
        case eoEXTRACTSECOND: return "SECOND";
        default: return "MSECOND";
    }
}

bool IsExtractOperator(TVORKELExprOperator Operator) {
    // Relies on the extract operators standing together in the enum, with the year first and the
    // millisecond last.
    return Operator >= eoEXTRACTYEAR && Operator <= eoEXTRACTMSECOND;
}

void AppendFunction(const TVORKELExprToken& Token, std::string& Out) {
    Out += Token.TokenLiteral;
    Out += '(';
    const TVORKELExprOperator op = Token.TokenOperator;
    if (op == eoTRIMLEADING || op == eoTRIMTRAILING || op == eoTRIMBOTH) {
        Out += TrimWord(op);
        Out += ' ';
        AppendText(Token.GetArgumentToken(0), Out);
        Out += ',';
        AppendText(Token.GetArgumentToken(1), Out);
    } else if (op == eoCAST) {
        AppendText(Token.GetArgumentToken(0), Out);
        Out += ',';
        // The target type is not an argument; it is the data type, subtype, size and decimals of
        // the CAST token itself.
        Out += GetSQLDataTypeName(Token.DataType, Token.SubType, Token.DataSize(), Token.DataDecimals);
    } else if (IsExtractOperator(op)) {
        Out += ExtractPartName(op);
        Out += ',';
        AppendText(Token.GetArgumentToken(0), Out);
    } else {
        for (std::size_t i = 0; i < Token.ArgumentExpTokens.size(); ++i) {
            if (i > 0) Out += ',';
            AppendText(Token.ArgumentExpTokens[i], Out);
        }
    }
    Out += ')';
}

void AppendText(const TVORKELExprToken* Token, std::string& Out) {
    if (Token == nullptr) return;
    switch (Token->TokenType) {
        case etUNARY:
            AppendUnary(*Token, Out);
            break;
        case etBINARY:
        case etCOMPARE:
            AppendBinary(*Token, Out);
            break;
        case etEXTBINARY:
            AppendExtBinary(*Token, Out);
            break;
        case etFUNC:
            AppendFunction(*Token, Out);
            break;
        default:  // columns, constants, and the kinds the parser never makes
            Out += Token->TokenLiteral;
            break;
    }
}

}  // namespace

void ExpressionToText(const TVORKELExprToken* Root, std::string& Text) {
    std::string out;
    AppendText(Root, out);
    // The caller's string is replaced only once the rendering is complete, so an exception on the
    // way leaves its old text in place.
    Text = std::move(out);
}

}  // namespace vorkellb
