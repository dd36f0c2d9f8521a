// TVORKELExprVerifier: the type checker of the expression language. It takes
// a tree fresh from the parser and makes it executable: it walks the tree
// bottom-up, links every node to its parent, binds columns through the
// caller's OnVerifyField callback, checks the operand types of every
// operator, predicate and function, computes each node's result type,
// subtype, size and decimals, types `?` parameters from their context, turns
// date and time literals met by date or time operands into native values
// and, on request, turns a bare boolean or integer operand of NOT, AND or OR
// (or a bare one at the root) into a comparison with TRUE.
//
// The cursor checks its filters with it (error code 10051, context "filter
// expression"); the SQL processor checks the expressions of its statements
// (11949, the statement kind followed by " SQL statement") and calls the
// check operations directly for the clauses it types itself. Every failure
// is an engine error raised through the engine manager under ErrorCode, with
// ErrorTableName, ErrorDBName, a line and a column, its message ending in
// " in " + ErrorContext.
//
// The rules of the operators and predicates are in expr_verifier.cpp, those
// of the functions, aggregates, CASE and CAST in expr_type_rules.cpp.
//
// Ownership: the tree stays the caller's; the checker changes it in place
// and the nodes it adds (the TRUE comparisons, the NULLIF work node) belong
// to the tree. A source table made for LASTAUTOINC or IDENT_CURRENT belongs
// to the query manager that owns the binding callback. Nothing is undone
// after a failure; the caller frees the tree.
// Locks: none; one thread per checker (it belongs to its cursor or statement).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/expr/tree/expr_token.h"
#include "engine/storage/support/lists/base_object.h"

namespace vorkellb {

// The column-binding callback, held with the object it belongs to (the cursor
// or the query manager that installed it). Given a column token's FieldName
// and SourceAlias, Handler sets its FieldNumber, DataType, SubType, DataSize
// and DataDecimals (a statement's handler also its DataSource) and returns
// true, or returns false when there is no such column. The checker asks
// Object's kind: a query manager gets the extra source tables of LASTAUTOINC
// and IDENT_CURRENT.
struct TVORKELVerifyFieldEvent {
    std::function<bool(TVORKELExprToken& FieldToken)> Handler;
    TVORKELBaseObject* Object = nullptr;

    explicit operator bool() const { return static_cast<bool>(Handler); }
};

// A set of data type or subtype codes below 64, the codes the engine uses.
constexpr uint64_t TypeCodeMask(std::initializer_list<uint8_t> Codes) {
    uint64_t mask = 0;
    for (uint8_t code : Codes) mask |= uint64_t{1} << code;
    return mask;
}
inline TVORKELDataTypeSet DataTypeSet(std::initializer_list<uint8_t> Codes) {
    return TVORKELDataTypeSet(TypeCodeMask(Codes));
}
inline TVORKELSubTypeSet SubTypeSet(std::initializer_list<uint8_t> Codes) {
    return TVORKELSubTypeSet(TypeCodeMask(Codes));
}

// "NULL, " followed by the names of the types and subtypes in the sets, in
// the engine's order, with "or" before the last of two or more, and
// " expression": {4, 5, 6, 12, 18} with {0, 29} reads "NULL, Boolean,
// SmallInt, Word, AutoInc, Integer, or LargeInt expression".
std::string DescribeDataTypes(const TVORKELDataTypeSet& DataTypes, const TVORKELSubTypeSet& SubTypes);
// The kinds of node in the set, "column name, or constant value".
std::string DescribeTokenTypes(TVORKELExprTokenTypeSet TokenTypes);

// The result type of a binary operator over operands of two data types: a
// comparison, AND and OR give BOOLEAN; arithmetic looks the pair up, then the
// swapped pair; a pair without a rule gives 0.
uint8_t BinaryResultType(TVORKELExprOperator Operator, uint8_t LeftType, uint8_t RightType);
// 0, except memo (22) for + with a BLOB operand and MONEY (21) for + - * /
// with a MONEY operand and a numeric partner.
uint8_t BinaryResultSubType(TVORKELExprOperator Operator, const TVORKELExprToken& Left,
                            const TVORKELExprToken& Right);

class TVORKELExprVerifier : public TVORKELBaseObject {
public:
    // Owner is the statement manager or cursor that uses the checker; not owned.
    explicit TVORKELExprVerifier(TVORKELBaseObject* Owner = nullptr) : FOwner(Owner) {}

