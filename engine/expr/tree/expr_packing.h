// The packed expression tree: the byte form in which a token tree travels
// between a remote-session client and a server (a cursor's filter, the
// expression of a result column, the constant parameters of a statement).
//
// Format: one contiguous buffer, integers little-endian. The root's record is
// at offset 0 and the records follow in depth-first pre-order (a node, its
// left subtree, its right subtree, each argument subtree in order). A record is
// 19 items, each a 32-bit length and exactly that many bytes: literal, token
// type, operator, optimise level, field name, field number, data size, value,
// IsNull, partial length, case-insensitive, descending, data type, subtype,
// decimals, left offset, right offset, argument count, arguments offset. A
// child offset of 0 means "no child" (the root is at 0). Nothing else travels:
// no pointers, positions, aliases or parent links. An empty argument slot is
// written as the record of an empty token.
//
// Ownership: the caller owns the buffer it passes and the tree it gets back
// (free it with FreeExpressionTree). Locks: none.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// Packs a tree into Buffer (cleared first) and returns the packed size, which
// is also the buffer's size. A null root gives 0 and leaves Buffer untouched.
// The child offsets are stored in the live tree's pack fields as it goes.
int32_t PackExpressionTree(TVORKELExprToken* Root, std::vector<uint8_t>& Buffer);

// Reads a packed tree of BufferSize bytes into Root and returns the position
// after it. A null buffer gives 0 and leaves Root untouched. A damaged buffer
// (a record or item running past the end, an item whose length does not match
// its field, a child offset that does not name the next record) is refused,
// and so is a tree of more than MaxExprTreeDepth levels: nothing is read past
// the buffer, whatever was built is freed, Root is set to null and the result
// is 0. The unpacked tree has no parent links.
int32_t UnpackExpressionTree(const uint8_t* Buffer, int32_t BufferSize, TVORKELExprToken*& Root);

// Renumber the token types of a whole tree in place for a peer of the older
// wire level (4.05 or older): Encode just before packing, Decode just after
// unpacking.
void EncodePackedTokenTypes(TVORKELExprToken* Root);
void DecodePackedTokenTypes(TVORKELExprToken* Root);

}  // namespace vorkellb
