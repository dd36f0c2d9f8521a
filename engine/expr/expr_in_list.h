// A long IN list of integer constants held as one compact constant: once the
// type checker has checked the list's items (arguments 1 to n of an IN or
// NOT IN node) against the tested operand, they are replaced by one etCONST
// token with operator eoLIST whose value
// is a sorted array of the distinct non-null values, already converted to
// the tested operand's integer type, so that a tree holds a few bytes per item
// instead of a token each and membership is a binary search.
//
// The value buffer: a 32-bit count of NULL items, the 32-bit native size of
// one item, then the values as 64-bit little-endian integers in ascending
// order. DataType and SubType are the items' type.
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

#include "engine/expr/expr_token.h"

namespace vorkellb {

// True for the packed form of an IN list (the token itself, not its node).
bool IsPackedInList(const TVORKELExprToken* Token);
// The IN or NOT IN node's packed list, null when its items stand one by one.
const TVORKELExprToken* PackedInListOf(const TVORKELExprToken& InToken);

// How many distinct non-null values, and how many NULL items, the list holds.
int32_t PackedInListValueCount(const TVORKELExprToken& List);
int32_t PackedInListNullCount(const TVORKELExprToken& List);

// Membership of a non-null integer value. False when Tested is not of an
// integer type (the caller compares the items one by one instead).
bool PackedInListContains(const TVORKELExprToken& List, const TVORKELExprToken& Tested, bool& Found);

// Writes value Index (0-based, ascending) into Item as a constant of the
// list's type and native size.
void UnpackInListValue(const TVORKELExprToken& List, int32_t Index, TVORKELExprToken& Item);

// The packed list of the items of an IN or NOT IN node whose arguments 1 to
// n are plain constants (no parameters) of the integer types that convert
// to the tested operand's integer type ReferenceType (of ReferenceSize bytes)
// without overflow; null when the list is shorter than MinItems or any item
// is not such a constant. The literal is the items' texts, as a list prints.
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