    TVORKELBaseObject* Owner() const { return FOwner; }

    // Checks a whole tree in place. AllowUnknownTypes lets an operand whose
    // DataType is still 0 pass every type check; SetupParameters lets a `?`
    // take the type of the operand it meets; TransformBooleans turns bare
    // boolean and integer operands of NOT, AND and OR, and a bare one at the
    // root, into "= TRUE". A NULL literal (not a parameter) passes every type
    // check, so X IS NULL and X = NULL are accepted whatever X is; only a text
    // > or < NULL, which has no result, is refused. BETWEEN checks its bounds
    // as >= and <=, so values without an order (BOOLEAN, BYTES, VARBYTES) are
    // refused there.
    void VerifyExpression(TVORKELExprToken* Expression, bool TransformBooleans, bool AllowUnknownTypes,
                          bool SetupParameters);

    // Passes when the token's DataType and SubType are in the sets, when it is
    // the NULL literal, or when AllowUnknownTypes is set and its DataType is
    // 0; otherwise ExpectedTypesError with the sets. Nothing for null.
    void CheckTypes(TVORKELExprToken* ExpToken, const TVORKELDataTypeSet& ValidDataTypes,
                    const TVORKELSubTypeSet& ValidSubTypes, bool AllowUnknownTypes);
    // A VARCHAR, CHAR or GUID string, or a memo.
    void CheckStringTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes);
    // A BLOB, memo or graphic.
    void CheckBlobTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes);
    void CheckStringNumericDateTimeTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes);
    // A BOOLEAN or any integer type.
    void CheckBooleanTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes);
    void CheckNumericTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes);
    void CheckNumericDateTimeTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes);
    void CheckIntegerTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes);
    void CheckDateTimeTypes(TVORKELExprToken* ExpToken, bool AllowUnknownTypes);

    // The operand checks of NOT and the unary signs.
    void CheckUnaryTypes(TVORKELExprOperator Operator, TVORKELExprToken* LeftExpToken, bool AllowUnknownTypes);
    // The operand checks of a binary operator: the left operand against the
    // operator's set, then the right one against the set that the left
    // operand's type calls for. With SetupParameters CheckBinaryParamTypes
    // runs first. Ordering comparisons of BYTES and VARBYTES are rejected, and
    // so is > or < of a text and the NULL literal.
    void CheckBinaryTypes(TVORKELExprOperator Operator, TVORKELExprToken* LeftExpToken,
                          TVORKELExprToken* RightExpToken, bool AllowUnknownTypes, bool SetupParameters);
    // A parameter takes its partner's type (as a NULL of it); two parameters
    // fail with "Cannot infer parameter type".
    void CheckBinaryParamTypes(TVORKELExprToken* LeftExpToken, TVORKELExprToken* RightExpToken);
    // The right token must fit the left token's family of types.
    void CheckArgumentTypes(TVORKELExprToken* LeftExpToken, TVORKELExprToken* RightExpToken,
                            bool AllowUnknownTypes, bool SetupParameters);
    // A left parameter takes the right token's type; never fails.
    void CheckArgumentParamTypes(TVORKELExprToken* LeftExpToken, TVORKELExprToken* RightExpToken);
    // DestToken (a CAST node carrying its target type) must name a castable
    // type, and SourceToken must be castable to it.
    void CheckCastTypes(TVORKELExprToken* SourceToken, TVORKELExprToken* DestToken, bool AllowUnknownTypes);

    // The token must be a column, a constant, or either.
    void CheckFieldTokenType(TVORKELExprToken* ExpToken);
    void CheckConstantTokenType(TVORKELExprToken* ExpToken);
    void CheckFieldConstantTokenType(TVORKELExprToken* ExpToken);

    // When LeftToken is a DATE, TIME or TIMESTAMP and RightToken a string
    // literal, the literal becomes the native value of LeftToken's type (with
    // its DataType, DataSize and DataDecimals); text that does not read raises
    // ExpectedTypesError on the literal.
    void VerifyDateTimeLiteral(TVORKELExprToken* LeftToken, TVORKELExprToken* RightToken);
    // Sizes a data-type token (a CAST node, or a column definition of the SQL
    // processor) from its DataType, SubType, length or precision (argument 1)
    // and scale (argument 2), and checks the length and scale.
    void VerifyDataTypeToken(TVORKELExprToken* ExpToken);

    // Turns the node into "node = TRUE" when TransformBooleans is in force,
    // its type is BOOLEAN or an integer type, and it is the root or a direct
    // operand of NOT, AND or OR.
    void TransformBooleanToken(TVORKELExprToken* ExpToken);

    // "Expected <description> but instead found <literal> in <context>", at the token.
    [[noreturn]] void ExpectedTypesError(const TVORKELExprToken* ExpToken, const TVORKELDataTypeSet& ExpectedDataTypes,
                                         const TVORKELSubTypeSet& ExpectedSubTypes) const;
    [[noreturn]] void ExpectedExpressionError(const TVORKELExprToken* ExpToken,
                                              std::string_view ExpectedExpression) const;
    [[noreturn]] void ExpectedTokenTypesError(const TVORKELExprToken* ExpToken,
                                              TVORKELExprTokenTypeSet ExpectedTokenTypes) const;
    // "<message> in <context>" at the position given, or at the operand of
    // ExpToken written last in the text.
    [[noreturn]] void GeneralError(int32_t Line, int32_t Column, std::string_view ErrorMessage) const;
    [[noreturn]] void GeneralError(TVORKELExprToken* ExpToken, std::string_view ErrorMessage) const;

    uint16_t ErrorCode = 0;
    std::string ErrorDBName;
    std::string ErrorTableName;
    std::string ErrorContext;
    TVORKELVerifyFieldEvent OnVerifyField;

