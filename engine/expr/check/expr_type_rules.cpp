// The type rules of function nodes: built-in functions, aggregates, IF,
// IFNULL, NULLIF, COALESCE, CASE, CAST and custom functions, with the
// argument-compatibility and CAST checks and the sizing of data-type tokens.
#include "engine/expr/check/expr_type_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/eval/expr_eval_values.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

// The masks give each type code one bit, so sets combine with a plain OR: CheckArgumentTypes adds
// BOOLEAN to this set for an integer left side and uses it bare for FLOAT and BCD.
constexpr uint64_t kNumericTypes = TypeCodeMask({dtSmallInt, dtInteger, dtFloat, dtBcd, dtWord, dtLargeInt});
constexpr uint64_t kArgumentTypes = TypeCodeMask({dtString, dtDate, dtBlob, dtBoolean, dtSmallInt, dtInteger,
                                                  dtFloat, dtBcd, dtBytes, dtTime, dtTimestamp, dtWord, dtVarBytes,
                                                  dtLargeInt});
constexpr uint64_t kArgumentSubTypes = TypeCodeMask({stNone, stMoney, stMemo, stGraphic, stAutoInc, stChar, stGuid});
constexpr uint64_t kStringSubTypes = TypeCodeMask({stVarChar, stChar, stGuid});

// The 512 is written out in the text, while VerifyDataTypeToken tests against MaxFieldLength; a
// change of that constant needs a change here too. The message serves both string and byte
// lengths.
constexpr char kLengthMessage[] = "Length argument must be greater than 0 and less than or equal to 512";
constexpr char kScaleMessage[] = "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";

// A call without DataDecimals sets the decimals to 0, so a node that takes its type anew never
// keeps decimals from an earlier type.
void SetNodeType(TVORKELExprToken& Node, uint8_t DataType, uint8_t SubType, int32_t DataSize,
                 uint8_t DataDecimals = 0) {
    Node.DataType = DataType;
    Node.SubType = SubType;
    Node.ChangeDataSize(DataSize);
    Node.DataDecimals = DataDecimals;
}

// Unlike SetResultFromArgument this carries the decimals along, which ABS, ROUND and the
// alternatives of IF or CASE need to keep the places of a BCD value.
void CopyType(TVORKELExprToken& Node, const TVORKELExprToken& Source) {
    SetNodeType(Node, Source.DataType, Source.SubType, Source.DataSize(), Source.DataDecimals);
}

// The text of a string constant, up to its terminating zero.
std::string ConstantText(const TVORKELExprToken& Token) {
    if (Token.Value() == nullptr) return {};
    const char* text = reinterpret_cast<const char*>(Token.Value());
    // The search for the zero stops at the end of the value buffer, so a text that fills its
    // buffer without a terminator is not read past it.
    return std::string(text, ::strnlen(text, static_cast<std::size_t>(Token.ValueBufferSize())));
}

}  // namespace

// Does nothing for a null token or one that is not a parameter, so callers pass argument slots
// untested. It has to run before the type check of the same argument, because it overwrites the
// type that the check looks at.
void SetParameterType(TVORKELExprToken* Token, const TVORKELParameterType& Type) {
    if (Token == nullptr || !Token->IsParameter) return;
    SetNodeType(*Token, Type.DataType, Type.SubType, Type.DataSize, Type.DataDecimals);
}

// Any BLOB argument gives a memo result, whatever its own subtype. Other types pass on type,
// subtype and size, and the decimals become 0.
void SetResultFromArgument(TVORKELExprToken& Node, const TVORKELExprToken& Argument) {
    if (Argument.DataType == dtBlob) {
        SetNodeType(Node, dtBlob, stMemo, Argument.DataSize());
    } else {
        SetNodeType(Node, Argument.DataType, Argument.SubType, Argument.DataSize());
    }
}

// Both sizes count a terminating zero and the joined text needs only one: sizes 11 and 6 (10 and 5
// characters) give 16. The sum is taken in 64 bits so that it cannot overflow; outside 1 to
// MaxBuiltTextSize the node keeps the size it had.
void SetConcatenationSize(TVORKELExprToken& Node, const TVORKELExprToken& Left, const TVORKELExprToken& Right) {
    const int64_t size = int64_t{Left.DataSize()} + Right.DataSize() - 1;
    if (size >= 1 && size <= MaxBuiltTextSize) Node.ChangeDataSize(static_cast<int32_t>(size));
}

// Node must already have the type and size of the text searched, since its own size is read as the
// source length. The bound assumes that every character is replaced: 10 characters and a
// replacement of 3 give 30, so size 31 when the limit allows it.
void SetReplacementSize(TVORKELExprToken& Node, const TVORKELExprToken& Replacement) {
    if (Node.DataType != dtString) return;
    const int64_t sourceLength = int64_t{Node.DataSize()} - 1;
    if (sourceLength < 1) return;
    // The limit is never below the source length, because a text in which nothing is replaced
    // comes back whole.
    const int64_t limit = std::max(MaxReplacedTextLength, sourceLength);
    int64_t longest = limit;
    if (Replacement.DataType == dtString) {
        // An empty replacement still counts as one character, as the characters that do not match
        // stay in the result. A replacement that is not a string, such as a memo, has no usable
        // length here and leaves the limit as the size.
        const int64_t replacementLength = std::max<int64_t>(int64_t{Replacement.DataSize()} - 1, 1);
        longest = std::min(limit, sourceLength * replacementLength);
    }
    Node.ChangeDataSize(static_cast<int32_t>(longest + 1));
}

