// A long IN list of constants held as one compact constant: once the type
// checker has checked the list's items (arguments 1 to n of an IN or NOT IN
// node) against the tested operand, they are replaced by one etCONST token
// with operator eoLIST, so that a tree holds a few bytes per item instead of
// a token each and membership is a binary search.
//
// Two forms share the token. Integers: a 32-bit count of NULL items, the
// 32-bit native size of one item, then the distinct non-null values, already
// converted to the tested operand's integer type, as 64-bit little-endian
// integers in ascending order. Every other type (text, FLOAT, BCD, DATE,
// TIME, TIMESTAMP): the count of NULL items, -1, the count of values, the
// locale and state of their order, then a table of the values' offsets and
// the values themselves, each as its type, subtype, decimals, native size,
// native bytes and literal text. The values keep the items' order until the
// first search sorts the table for its locale, as a list of item tokens
// would sort (texts by the locale's collation); values that do not order
// with one another (several types, a NaN) are searched one by one. DataType
// and SubType are the tested operand's.
//
// Results are those of the list it stands for: a non-null tested value is in
// the list when it equals one of the values (NULL items never equal it); a
// NULL tested value equals a NULL item. An index that answers IN per value
// asks for the items back with ExpandPackedInList.
//
// Ownership: the packed token belongs to its IN node like any argument.
// Locks: none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// True for the packed form of an IN list (the token itself, not its node).
bool IsPackedInList(const TVORKELExprToken* Token);
// The IN or NOT IN node's packed list, null when its items stand one by one.
const TVORKELExprToken* PackedInListOf(const TVORKELExprToken& InToken);

// How many distinct non-null values, and how many NULL items, the list holds.
int32_t PackedInListValueCount(const TVORKELExprToken& List);
int32_t PackedInListNullCount(const TVORKELExprToken& List);

// Membership of a non-null integer value in a list of integers. False when
// Tested is not of an integer type or the list is of the other form.
bool PackedInListContains(const TVORKELExprToken& List, const TVORKELExprToken& Tested, bool& Found);

// True for the form of every other type.
bool IsGeneralPackedInList(const TVORKELExprToken& List);
// The general form's values in the order Less gives them for LocaleID
// (a stable sort, as item tokens are sorted): sorted once per locale. False
// when they do not order (values of several types, or Orderable refuses
// one), and then they stay as they stand.
using TVORKELPackedOrder = bool (*)(TVORKELExprToken& Left, TVORKELExprToken& Right, uint32_t LocaleID);
bool SortPackedInList(TVORKELExprToken& List, uint32_t LocaleID, TVORKELPackedOrder Less,
                      bool (*Orderable)(const TVORKELExprToken& Value));
// Binary search of a sorted general list: Compare gives -1, 0 or 1 for the
// tested value against a value, or false when the two do not order (then
// the caller compares one by one).
using TVORKELPackedCompare = bool (*)(TVORKELExprToken& Tested, TVORKELExprToken& Value, uint32_t LocaleID,
                                      int& Outcome);
bool SearchPackedInList(const TVORKELExprToken& List, TVORKELExprToken& Tested, uint32_t LocaleID,
                        TVORKELPackedCompare Compare, bool& Found);

// Writes value Index (0-based, in the list's order) into Item as a constant
// of its type and native size, with its literal.
void UnpackInListValue(const TVORKELExprToken& List, int32_t Index, TVORKELExprToken& Item);

// The packed list of the items of an IN or NOT IN node whose arguments 1 to
// n are plain constants (no parameters; a sign over a number counts) that
// need no conversion the tested operand's type ReferenceType (of
// ReferenceSize bytes) could make lossy: for an integer type, integers that
// convert to it without overflow; for FLOAT, FLOATs and integers a double
// holds exactly; for text, texts; for any other type, values of that type.
// Null when the list is shorter than MinItems or any item is not such a
// constant. The literal is the items' texts, as a list prints.
TVORKELExprTree PackConstantInList(const TVORKELExprToken& InToken, uint8_t ReferenceType, uint8_t ReferenceSubType,
                                   int32_t ReferenceSize, std::size_t MinItems);

// Lists of at least this many items are packed.
inline constexpr std::size_t PackedInListMinItems = 8;

// Replaces the items of an IN or NOT IN node by their packed list, as the
// type checker does once the items are checked against the tested operand;
// false, and the node unchanged, when PackConstantInList gives none.
bool PackInListItems(TVORKELExprToken& InToken);

// Puts the items of a packed list back as constants, one argument each
// (values ascending, then the NULL items), for the index optimiser, which
// builds a key range per item. Nothing happens to a node without one.
void ExpandPackedInList(TVORKELExprToken& InToken);

// ExpandPackedInList for every IN node of a tree, for a receiver that reads
// lists item by item (a remote engine of any version).
void ExpandPackedInLists(TVORKELExprToken* Root);

}  // namespace vorkellb
