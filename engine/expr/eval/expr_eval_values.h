// How the evaluator reads and writes the values in token buffers: the type
// families of the operator rules, native integers, booleans and texts, NULL
// results, and the bound on texts the evaluator builds. Shared by the
// evaluator, the arithmetic and the built-in functions; not a public
// interface of the expression language.
//
// Every read and write goes through the byte-image helpers, so nothing here
// depends on the alignment of a value buffer. Texts are read only up to a
// terminator that lies inside the buffer (TerminatedText puts one there when
// a BLOB value has none). Free of state; the caller owns the tokens.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/expr/tree/expr_token.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "platform/core/byte_image.h"

namespace vorkellb {

// SMALLINT, INTEGER and WORD: computed in 32 bits.
inline bool IsSmallIntegerType(uint8_t DataType) {
    return DataType == vorkelcn::dtSmallInt || DataType == vorkelcn::dtInteger || DataType == vorkelcn::dtWord;
}
// The four integer types.
inline bool IsIntegerType(uint8_t DataType) {
    return IsSmallIntegerType(DataType) || DataType == vorkelcn::dtLargeInt;
}
// A string or a memo/BLOB: the operands read as text.
inline bool IsTextType(uint8_t DataType) { return DataType == vorkelcn::dtString || DataType == vorkelcn::dtBlob; }

// An integer value widened to 64 bits: SMALLINT sign-extended, WORD
// zero-extended. Callers pass only integer types.
inline int64_t ReadIntegerValue(const TVORKELExprToken& Token) {
    const uint8_t* value = Token.Value();
    switch (Token.DataType) {
        case vorkelcn::dtSmallInt: return platform::ReadLE<int16_t>(value);
        case vorkelcn::dtWord: return platform::ReadLE<uint16_t>(value);
        case vorkelcn::dtInteger: return platform::ReadLE<int32_t>(value);
        default: return platform::ReadLE<int64_t>(value);
    }
}

inline int32_t ReadInt32Value(const TVORKELExprToken& Token) { return platform::ReadLE<int32_t>(Token.Value()); }
inline double ReadDoubleValue(const TVORKELExprToken& Token) { return platform::ReadLE<double>(Token.Value()); }
// The 16-bit value word: the value of a BOOLEAN, and what AND, OR, NOT, IF
// and CASE test of any operand.
inline uint16_t ReadValueWord(const TVORKELExprToken& Token) { return platform::ReadLE<uint16_t>(Token.Value()); }

inline void WriteInt32Value(TVORKELExprToken& Token, uint32_t Bits) {
    platform::WriteLE<int32_t>(Token.Value(), 0, static_cast<int32_t>(Bits));
}
inline void WriteInt64Value(TVORKELExprToken& Token, uint64_t Bits) {
    platform::WriteLE<int64_t>(Token.Value(), 0, static_cast<int64_t>(Bits));
}
inline void WriteDoubleValue(TVORKELExprToken& Token, double Value) {
    platform::WriteLE<double>(Token.Value(), 0, Value);
}
inline void WriteValueWord(TVORKELExprToken& Token, uint16_t Value) {
    platform::WriteLE<uint16_t>(Token.Value(), 0, Value);
}

// True is written with every bit set; NormalizeBooleanResult brings it to 1.
inline void WriteBooleanResult(TVORKELExprToken& Result, bool Value) {
    WriteValueWord(Result, Value ? 0xFFFF : 0);
}
inline void NormalizeBooleanResult(TVORKELExprToken& Result) {
    if (Result.DataType == vorkelcn::dtBoolean && Result.Value() != nullptr) {
        WriteValueWord(Result, NormalizeBooleanValue(ReadValueWord(Result)));
    }
}

// Normalises a BOOLEAN result when the routine that wrote it ends, also when
// it ends by an exception.
class TBooleanResultGuard {
public:
    explicit TBooleanResultGuard(TVORKELExprToken& Result) : FResult(Result) {}
    ~TBooleanResultGuard() { NormalizeBooleanResult(FResult); }
    TBooleanResultGuard(const TBooleanResultGuard&) = delete;
    TBooleanResultGuard& operator=(const TBooleanResultGuard&) = delete;

private:
    TVORKELExprToken& FResult;
};

// Zero-fills the value over DataSize (never past the buffer).
inline void ZeroFillValue(TVORKELExprToken& Token) {
    const int32_t size = std::min(Token.DataSize(), Token.ValueBufferSize());
    if (size > 0) std::memset(Token.Value(), 0, static_cast<std::size_t>(size));
}
// A NULL result: the flag set and the value zero-filled over DataSize.
inline void SetNullResult(TVORKELExprToken& Token) {
    Token.IsNull = true;
    ZeroFillValue(Token);
}

// Makes sure the token has a value buffer to write into.
inline void EnsureValueBuffer(TVORKELExprToken& Token) {
    if (Token.Value() == nullptr) Token.ResizeValueBuffer(1);
}

// The token's value as zero-terminated text. A string ends at its terminator;
// a memo/BLOB ends at its first zero byte or after its DataSize bytes, and
// when it has no zero there one is put right after them (growing the buffer
// by a byte when it is full), so no text reading runs past the buffer.
inline char* TerminatedText(TVORKELExprToken& Token) {
    EnsureValueBuffer(Token);
    auto* text = reinterpret_cast<char*>(Token.Value());
    const int32_t bufferSize = Token.ValueBufferSize();
    int32_t limit = bufferSize;
    if (Token.DataType == vorkelcn::dtBlob) limit = std::clamp(Token.DataSize(), 0, bufferSize);
    if (std::memchr(text, 0, static_cast<std::size_t>(limit)) != nullptr) return text;
    if (limit == bufferSize) {
        Token.ResizeValueBuffer(bufferSize + 1);
        text = reinterpret_cast<char*>(Token.Value());
    }
    text[limit] = 0;
    return text;
}
inline std::size_t TextLength(TVORKELExprToken& Token) { return std::strlen(TerminatedText(Token)); }

// Texts that the evaluator builds (concatenation, REPEAT, REPLACE and the
// other string functions) are bounded, so that a huge count or a runaway
// concatenation fails with an error instead of allocating gigabytes.
inline constexpr int64_t MaxBuiltTextSize = int64_t{64} * 1024 * 1024;

// The work memory one evaluation may build in all, its intermediate texts
// together: every built text above a token's own small buffer counts, also
// when it was released again, so a long chain of huge intermediate texts
// fails early instead of running for seconds. Reset at the start of each
// evaluation (the outermost EvaluateExpression of a thread).
inline constexpr int64_t MaxEvaluationWorkSize = 4 * MaxBuiltTextSize;
// Intermediate values whose buffers have grown beyond this are released as
// soon as the node above them has computed its own value.
inline constexpr int32_t MaxKeptIntermediateSize = 64 * 1024;

// The size (terminator included) a built text needs, checked against the
// bound on one text and against the evaluation's work budget: raises the
// engine's out-of-memory error (11016) above either. Sizes below 1 become 1.
int32_t CheckedBuiltTextSize(int64_t Size);

// Marks one evaluation on this thread; the outermost starts a new work budget.
class TEvaluationScope {
public:
    TEvaluationScope();
    ~TEvaluationScope();
    TEvaluationScope(const TEvaluationScope&) = delete;
    TEvaluationScope& operator=(const TEvaluationScope&) = delete;
};

// Once the node above has used it: a computed value (function or operator)
// whose buffer grew beyond MaxKeptIntermediateSize becomes an empty NULL of
// its type in a small buffer. Constants, columns and small values stay.
void ReleaseLargeIntermediate(TVORKELExprToken* Operand);

}  // namespace vorkellb