// Gives the source types that a CAST to TargetType accepts. False means there is no rule for the
// target (strings, BLOBs and byte types among them); both sets are then left as they were and must
// not be used.
bool CastSourceTypes(uint8_t TargetType, TVORKELDataTypeSet& DataTypes, TVORKELSubTypeSet& SubTypes) {
    switch (TargetType) {
        case dtDate:
            DataTypes = DataTypeSet({dtString, dtDate, dtBytes, dtTimestamp, dtVarBytes});
            SubTypes = SubTypeSet({stNone, stChar});
            return true;
        case dtBoolean:
        case dtSmallInt:
        case dtInteger:
        case dtFloat:
        case dtBcd:
        case dtWord:
        case dtLargeInt:
            // Dates and times are missing here on purpose of the rule: a CAST from DATE to INTEGER
            // is refused, while text, BOOLEAN and byte values are accepted for every numeric
            // target.
            DataTypes = DataTypeSet({dtString, dtBoolean, dtSmallInt, dtInteger, dtFloat, dtBcd, dtBytes, dtWord,
                                     dtVarBytes, dtLargeInt});
            SubTypes = SubTypeSet({stNone, stMoney, stAutoInc, stChar});
            return true;
        case dtTime:
            DataTypes = DataTypeSet({dtString, dtBytes, dtTime, dtTimestamp, dtVarBytes});
            SubTypes = SubTypeSet({stNone, stChar});
            return true;
        case dtTimestamp:
            DataTypes = DataTypeSet({dtString, dtDate, dtBytes, dtTime, dtTimestamp, dtVarBytes});
            SubTypes = SubTypeSet({stNone, stChar});
            return true;
        default:
            return false;
    }
}

// Replaces the text in the token's buffer by its native value. On false the token is unchanged, so
// a caller can try the next type on the same text. On true the token still has its old DataType
// and size, which the caller must set.
bool ConvertDateTimeLiteral(TVORKELExprToken& Token, uint8_t DataType) {
    if (Token.Value() == nullptr) return false;
    const std::string text = ConstantText(Token);
    // The reader writes its native value over the text, so it works on a copy
    // that has room for the widest value.
    std::vector<uint8_t> work(text.size() + 1 + sizeof(double), 0);
    std::memcpy(work.data(), text.data(), text.size());
    if (!ConvertEngineLiteralInPlace(work.data(), DataType)) return false;
    // A timestamp is an 8-byte double, a date or a time a 4-byte integer. The sizes must agree
    // with those that the EXTRACT branch gives the token after a conversion.
    std::memcpy(Token.Value(), work.data(), DataType == dtTimestamp ? sizeof(double) : sizeof(int32_t));
    return true;
}

// A token without a value, or of a type that is not an integer, reads as 0. VerifyDataTypeToken
// refuses 0 as a length but takes it as a scale.
int32_t DataTypeArgumentValue(const TVORKELExprToken& Token) {
    if (Token.Value() == nullptr) return 0;
    switch (Token.DataType) {
        case dtSmallInt: return platform::ReadLE<int16_t>(Token.Value());
        case dtInteger: return platform::ReadLE<int32_t>(Token.Value());
        case dtWord: return platform::ReadLE<uint16_t>(Token.Value());
        case dtLargeInt: return static_cast<int32_t>(platform::ReadLE<uint32_t>(Token.Value()));
        default: return 0;
    }
}

// VerifyFunctionToken uses this list to send a node to VerifyAggregateToken. A new aggregate needs
// an entry here and a case there; with the entry alone it would fall into the default and get no
// result type.
bool IsAggregateOperator(TVORKELExprOperator Operator) {
    switch (Operator) {
        case eoSUM:
        case eoRUNSUM:
        case eoCOUNT:
        case eoMIN:
        case eoMAX:
        case eoAVG:
        case eoSTDDEV:
        case eoLIST:
            return true;
        default:
            return false;
    }
}

// ---- argument and CAST checks ------------------------------------------------------

void TVORKELExprVerifier::CheckArgumentParamTypes(TVORKELExprToken* LeftExpToken, TVORKELExprToken* RightExpToken) {
    // Only a parameter on the left is typed, from its right neighbour: in IF(x, ?, 5) the
    // parameter takes the attributes of the 5. A parameter on the right stays as it is here.
    if (LeftExpToken != nullptr && RightExpToken != nullptr && LeftExpToken->IsParameter) {
        LeftExpToken->CopyAttributes(*RightExpToken);
    }
}

