// Custom function calls: the evaluation of an eoCUSTOMFUNC token. The
// arguments are evaluated, described by one field definition each and packed
// into one parameter buffer, and the call goes to the program through the
// engine manager's OnCustomFunction hook; the hook's result becomes the
// token's value.
//
// The parameter buffer holds, per parameter in order, a null-flag byte (1:
// a value, 0: NULL) and then the value: GetParamDataSize bytes in the native
// form of the parameter's type; a BLOB, memo or string of more than 512
// characters takes a slot of TVORKELExprToken::ParamBlobSlotSize bytes (a
// 32-bit size and a pointer to a copy of the value). Each definition's Offset
// is the position of its parameter's flag byte. A NULL argument is flag 0
// over zero bytes. Strings other than CHAR reach the hook without their
// trailing blanks (bytes 1 to 32), and an empty or all-blank one as NULL.
//
// Ownership: the definitions, the buffer and the BLOB copies it points to
// live for the call only and are freed by the evaluation afterwards, also
// when the hook raises; the hook reads them during the call and copies what
// it keeps. The buffer lives in memory only: its pointers never go into a
// file or a message. The token keeps a reference to its function's definition in the
// engine manager's table (FunctionDefinition), looked up on first use.
// Locks: none; the hook runs on the caller's thread.
#pragma once

#include <cstdint>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// Evaluates the custom function token ExpToken for the record: its
// arguments with EvaluateExpression (their errors pass on), then the hook.
// No hook, a hook that answers nothing and a hook that raises all give NULL.
// A token whose function is no longer defined, has fewer arguments than its
// definition's parameters, or whose parameters need 65,536 bytes or more
// raises engine error 11949.
void EvaluateCustomFunction(TVORKELExprToken* ExpToken, const uint8_t* RecordData, uint32_t LocaleID,
                            const TVORKELEvaluateFieldEvent& OnEvaluateField);

}  // namespace vorkellb
