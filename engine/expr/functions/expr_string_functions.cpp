// The string functions: UPPER, LOWER, SUBSTRING, LEFT, RIGHT, REPEAT, CONCAT,
// LENGTH, POSITION, OCCURS, REPLACE and the TRIM forms. Positions and
// lengths count bytes. A null argument reads as the text its buffer holds
// unless a rule tests for null; the functions that build a new text
// (SUBSTRING, REPLACE, LEFT, RIGHT, REPEAT, TRIM) give NULL for an empty one.
// Every built text is sized from the real lengths in 64 bits and checked
// against the bound on built texts before anything is allocated.
#include <algorithm>
#include <cstring>

#include "engine/expr/functions/expr_builtins.h"
#include "engine/expr/eval/expr_eval_values.h"
#include "engine/expr/check/expr_type_rules.h"
#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/support/text/collation.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

int32_t IntegerArgument(const TVORKELExprToken& Token) { return NativeValueToInteger(Token.DataType, Token.Value()); }

char* ResultText(TVORKELExprToken& Token) { return reinterpret_cast<char*>(Token.Value()); }

// Sizes the function token for a built text of Length bytes (the bound
// checked first) and returns where to write it.
char* PrepareBuiltText(TVORKELExprToken& Token, int64_t Length) {
    Token.ChangeDataSize(CheckedBuiltTextSize(Length + 1));
    EnsureValueBuffer(Token);
    return ResultText(Token);
}

// A built text is NULL when it is empty.
void FinishBuiltText(TVORKELExprToken& Token) { Token.IsNull = Token.IsNull || ResultText(Token)[0] == 0; }

void EvaluateCaseMapping(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* source = Call.Evaluate(0);
    if (source == nullptr) return;
    TerminatedText(*source);
    Call.Token.CopyValue(*source);
    char* text = TerminatedText(Call.Token);
    if (Call.Token.TokenOperator == eoUPPER) UpperCaseWithLocale(Call.LocaleID, text);
    else LowerCaseWithLocale(Call.LocaleID, text);
}

void EvaluateSubstring(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* source = Call.Evaluate(0);
    TVORKELExprToken* startToken = Call.Evaluate(1);
    if (source == nullptr || startToken == nullptr) return;
    int64_t start = IntegerArgument(*startToken);
    if (start <= 0) start = 1;
    const auto length = static_cast<int64_t>(TextLength(*source));
    int64_t available = length - start + 1;
    if (TVORKELExprToken* countToken = Call.Evaluate(2)) {
        available = std::min<int64_t>(available, IntegerArgument(*countToken));
    }
    available = std::max<int64_t>(available, 0);
    char* out = PrepareBuiltText(Call.Token, available);
    if (available > 0) {
        std::memcpy(out, TerminatedText(*source) + (start - 1), static_cast<std::size_t>(available));
    }
    out[available] = 0;
    FinishBuiltText(Call.Token);
}

// LEFT and RIGHT: at most n bytes from the start, or the last n bytes (none
// when the text is shorter than n).
void EvaluateLeftRight(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* source = Call.Evaluate(0);
    TVORKELExprToken* countToken = Call.Evaluate(1);
    if (source == nullptr || countToken == nullptr) return;
    const int64_t count = std::max<int32_t>(IntegerArgument(*countToken), 0);
    const auto length = static_cast<int64_t>(TextLength(*source));
    int64_t from = 0, taken = 0;
    if (Call.Token.TokenOperator == eoLEFT) {
        taken = std::min(count, length);
    } else if (count <= length) {
        from = length - count;
        taken = count;
    }
    char* out = PrepareBuiltText(Call.Token, taken);
    if (taken > 0) std::memcpy(out, TerminatedText(*source) + from, static_cast<std::size_t>(taken));
    out[taken] = 0;
    FinishBuiltText(Call.Token);
}

void EvaluateRepeat(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* source = Call.Evaluate(0);
    TVORKELExprToken* countToken = Call.Evaluate(1);
    if (source == nullptr || countToken == nullptr) return;
    const int64_t count = std::max<int32_t>(IntegerArgument(*countToken), 0);
    const auto length = static_cast<int64_t>(TextLength(*source));
    const int64_t total = length == 0 ? 0 : count * length;
    char* out = PrepareBuiltText(Call.Token, total);
    const char* text = TerminatedText(*source);
    // One copy of the text, then the part already written doubled each time.
    if (total > 0) std::memcpy(out, text, static_cast<std::size_t>(length));
    for (int64_t done = length; done < total;) {
        const int64_t step = std::min(done, total - done);
        std::memcpy(out + done, out, static_cast<std::size_t>(step));
        done += step;
    }
    out[total] = 0;
    FinishBuiltText(Call.Token);
}