// The left type picks the family that the right side must belong to, so the order of the two
// matters: INTEGER on the left accepts a BOOLEAN on the right, but FLOAT on the left does not.
void TVORKELExprVerifier::CheckArgumentTypes(TVORKELExprToken* LeftExpToken, TVORKELExprToken* RightExpToken,
                                             bool AllowUnknownTypes, bool SetupParameters) {
    if (LeftExpToken == nullptr || RightExpToken == nullptr) return;
    // Parameters come first because the check of the left side and the switch below both read the
    // left type, which a parameter may only get from this step.
    if (SetupParameters) CheckArgumentParamTypes(LeftExpToken, RightExpToken);
    CheckTypes(LeftExpToken, TVORKELDataTypeSet(kArgumentTypes), TVORKELSubTypeSet(kArgumentSubTypes),
               AllowUnknownTypes);

    // Tests the right side only; the left side has been held against the full argument sets just
    // before.
    auto check = [&](uint64_t DataTypes, uint64_t SubTypes) {
        CheckTypes(RightExpToken, TVORKELDataTypeSet(DataTypes), TVORKELSubTypeSet(SubTypes), AllowUnknownTypes);
    };
    const uint8_t left = LeftExpToken->DataType;
    const bool rightIsString = RightExpToken->DataType == dtString;
    switch (left) {
        case dtString:
            // The type and subtype masks are kept in step: a string is held to the string
            // subtypes, and stMemo is admitted only in the branch where the right side is not a
            // string.
            if (rightIsString) {
                check(TypeCodeMask({dtString}), kStringSubTypes);
            } else {
                check(TypeCodeMask({dtString, dtBlob}), TypeCodeMask({stVarChar, stMemo, stChar, stGuid}));
            }
            break;
        case dtDate:
        case dtTimestamp:
            check(TypeCodeMask({dtDate, dtTimestamp}), TypeCodeMask({stNone}));
            break;
        case dtBlob:
            // A memo on the left pairs with strings and other memos. Any other BLOB subtype
            // accepts no string, only BLOBs.
            if (LeftExpToken->SubType != stMemo) {
                check(TypeCodeMask({dtBlob}), TypeCodeMask({stBlob, stMemo, stGraphic}));
            } else if (rightIsString) {
                check(TypeCodeMask({dtString}), kStringSubTypes);
            } else {
                check(TypeCodeMask({dtBlob}), TypeCodeMask({stMemo}));
            }
            break;
        case dtBoolean:
            // Integers may stand beside a BOOLEAN, but FLOAT and BCD may not.
            check(TypeCodeMask({dtBoolean, dtSmallInt, dtInteger, dtWord, dtLargeInt}),
                  TypeCodeMask({stNone, stAutoInc}));
            break;
        case dtSmallInt:
        case dtInteger:
        case dtWord:
        case dtLargeInt:
            check(kNumericTypes | TypeCodeMask({dtBoolean}), TypeCodeMask({stNone, stMoney, stAutoInc}));
            break;
        case dtFloat:
        case dtBcd:
            check(kNumericTypes, TypeCodeMask({stNone, stMoney, stAutoInc}));
            break;
        case dtBytes:
        case dtVarBytes:
            check(TypeCodeMask({dtBytes, dtVarBytes}), TypeCodeMask({stNone}));
            break;
        case dtTime:
            check(TypeCodeMask({dtTime}), TypeCodeMask({stNone}));
            break;
        // A left side whose type is in no family above, such as an unknown one that was allowed
        // through, puts no demand on the right side.
        default:
            break;
    }
}

void TVORKELExprVerifier::CheckCastTypes(TVORKELExprToken* SourceToken, TVORKELExprToken* DestToken,
                                         bool AllowUnknownTypes) {
    if (SourceToken == nullptr || DestToken == nullptr) return;
    CheckTypes(DestToken, TVORKELDataTypeSet(kArgumentTypes), TVORKELSubTypeSet(kArgumentSubTypes), AllowUnknownTypes);
    TVORKELDataTypeSet types;
    TVORKELSubTypeSet subTypes;
    // When the target has no rule the source is not tested at all, so for a string, BLOB or byte
    // target any source type passes this point.
    if (CastSourceTypes(DestToken->DataType, types, subTypes)) CheckTypes(SourceToken, types, subTypes, AllowUnknownTypes);
}