private:
    // The walk: links Token to Parent, verifies its operands and types it.
    void VerifyToken(TVORKELExprToken* Token, TVORKELExprToken* Parent);
    void VerifyBinaryToken(TVORKELExprToken* Token);
    void VerifyExtBinaryToken(TVORKELExprToken* Token);
    void VerifyFieldToken(TVORKELExprToken* Token);

    // Function nodes (expr_type_rules.cpp).
    void VerifyFunctionToken(TVORKELExprToken* Token);
    void VerifyAggregateToken(TVORKELExprToken* Token);
    void VerifyCustomFunctionToken(TVORKELExprToken* Token);
    void AttachAutoIncSourceTable(TVORKELExprToken* Token);
    void VerifyArgument(TVORKELExprToken* Token, std::size_t Index);
    void VerifyArguments(TVORKELExprToken* Token);
    // The type of IF, IFNULL, NULLIF, COALESCE and the CASE results: the
    // arguments from FirstIndex up to (not including) EndIndex.
    void ResolveArgumentsType(TVORKELExprToken* Token, std::string_view Name, std::size_t FirstIndex,
                              std::size_t EndIndex);

    [[noreturn]] void RaiseVerifyError(const std::string& Message, int32_t Line, int32_t Column) const;

    TVORKELBaseObject* FOwner;
    // The flags of the VerifyExpression in progress.
    bool FTransformBooleans = false;
    bool FAllowUnknownTypes = false;
    bool FSetupParameters = false;
};

}  // namespace vorkellb