void EvaluateConcat(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* a = Call.Evaluate(0);
    TVORKELExprToken* b = Call.Evaluate(1);
    if (a == nullptr || b == nullptr) return;
    Call.Token.ChangeDataSize(CheckedBuiltTextSize(int64_t{a->DataSize()} + b->DataSize() - 1));
    Call.Token.DataDecimals = 0;
    EvaluateBinaryOperator(eoADD, *a, *b, Call.LocaleID, Call.Token);
}

void EvaluateLength(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* source = Call.Evaluate(0);
    if (source == nullptr) return;
    const std::size_t length = source->IsNull ? 0 : TextLength(*source);
    WriteInt32Value(Call.Token, static_cast<uint32_t>(length));
}

// POSITION and OCCURS: 0 for a null text searched.
void EvaluateSearch(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* sub = Call.Evaluate(0);
    TVORKELExprToken* source = Call.Evaluate(1);
    if (sub == nullptr || source == nullptr) return;
    int result = 0;
    if (!source->IsNull) {
        const char* subText = TerminatedText(*sub);
        const char* text = TerminatedText(*source);
        result = Call.Token.TokenOperator == eoPOS ? PosInZString(subText, text) : CountInZString(subText, text);
    }
    WriteInt32Value(Call.Token, static_cast<uint32_t>(result));
}

void EvaluateReplace(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* source = Call.Evaluate(2);
    TVORKELExprToken* replacement = Call.Evaluate(1);
    TVORKELExprToken* find = Call.Evaluate(0);
    if (source == nullptr || replacement == nullptr || find == nullptr) return;
    const char* findText = TerminatedText(*find);
    const char* replaceText = TerminatedText(*replacement);
    const char* text = TerminatedText(*source);
    const auto findLength = static_cast<int64_t>(std::strlen(findText));
    const auto replaceLength = static_cast<int64_t>(std::strlen(replaceText));
    const auto length = static_cast<int64_t>(std::strlen(text));
    // An empty search text leaves the text as it is.
    const int64_t occurrences = findLength == 0 ? 0 : CountInZString(findText, text);
    const int64_t total = length + occurrences * (replaceLength - findLength);
    char* out = PrepareBuiltText(Call.Token, total);
    if (occurrences == 0) {
        std::memcpy(out, text, static_cast<std::size_t>(length) + 1);
    } else {
        ReplaceInZString(findText, replaceText, text, out);
    }
    // A string result stays within the size the type check gave it: at most
    // the longer of 512 characters and the text searched.
    if (Call.Token.DataType == dtString && total > std::max(MaxReplacedTextLength, length)) {
        const std::string_view built(out, static_cast<std::size_t>(total));
        const auto limit = static_cast<std::size_t>(std::max(MaxReplacedTextLength, length));
        std::size_t cut = 0;  // never inside a double-byte character
        while (cut < built.size()) {
            const std::size_t next = cp932::NextCharIndex(built, cut);
            if (next > limit) break;
            cut = next;
        }
        out[cut] = 0;
        Call.Token.ChangeDataSize(static_cast<int32_t>(cut + 1));
    }
    FinishBuiltText(Call.Token);
}

// The TRIM forms: the run of the first character of argument 0 removed from
// the start, the end or both of a copy of argument 1.
void EvaluateTrim(const TVORKELFunctionCall& Call) {
    TVORKELExprToken* characters = Call.Evaluate(0);
    TVORKELExprToken* source = Call.Evaluate(1);
    if (characters == nullptr || source == nullptr) return;
    const char trimmed = TerminatedText(*characters)[0];
    TerminatedText(*source);
    Call.Token.CopyValue(*source);
    char* text = TerminatedText(Call.Token);
    switch (Call.Token.TokenOperator) {
        case eoTRIMLEADING: TrimZStringLeft(text, trimmed); break;
        case eoTRIMTRAILING: TrimZStringRight(text, trimmed); break;
        default: TrimZStringBothEnds(text, trimmed); break;
    }
    FinishBuiltText(Call.Token);
}

}  // namespace

bool EvaluateStringFunction(const TVORKELFunctionCall& Call) {
    switch (Call.Token.TokenOperator) {
        case eoUPPER:
        case eoLOWER: EvaluateCaseMapping(Call); return true;
        case eoSUBSTRING: EvaluateSubstring(Call); return true;
        case eoLEFT:
        case eoRIGHT: EvaluateLeftRight(Call); return true;
        case eoREPEAT: EvaluateRepeat(Call); return true;
        case eoCONCAT: EvaluateConcat(Call); return true;
        case eoLENGTH: EvaluateLength(Call); return true;
        case eoPOS:
        case eoOCCURS: EvaluateSearch(Call); return true;
        case eoREPLACE: EvaluateReplace(Call); return true;
        case eoTRIMLEADING:
        case eoTRIMTRAILING:
        case eoTRIMBOTH: EvaluateTrim(Call); return true;
        default: return false;
    }
}

}  // namespace vorkellb