// Works out the size, and for BCD the decimals, of a node whose DataType is already set. Argument
// 0 is the operand, 1 the length and 2 the scale. The operand must have been verified before,
// because its size is the fallback.
void TVORKELExprVerifier::VerifyDataTypeToken(TVORKELExprToken* ExpToken) {
    if (ExpToken == nullptr) return;
    TVORKELExprToken* operand = ExpToken->GetArgumentToken(0);
    TVORKELExprToken* length = ExpToken->GetArgumentToken(1);
    TVORKELExprToken* scale = ExpToken->GetArgumentToken(2);
    // Without a length a string or byte value is as long as the operand.
    const int32_t operandSize = operand != nullptr ? operand->DataSize() : 10;
    switch (ExpToken->DataType) {
        case dtString: {
            // A GUID has a fixed size, so a length argument is not looked at.
            if (ExpToken->SubType == stGuid) {
                ExpToken->ChangeDataSize(GuidDataSize);
                break;
            }
            if (length == nullptr) {
                ExpToken->ChangeDataSize(operandSize);
                break;
            }
            // Unknown types are refused here even when the verifier otherwise allows them, because
            // the length is read as a number on the next line.
            CheckIntegerTypes(length, false);
            const int64_t characters = DataTypeArgumentValue(*length);
            // The limit is on bytes, and a wide character takes two, so half as many wide
            // characters fit. The size set below counts characters plus the terminating zero: a
            // length of 20 gives 21.
            const int64_t bytes = ExpToken->SubType == stWideChar ? 2 * characters : characters;
            if (bytes < 1 || bytes > MaxFieldLength) GeneralError(ExpToken, kLengthMessage);
            ExpToken->ChangeDataSize(static_cast<int32_t>(characters + 1));
            break;
        }
        case dtDate:
            ExpToken->ChangeDataSize(4);
            break;
        case dtBlob:
            // Without an operand the BLOB node keeps the size it came with.
            if (operand != nullptr) ExpToken->ChangeDataSize(operand->DataSize());
            break;
        case dtBoolean:
        case dtSmallInt:
        case dtWord:
            ExpToken->ChangeDataSize(2);
            break;
        case dtInteger:
        case dtTime:
            ExpToken->ChangeDataSize(4);
            break;
        case dtFloat:
        case dtTimestamp:
        case dtLargeInt:
            ExpToken->ChangeDataSize(8);
            break;
        case dtBcd:
            ExpToken->ChangeDataSize(BcdDataSize);
            // The scale is read only when a length is given as well; otherwise the node keeps its
            // decimals. A scale of 0 or 4 is accepted, and -1 or 5 raises the error at the scale
            // token.
            if (length != nullptr && scale != nullptr) {
                CheckIntegerTypes(scale, false);
                const int32_t decimals = DataTypeArgumentValue(*scale);
                if (decimals < 0 || decimals > 4) GeneralError(scale, kScaleMessage);
                ExpToken->DataDecimals = static_cast<uint8_t>(decimals);
            }
            break;
        case dtBytes:
        case dtVarBytes: {
            int32_t size = operandSize;
            if (length != nullptr) {
                CheckIntegerTypes(length, false);
                size = DataTypeArgumentValue(*length);
            }
            // A size taken over from the operand goes through the same range test as a written
            // length. Byte values have no terminating zero, so a length of 16 gives size 16, where
            // a string would get 17.
            if (size < 1 || size > MaxFieldLength) GeneralError(ExpToken, kLengthMessage);
            ExpToken->ChangeDataSize(size);
            break;
        }
        default:
            break;
    }
}

// ---- function nodes -----------------------------------------------------------

void TVORKELExprVerifier::VerifyArgument(TVORKELExprToken* Token, std::size_t Index) {
    // The function node is handed on as the parent of the argument. Verifying the argument first
    // matters throughout, since the rules of the function read the type and size that this call
    // settles.
    VerifyToken(Token->GetArgumentToken(Index), Token);
}

void TVORKELExprVerifier::VerifyArguments(TVORKELExprToken* Token) {
    for (std::size_t i = 0; i < Token->ArgumentExpTokens.size(); ++i) VerifyArgument(Token, i);
}

// Finds one common type for the alternatives in FirstIndex up to but not including EndIndex and
// gives it to Token. The arguments must be verified already. IF passes 1 and 3, so its condition
// in slot 0 has no influence on the result.
void TVORKELExprVerifier::ResolveArgumentsType(TVORKELExprToken* Token, std::string_view Name, std::size_t FirstIndex,
                                               std::size_t EndIndex) {
    // Clamping lets callers name the full range even when the last argument was left out. With a
    // single alternative no pair is compared and its type becomes the result.
    EndIndex = std::min(EndIndex, Token->ArgumentExpTokens.size());
    if (FirstIndex >= EndIndex) return;
    auto arg = [&](std::size_t i) { return Token->ArgumentExpTokens[i]; };

    // An empty slot counts as NULL. If nothing in the range has a value there is no type to
    // derive, so the call is refused.
    bool allNull = true;
    for (std::size_t i = FirstIndex; i < EndIndex; ++i) {
        if (arg(i) != nullptr && !arg(i)->IsNull) allNull = false;
    }
    if (allNull) {
        GeneralError(arg(FirstIndex),
                     "At least one of the " + std::string(Name) + " expression " + "arguments must be a non-NULL value");
    }
    // Alternatives are compared with their neighbour only: for three of them the first with the
    // second, then the second with the third.
    for (std::size_t i = FirstIndex; i + 1 < EndIndex; ++i) {
        // Either side of a pair may be the date literal, so both directions are tried. This has to
        // come before CheckArgumentTypes, which treats a string beside a DATE as a mismatch.
        VerifyDateTimeLiteral(arg(i), arg(i + 1));
        VerifyDateTimeLiteral(arg(i + 1), arg(i));
        // Unknown types are allowed here whatever FAllowUnknownTypes says, so a NULL among the
        // alternatives does not fail the check; the test above has made sure that at least one has
        // a value.
        CheckArgumentTypes(arg(i), arg(i + 1), true, FSetupParameters);
    }
    // The widest alternative decides: a larger size, or as large a size with
    // more decimals.
    const TVORKELExprToken* chosen = arg(FirstIndex);
    for (std::size_t i = FirstIndex; i < EndIndex; ++i) {
        const TVORKELExprToken* candidate = arg(i);
        if (candidate == nullptr) continue;
        // INTEGER (size 4) beside FLOAT (size 8) gives FLOAT. With equal sizes, 2 decimals win
        // over 0, and when the decimals are equal too the earlier alternative stays.
        if (chosen == nullptr || candidate->DataSize() > chosen->DataSize() ||
            (candidate->DataSize() >= chosen->DataSize() && candidate->DataDecimals > chosen->DataDecimals)) {
            chosen = candidate;
        }
    }
    if (chosen != nullptr) CopyType(*Token, *chosen);
}

// Most branches follow one order: verify the arguments, give parameters a default type, check the
// types, then set the result. Keep it, since each step reads what the one before has set.
void TVORKELExprVerifier::VerifyFunctionToken(TVORKELExprToken* Token) {
    if (IsAggregateOperator(Token->TokenOperator)) {
        VerifyAggregateToken(Token);
        return;
    }
    const bool unknown = FAllowUnknownTypes;
    auto arg = [Token](std::size_t i) { return Token->GetArgumentToken(i); };
    auto verify = [&](std::initializer_list<std::size_t> Indexes) {
        for (std::size_t i : Indexes) VerifyArgument(Token, i);
    };
    // A missing argument leaves the node with the type and size it already had.
    auto resultFrom = [&](std::size_t i) {
        if (arg(i) != nullptr) SetResultFromArgument(*Token, *arg(i));
    };

    switch (Token->TokenOperator) {
        case eoUPPER:
        case eoLOWER:
        case eoLENGTH:
            verify({0});
            SetParameterType(arg(0), StringParameterType);
            CheckStringTypes(arg(0), unknown);
            if (Token->TokenOperator == eoLENGTH) {
                SetNodeType(*Token, dtInteger, stNone, 4);
            } else {
                resultFrom(0);
            }
            break;
        case eoSUBSTRING:
            verify({0, 1, 2});
            SetParameterType(arg(0), StringParameterType);
            SetParameterType(arg(1), IntegerParameterType);
            SetParameterType(arg(2), IntegerParameterType);
            CheckStringTypes(arg(0), unknown);
            CheckIntegerTypes(arg(1), unknown);
            CheckIntegerTypes(arg(2), unknown);
            resultFrom(0);
            break;
        case eoREPLACE:
            verify({0, 1, 2});
            for (std::size_t i = 0; i < 3; ++i) SetParameterType(arg(i), StringParameterType);
            for (std::size_t i = 0; i < 3; ++i) CheckStringTypes(arg(i), unknown);
            // The result is the string searched, with its replacements.
            resultFrom(2);
            // Must follow the call above, which puts the size of the searched text into the node;
            // SetReplacementSize starts from that size.
            if (arg(1) != nullptr) SetReplacementSize(*Token, *arg(1));
            break;
        case eoPOS:
        case eoOCCURS:
            verify({0, 1});
            SetParameterType(arg(0), StringParameterType);
            SetParameterType(arg(1), StringParameterType);
            CheckStringTypes(arg(0), unknown);
            CheckStringTypes(arg(1), unknown);
            SetNodeType(*Token, dtInteger, stNone, 4);
            break;
        case eoTRIMLEADING:
        case eoTRIMTRAILING:
        case eoTRIMBOTH:
            verify({0, 1});
            SetParameterType(arg(0), StringParameterType);
            SetParameterType(arg(1), StringParameterType);
            CheckStringTypes(arg(0), unknown);
            CheckStringTypes(arg(1), unknown);
            // Argument 1 is the text being trimmed. Trimming never lengthens it, so its size is
            // enough for the result.
            resultFrom(1);
            break;
        case eoLEFT:
        case eoRIGHT:
        case eoREPEAT:
            verify({0, 1});
            SetParameterType(arg(0), StringParameterType);
            SetParameterType(arg(1), IntegerParameterType);
            CheckStringTypes(arg(0), unknown);
            CheckIntegerTypes(arg(1), unknown);
            resultFrom(0);
            // Only a constant count is known at this point; any other count leaves the size taken
            // from the text.
            if (Token->TokenOperator == eoREPEAT && arg(0) != nullptr && arg(1) != nullptr &&
                arg(1)->TokenType == etCONST) {
                // A negative count repeats nothing, as the evaluation does.
                const int64_t count = std::max<int64_t>(0, DataTypeArgumentValue(*arg(1)));
                // The terminating zero is taken off before multiplying and added once after: size
                // 6 repeated 3 times gives 5 * 3 + 1 = 16, and a count of 0 gives 1.
                const int64_t size = (int64_t{arg(0)->DataSize()} - 1) * count + 1;
                // Above the bound on built texts the evaluation fails; nothing is allocated here.
                if (size >= 1 && size <= MaxBuiltTextSize) Token->ChangeDataSize(static_cast<int32_t>(size));
            }
            break;
        case eoCONCAT:
            verify({0, 1});
            SetParameterType(arg(0), StringParameterType);
            SetParameterType(arg(1), StringParameterType);
            CheckStringTypes(arg(0), unknown);
            CheckStringTypes(arg(1), unknown);
            if (arg(0) != nullptr && arg(1) != nullptr) {
                // Concatenation follows the type rules of the + operator, so both spellings give
                // the same type for the same operands.
                Token->DataType = BinaryResultType(eoADD, arg(0)->DataType, arg(1)->DataType);
                Token->SubType = BinaryResultSubType(eoADD, *arg(0), *arg(1));
                SetConcatenationSize(*Token, *arg(0), *arg(1));
                Token->DataDecimals = 0;
            }
            break;
        case eoCAST:
            verify({0});
            // A parameter or a NULL constant has no type of its own to hold against the target, so
            // the check is skipped for them.
            if (arg(0) != nullptr && !arg(0)->IsParameter && !(arg(0)->TokenType == etCONST && arg(0)->IsNull)) {
                CheckCastTypes(arg(0), Token, unknown);
            }
            VerifyDataTypeToken(Token);
            TransformBooleanToken(Token);
            break;
        case eoEXTRACTYEAR:
        case eoEXTRACTMONTH:
        case eoEXTRACTWEEK:
        case eoEXTRACTDAY:
        case eoEXTRACTDAYOFWEEK:
        case eoEXTRACTDAYOFYEAR:
        case eoEXTRACTHOUR:
        case eoEXTRACTMINUTE:
        case eoEXTRACTSECOND:
        case eoEXTRACTMSECOND: {
            verify({0});
            TVORKELExprToken* value = arg(0);
            if (value != nullptr && value->DataType == dtString) {
                // Text reads as a date, else a time, else a timestamp.
                bool converted = false;
                for (uint8_t type : {dtDate, dtTime, dtTimestamp}) {
                    // A failed attempt leaves the text intact, which is why the same token can be
                    // tried with three types in turn.
                    if (!ConvertDateTimeLiteral(*value, type)) continue;
                    value->DataType = type;
                    value->ChangeDataSize(type == dtTimestamp ? 8 : 4);
                    converted = true;
                    break;
                }
                if (!converted) {
                    ExpectedTypesError(value, DataTypeSet({dtDate, dtTime, dtTimestamp}), SubTypeSet({stNone}));
                }
            }
            // A parameter defaults to TIMESTAMP, which has both a date and a time part and so
            // serves every kind of EXTRACT.
            SetParameterType(value, TimestampParameterType);
            CheckDateTimeTypes(value, unknown);
            SetNodeType(*Token, dtInteger, stNone, 4);
            break;
        }
        case eoMSECSYEARS:
        case eoMSECSDAYS:
        case eoMSECSHOURS:
        case eoMSECSMINS:
        case eoMSECSSECS:
        case eoMSECSMSECS:
            verify({0});
            SetParameterType(arg(0), LargeIntParameterType);
            CheckNumericTypes(arg(0), unknown);
            SetNodeType(*Token, dtInteger, stNone, 4);
            break;
        case eoIF:
            verify({0, 1, 2});
            CheckBooleanTypes(arg(0), unknown);
            ResolveArgumentsType(Token, "IF", 1, 3);
            TransformBooleanToken(Token);
            break;
        case eoIFNULL:
            // The first argument takes no part in the result type and is not checked here; only
            // slots 1 and 2 are matched with each other.
            verify({0, 1, 2});
            ResolveArgumentsType(Token, "IFNULL", 1, 3);
            TransformBooleanToken(Token);
            break;
        case eoNULLIF: {
            verify({0, 1});
            // The range ends before slot 2, so the BOOLEAN work node below never counts as an
            // alternative, not even when the node is verified again.
            ResolveArgumentsType(Token, "NULLIF", 0, 2);
            // The evaluator's work node for the comparison of the two values.
            TVORKELExprToken* work = arg(2);
            if (work == nullptr) {
                TVORKELExprTree made(new TVORKELExprToken);
                work = made.get();
                // The node belongs to Token from here on. A second verification finds it in slot 2
                // and uses it again instead of making another.
                Token->SetArgumentToken(2, made.release());
            }
            work->UpperExpToken = Token;
            SetNodeType(*work, dtBoolean, stNone, 2);
            TransformBooleanToken(Token);
            break;
        }
        case eoCOALESCE:
            VerifyArguments(Token);
            ResolveArgumentsType(Token, "COALESCE", 0, Token->ArgumentExpTokens.size());
            TransformBooleanToken(Token);
            break;
        case eoCASE:
            verify({0, 1});
            // Slot 1 holds the results of the THEN parts; verifying it has already settled their
            // common type, which the CASE node takes over unchanged.
            if (arg(1) != nullptr) CopyType(*Token, *arg(1));
            break;
        case eoCASEOPTION:
            for (std::size_t i = 0; i < Token->ArgumentExpTokens.size(); ++i) {
                VerifyArgument(Token, i);
                // Every WHEN condition must be BOOLEAN on its own; the conditions are not compared
                // with each other.
                CheckBooleanTypes(arg(i), unknown);
            }
            break;
        case eoCASERESULT:
            VerifyArguments(Token);
            ResolveArgumentsType(Token, "CASE..THEN", 0, Token->ArgumentExpTokens.size());
            TransformBooleanToken(Token);
            break;
        case eoABS:
            verify({0});
            SetParameterType(arg(0), FloatParameterType);
            CheckNumericTypes(arg(0), unknown);
            // Copying the whole type keeps the decimals, so ABS of a BCD value with 2 places has 2
            // places as well.
            if (arg(0) != nullptr) CopyType(*Token, *arg(0));
            break;
        case eoROUND:
        case eoTRUNCATE:
            verify({0, 1});
            SetParameterType(arg(0), FloatParameterType);
            SetParameterType(arg(1), IntegerParameterType);
            CheckNumericTypes(arg(0), unknown);
            CheckIntegerTypes(arg(1), unknown);
            if (arg(0) != nullptr) CopyType(*Token, *arg(0));
            break;
        case eoMOD: {
            verify({0, 1});
            CheckIntegerTypes(arg(0), unknown);
            CheckIntegerTypes(arg(1), unknown);
            // Both operands are known to be integers by now; this call then checks them as a pair
            // and may type a parameter from the other side, as FSetupParameters tells it.
            CheckBinaryTypes(eoMOD, arg(0), arg(1), unknown, FSetupParameters);
            if (arg(0) == nullptr || arg(1) == nullptr) break;
            const uint8_t type = BinaryResultType(eoMOD, arg(0)->DataType, arg(1)->DataType);
            Token->DataType = type;
            Token->SubType = BinaryResultSubType(eoMOD, *arg(0), *arg(1));
            // The size has to follow the type chosen for the pair: 2 bytes for SMALLINT and WORD,
            // 4 for INTEGER, 8 for LARGEINT.
            if (type == dtSmallInt || type == dtWord) Token->ChangeDataSize(2);
            if (type == dtInteger) Token->ChangeDataSize(4);
            if (type == dtLargeInt) Token->ChangeDataSize(8);
            break;
        }
        case eoACOS:
        case eoASIN:
        case eoATAN:
        case eoCOS:
        case eoCOT:
        case eoDEGREES:
        case eoEXP:
        case eoLOG:
        case eoLOG10:
        case eoRADIANS:
        case eoSIN:
        case eoSQRT:
        case eoTAN:
            verify({0});
            SetParameterType(arg(0), FloatParameterType);
            CheckNumericTypes(arg(0), unknown);
            SetNodeType(*Token, dtFloat, stNone, 8);
            break;
        case eoATAN2:
        case eoPOWER:
            verify({0, 1});
            SetParameterType(arg(0), FloatParameterType);
            SetParameterType(arg(1), FloatParameterType);
            CheckNumericTypes(arg(0), unknown);
            CheckNumericTypes(arg(1), unknown);
            SetNodeType(*Token, dtFloat, stNone, 8);
            break;
        case eoCEILING:
        case eoFLOOR:
            verify({0});
            SetParameterType(arg(0), FloatParameterType);
            CheckNumericTypes(arg(0), unknown);
            // The result is a 64-bit integer whatever the argument type, so a FLOAT argument does
            // not make the node a FLOAT.
            SetNodeType(*Token, dtLargeInt, stNone, 8);
            break;
        case eoPI:
            SetNodeType(*Token, dtFloat, stNone, 8);
            break;
        case eoRAND:
            verify({0});
            SetParameterType(arg(0), IntegerParameterType);
            CheckIntegerTypes(arg(0), unknown);
            SetNodeType(*Token, dtFloat, stNone, 8);
            break;
        case eoSIGN:
            verify({0});
            SetParameterType(arg(0), FloatParameterType);
            CheckNumericTypes(arg(0), unknown);
            SetNodeType(*Token, dtInteger, stNone, 4);
            break;
        case eoTEXTSEARCH:
        case eoTEXTOCCURS:
            verify({0, 1});
            // Only the search text can be a parameter. Argument 1 gets no default type, since it
            // has to be a column.
            SetParameterType(arg(0), StringParameterType);
            CheckStringTypes(arg(0), unknown);
            CheckStringTypes(arg(1), unknown);
            // The text searched must be a column: the search uses its table's
            // full-text settings.
            CheckFieldTokenType(arg(1));
            if (Token->TokenOperator == eoTEXTSEARCH) {
                SetNodeType(*Token, dtBoolean, stNone, 2);
                TransformBooleanToken(Token);
            } else {
                SetNodeType(*Token, dtInteger, stNone, 4);
            }
            break;
        case eoLASTAUTOINC:
        case eoIDENTCURRENT:
            verify({0});
            SetParameterType(arg(0), StringParameterType);
            CheckStringTypes(arg(0), unknown);
            // The table name is read during verification by AttachAutoIncSourceTable, so it must
            // be a constant and cannot wait for a value per record.
            CheckConstantTokenType(arg(0));
            SetNodeType(*Token, dtInteger, stNone, 4);
            AttachAutoIncSourceTable(Token);
            break;
        case eoCUSTOMFUNC:
            VerifyCustomFunctionToken(Token);
            break;
        default:
            // CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP and CURRENT_GUID
            // keep the type the parser gave them.
            break;
    }
}

void TVORKELExprVerifier::VerifyAggregateToken(TVORKELExprToken* Token) {
    VerifyArgument(Token, 0);
    TVORKELExprToken* argument = Token->GetArgumentToken(0);
    const bool unknown = FAllowUnknownTypes;
    // A missing argument gives dtUnknown, as COUNT without a column has. The branches below test
    // for dtUnknown before they read the argument, which keeps them from using a null pointer.
    const uint8_t type = argument != nullptr ? argument->DataType : dtUnknown;
    switch (Token->TokenOperator) {
        case eoSUM:
        case eoRUNSUM:
        case eoAVG:
            if (Token->TokenOperator == eoAVG) {
                CheckNumericDateTimeTypes(argument, unknown);
            } else {
                CheckNumericTypes(argument, unknown);
            }
            // Sums are widened so that they hold more than one value's range.
            if (type == dtSmallInt || type == dtWord) {
                SetNodeType(*Token, dtInteger, stNone, 4);
            } else if (type == dtInteger) {
                // Two INTEGER values of 2,000,000,000 already add up to 4,000,000,000, which 32
                // bits with a sign cannot hold. AVG shares this rule, so the average of a SMALLINT
                // column is an INTEGER.
                SetNodeType(*Token, dtLargeInt, stNone, 8);
            } else if (type != dtUnknown) {
                CopyType(*Token, *argument);
            } else {
                SetNodeType(*Token, dtFloat, stNone, 8);
            }
            break;
        case eoCOUNT:
            // COUNT accepts an argument of any type, so nothing is checked.
            SetNodeType(*Token, dtInteger, stNone, 4);
            break;
        case eoMIN:
        case eoMAX:
            CheckStringNumericDateTimeTypes(argument, unknown);
            if (type != dtUnknown) {
                CopyType(*Token, *argument);
                // The smallest or largest value of an auto-increment column is an ordinary number,
                // so the subtype is dropped while type and size stay.
                if (Token->SubType == stAutoInc) Token->SubType = stNone;
            } else {
                SetNodeType(*Token, dtFloat, stNone, 8);
            }
            break;
        case eoSTDDEV:
            CheckNumericTypes(argument, unknown);
            SetNodeType(*Token, dtFloat, stNone, 8);
            break;
        case eoLIST:
            CheckStringTypes(argument, unknown);
            // The second argument is optional and is verified only when present. The result is a
            // memo whatever string type the first argument has.
            if (Token->GetArgumentToken(1) != nullptr) {
                VerifyArgument(Token, 1);
                CheckStringTypes(Token->GetArgumentToken(1), unknown);
            }
            Token->DataType = dtBlob;
            Token->SubType = stMemo;
            break;
        default:
            break;
    }
}

void TVORKELExprVerifier::VerifyCustomFunctionToken(TVORKELExprToken* Token) {
    const TVORKELFunctionDefinition* definition =
        vorkelen::GetEngineManager().Hooks().GetFunctionDefinitionByName(Token->TokenLiteral);
    if (definition != nullptr) {
        // Parameters of the definition are numbered from 1 and argument slots from 0. An argument
        // that is not there is passed over without an error at this point.
        for (int param = 1; param <= definition->ParamCount(); ++param) {
            const std::size_t index = static_cast<std::size_t>(param - 1);
            TVORKELExprToken* argument = Token->GetArgumentToken(index);
            if (argument == nullptr) continue;
            VerifyArgument(Token, index);
            // The argument must fit the declared type's family; a `?` is not
            // typed here.
            TVORKELExprToken declared;
            declared.DataType = definition->ParamDataType(param);
            declared.SubType = definition->ParamSubType(param);
            // The scratch token takes the position of the argument, so an error raised for the
            // declared side still points to a place in the text.
            declared.Line = argument->Line;
            declared.Column = argument->Column;
            // The declared type stands on the left and so sets the family; a parameter declared
            // INTEGER accepts a FLOAT argument but no string.
            CheckArgumentTypes(&declared, argument, FAllowUnknownTypes, FSetupParameters);
        }
    }
    TransformBooleanToken(Token);
}

void TVORKELExprVerifier::AttachAutoIncSourceTable(TVORKELExprToken* Token) {
    TVORKELExprToken* name = Token->GetArgumentToken(0);
    // A node that already has its table is left alone, so verifying the tree again does not add a
    // second table to the query.
    if (Token->DataSource != nullptr || name == nullptr) return;
    // Only an SQL query offers these services. When the verifier works for another owner the cast
    // gives null and the node stays without a table.
    auto* query = dynamic_cast<TVORKELQueryManagerServices*>(OnVerifyField.Object);
    if (query == nullptr) return;
    std::unique_ptr<TVORKELSourceTableServices> table = query->CreateSourceTable();
    TVORKELSourceTableServices* added = table.get();
    // The query owns the table; the token only refers to it, and so must not be used after the
    // query has freed it.
    Token->DataSource = dynamic_cast<TVORKELBaseObject*>(added);
    // The query takes the table over before its name is resolved, so the table already has an
    // owner should the resolving raise. The raw pointer is needed because the unique_ptr is empty
    // after the move.
    query->AddExtraTable(std::move(table));
    added->ResolveTableName(ConstantText(*name));
}

}  // namespace vorkellb
