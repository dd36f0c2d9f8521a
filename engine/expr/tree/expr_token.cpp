/*
 * Manages expression tokens, the nodes of an expression tree, and the operations that work on
 * whole trees. A token owns its value buffer, whose capacity is tracked apart from the data size,
 * but it does not own its children: the tree functions free and copy those. Copying a single token
 * therefore shares its child pointers, and the tree copy replaces them with copies of their own.
 * The depth check and the freeing of a tree use explicit stacks, while copying, comparing and the
 * field search recurse.
 */
#include "engine/expr/tree/expr_token.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/byte_image.h"

namespace vorkellb {

using platform::ReadLE;
using platform::WriteLE;

// Gives a new token a zeroed buffer of MinValueBufferSize bytes, so FValue is not null from the
// start.
TVORKELExprToken::TVORKELExprToken() { ResizeValueBuffer(1); }

// Releases what the token itself holds and leaves the children alone; deleting a node directly
// would lose its subtrees.
TVORKELExprToken::~TVORKELExprToken() {
    FreeBitmap();
    std::free(FValue);
}

// Sets the capacity and keeps the old contents as far as they fit; FDataSize is not touched. Zero
// or less frees the buffer and leaves FValue null. Small requests get exactly MinValueBufferSize,
// while a larger request never shrinks the buffer, which saves reallocations when sizes vary.
void TVORKELExprToken::ResizeValueBuffer(int32_t NewSize) {
    if (NewSize <= 0) {
        std::free(FValue);
        FValue = nullptr;
        FValueBufferSize = 0;
        return;
    }
    int32_t target = NewSize <= MinValueBufferSize ? MinValueBufferSize : NewSize;
    if (target == FValueBufferSize || (NewSize > MinValueBufferSize && target < FValueBufferSize)) return;
    if (target < FValueBufferSize) {
        auto* shrunk = static_cast<uint8_t*>(std::realloc(FValue, static_cast<std::size_t>(target)));
        if (shrunk == nullptr) throw std::bad_alloc();
        FValue = shrunk;
        FValueBufferSize = target;
        return;
    }
    // A grown buffer comes zeroed from the allocator, which leaves the pages
    // of a large one untouched until they are written: a declared size of
    // many megabytes (REPEAT with a constant count) costs no memory until a
    // value that long is built.
    auto* grown = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(target), 1));
    if (grown == nullptr) throw std::bad_alloc();
    // The old buffer is released only after the new one exists and is filled, so a failed
    // allocation leaves the token as it was.
    if (FValueBufferSize > 0) std::memcpy(grown, FValue, static_cast<std::size_t>(FValueBufferSize));
    std::free(FValue);
    FValue = grown;
    FValueBufferSize = target;
}

// The buffer is resized first, so if that throws, FDataSize still describes the old value.
void TVORKELExprToken::ChangeDataSize(int32_t Value) {
    if (Value == FDataSize) return;
    ResizeValueBuffer(Value);
    FDataSize = Value;
}

TVORKELExprToken* TVORKELExprToken::GetArgumentToken(std::size_t Index) const {
    return Index < ArgumentExpTokens.size() ? ArgumentExpTokens[Index] : nullptr;
}

// Slots skipped by a higher index become null. A token already in the slot is overwritten but not
// freed, so the caller must deal with it first.
void TVORKELExprToken::SetArgumentToken(std::size_t Index, TVORKELExprToken* Token) {
    if (Index >= ArgumentExpTokens.size()) ArgumentExpTokens.resize(Index + 1, nullptr);
    ArgumentExpTokens[Index] = Token;
}

void TVORKELExprToken::FreeBitmap() { Bitmap.reset(); }

// Returns true only when this call created the bitmap, which tells the caller that it is new and
// still has to be filled.
bool TVORKELExprToken::CheckBitmap() {
    if (Bitmap) return false;
    Bitmap = std::make_unique<TVORKELSparseBitmap>(/*Minimal=*/true, /*OwnsObjects=*/false, /*InitialLevel=*/1);
    return true;
}

// Copies the whole capacity of the source, not just FDataSize bytes. This token's buffer may stay
// larger than the source's, and the bytes beyond are then left as they were.
void TVORKELExprToken::CopyValueBuffer(const TVORKELExprToken& Source) {
    if (&Source == this) return;
    ResizeValueBuffer(Source.FValueBufferSize);
    if (Source.FValueBufferSize > 0) {
        std::memcpy(FValue, Source.FValue, static_cast<std::size_t>(Source.FValueBufferSize));
    }
}

// Both tokens point to the same children afterwards, so only one of them may be freed as a tree.
// Child pointers held before are overwritten without being freed. Bitmap, text position and pack
// fields are not copied.
void TVORKELExprToken::Copy(const TVORKELExprToken& Source) {
    if (&Source == this) return;
    TokenLiteral = Source.TokenLiteral;
    TokenType = Source.TokenType;
    TokenOperator = Source.TokenOperator;
    OptimizeLevel = Source.OptimizeLevel;
    OptimizeCount = Source.OptimizeCount;
    OptimizeCost = Source.OptimizeCost;
    Level = Source.Level;
    FieldName = Source.FieldName;
    FieldNumber = Source.FieldNumber;
    SourceAlias = Source.SourceAlias;
    DataSource = Source.DataSource;
    SourceObject = Source.SourceObject;
    IsParameter = Source.IsParameter;
    CopyValueBuffer(Source);
    IsNull = Source.IsNull;
    InvalidValue = Source.InvalidValue;
    PartialLength = Source.PartialLength;
    CaseInsensitive = Source.CaseInsensitive;
    Descending = Source.Descending;
    DataType = Source.DataType;
    SubType = Source.SubType;
    FDataSize = Source.FDataSize;
    DataDecimals = Source.DataDecimals;
    UpperExpToken = Source.UpperExpToken;
    LeftExpToken = Source.LeftExpToken;
    RightExpToken = Source.RightExpToken;
    ArgumentExpTokens = Source.ArgumentExpTokens;
}

void TVORKELExprToken::CopyValue(const TVORKELExprToken& Source) {
    if (&Source == this) return;
    CopyValueBuffer(Source);
    IsNull = Source.IsNull;
    InvalidValue = Source.InvalidValue;
    DataType = Source.DataType;
    SubType = Source.SubType;
    FDataSize = Source.FDataSize;
    DataDecimals = Source.DataDecimals;
}

// Takes over the type of the source but not its value: the token becomes null and its buffer is
// zeroed.
void TVORKELExprToken::CopyAttributes(const TVORKELExprToken& Source) {
    IsNull = true;
    InvalidValue = Source.InvalidValue;
    DataType = Source.DataType;
    SubType = Source.SubType;
    if (DataType == vorkelcn::dtString || DataType == vorkelcn::dtBytes || DataType == vorkelcn::dtVarBytes) {
        // A parameter holds as much as its partner can: a VARCHAR(10) column
        // gives 11 bytes, room for ten characters and the terminating zero.
        const int32_t size = std::max(Source.FDataSize, DataType == vorkelcn::dtString ? 1 : 0);
        ResizeValueBuffer(std::max(size, 1));
        FDataSize = size;
    } else if (DataType == vorkelcn::dtBlob && SubType == vorkelcn::stMemo) {
        // An empty memo still has one byte, the terminating zero that GetParamData later takes
        // off.
        ResizeValueBuffer(1);
        FDataSize = 1;
    } else {
        FDataSize = 0;
    }
    DataDecimals = Source.DataDecimals;
    if (FValueBufferSize > 0) std::memset(FValue, 0, static_cast<std::size_t>(FValueBufferSize));
}

namespace {

// A string over 512 characters goes to a statement's parameters as a memo.
bool IsLongStringParameter(const TVORKELExprToken& Token) {
    // The size includes the terminating zero: 512 characters give 513 and stay a string, 513
    // characters give 514 and become a memo.
    return Token.DataType == vorkelcn::dtString && Token.DataSize() > 513;
}

}  // namespace

uint8_t TVORKELExprToken::GetParamDataType() const {
    return IsLongStringParameter(*this) ? vorkelcn::dtBlob : DataType;
}

uint8_t TVORKELExprToken::GetParamSubType() const {
    return IsLongStringParameter(*this) ? vorkelcn::stMemo : SubType;
}

int32_t TVORKELExprToken::GetParamDataSize() const {
    if (DataType == vorkelcn::dtBlob || IsLongStringParameter(*this)) return ParamBlobSlotSize;
    return FDataSize;
}

// Buffer must have room for GetParamDataSize bytes. A blob slot holds a 32-bit length followed by
// a pointer to a malloc copy, which the receiver must free. A null value gives length 0 and a null
// pointer, whereas an empty value gives length 0 and a real one-byte allocation.
void TVORKELExprToken::GetParamData(uint8_t* Buffer) const {
    if (DataType == vorkelcn::dtBlob || IsLongStringParameter(*this)) {
        int32_t size = 0;
        void* copy = nullptr;
        if (!IsNull) {
            // For a memo FDataSize also counts the terminating zero, so a five-character text
            // stored in 6 bytes is passed with length 5.
            size = SubType == vorkelcn::stMemo ? FDataSize - 1 : FDataSize;
            if (size < 0) size = 0;
            copy = std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
            if (copy == nullptr) throw std::bad_alloc();
            if (size > 0) std::memcpy(copy, FValue, static_cast<std::size_t>(size));
        }
        WriteLE<int32_t>(Buffer, 0, size);
        std::memcpy(Buffer + 4, &copy, sizeof(copy));
        return;
    }
    if (FDataSize > 0) std::memcpy(Buffer, FValue, static_cast<std::size_t>(FDataSize));
}

// Compares two tokens without their children, which CompareExpressionTrees handles. Names match
// regardless of case, and the literal is not looked at. Stored values count only for constants,
// where they must match byte for byte.
bool TVORKELExprToken::Compare(const TVORKELExprToken& Other) const {
    if (TokenType != Other.TokenType || TokenOperator != Other.TokenOperator) return false;
    if (CompareAnsiTextNoCase(FieldName, Other.FieldName) != 0) return false;
    if (CompareAnsiTextNoCase(SourceAlias, Other.SourceAlias) != 0) return false;
    if (PartialLength != Other.PartialLength || CaseInsensitive != Other.CaseInsensitive ||
        Descending != Other.Descending || DataType != Other.DataType || SubType != Other.SubType ||
        FDataSize != Other.FDataSize || DataDecimals != Other.DataDecimals) {
        return false;
    }
    if (TokenType == etCONST) {
        if (IsNull != Other.IsNull) return false;
        if (FDataSize > 0 && std::memcmp(FValue, Other.FValue, static_cast<std::size_t>(FDataSize)) != 0) return false;
    }
    return true;
}

bool TVORKELExprToken::CompareValue(const uint8_t* Buffer, int32_t BufferDataSize) const {
    using namespace vorkelcn;
    switch (DataType) {
        case dtString:
        case dtBlob:
            return BufferDataSize == FDataSize &&
                   (FDataSize <= 0 || std::memcmp(FValue, Buffer, static_cast<std::size_t>(FDataSize)) == 0);
        case dtDate:
        case dtInteger:
            return ReadLE<int32_t>(FValue) == ReadLE<int32_t>(Buffer);
        case dtBoolean:
            // Any non-zero value is true, so 1 and -1 are equal here.
            return (ReadLE<int16_t>(FValue) != 0) == (ReadLE<int16_t>(Buffer) != 0);
        case dtSmallInt:
        case dtWord:
            return ReadLE<uint16_t>(FValue) == ReadLE<uint16_t>(Buffer);
        case dtFloat:
        case dtTimestamp:
            return ReadLE<double>(FValue) == ReadLE<double>(Buffer);
        case dtBcd: {
            Currency left = 0, right = 0;
            // A value that cannot be converted on either side makes the result unequal.
            return TryBcdToCurrency(FValue, left) && TryBcdToCurrency(Buffer, right) && left == right;
        }
        case dtLargeInt:
            return ReadLE<int64_t>(FValue) == ReadLE<int64_t>(Buffer);
        default:
            return false;
    }
}

// Returns the first node, in post-order, whose subtree has more than MaxDepth levels, or null when
// the tree fits. A leaf has height 1 and a parent one more than its tallest child. In a chain of
// five nodes with MaxDepth 3, the node just below the root has height 4 and is returned.
const TVORKELExprToken* FindTokenBeyondDepth(const TVORKELExprToken* Root, int32_t MaxDepth) {
    if (Root == nullptr) return nullptr;
    // Post-order: a node's height is known once its last child is done.
    struct Pending {
        const TVORKELExprToken* Node;
        std::size_t NextChild;  // 0 left, 1 right, then the arguments
        int32_t TallestChild;   // levels of the tallest child subtree done so far
    };
    std::vector<Pending> pending{{Root, 0, 0}};
    for (;;) {
        Pending& top = pending.back();
        const std::size_t childCount = 2 + top.Node->ArgumentExpTokens.size();
        const TVORKELExprToken* child = nullptr;
        while (child == nullptr && top.NextChild < childCount) {
            const std::size_t index = top.NextChild++;
            child = index == 0   ? top.Node->LeftExpToken
                    : index == 1 ? top.Node->RightExpToken
                                 : top.Node->ArgumentExpTokens[index - 2];
        }
        if (child != nullptr) {
            pending.push_back({child, 0, 0});
            continue;
        }
        const int32_t height = top.TallestChild + 1;
        if (height > MaxDepth) return top.Node;
        pending.pop_back();
        if (pending.empty()) return nullptr;
        pending.back().TallestChild = std::max(pending.back().TallestChild, height);
    }
}

void FreeExpressionTree(TVORKELExprToken*& Root) {
    // Post-order with an explicit stack, so that a tall tree (a long chain of
    // AND or + built by the grammar's loops) cannot exhaust the call stack.
    TVORKELExprToken* root = Root;
    Root = nullptr;
    if (root == nullptr) return;
    struct Pending {
        TVORKELExprToken* Node;
        std::size_t NextArgument;
    };
    std::vector<Pending> pending{{root, 0}};
    while (!pending.empty()) {
        Pending& top = pending.back();
        TVORKELExprToken* node = top.Node;
        TVORKELExprToken* child = nullptr;
        if (node->LeftExpToken != nullptr) {
            // Swapping takes the child out of its parent, so the parent finds its next child when
            // it comes back to the top and is deleted once none is left.
            std::swap(child, node->LeftExpToken);
        } else if (node->RightExpToken != nullptr) {
            std::swap(child, node->RightExpToken);
        } else {
            auto& arguments = node->ArgumentExpTokens;
            while (top.NextArgument < arguments.size() && child == nullptr) {
                std::swap(child, arguments[top.NextArgument++]);
            }
        }
        if (child != nullptr) {
            pending.push_back({child, 0});
        } else {
            pending.pop_back();
            delete node;
        }
    }
}

TVORKELExprToken* CopyExpressionTree(const TVORKELExprToken* Root) {
    if (Root == nullptr) return nullptr;
    // The holder frees the partial copy if a later allocation throws. That is why the shared child
    // pointers must be cleared before anything else can fail; otherwise the source's children
    // would be freed too.
    TVORKELExprTree copy(new TVORKELExprToken);
    copy->Copy(*Root);
    // Copy shares the children; drop them before each is replaced by its own copy.
    copy->LeftExpToken = nullptr;
    copy->RightExpToken = nullptr;
    copy->ArgumentExpTokens.assign(Root->ArgumentExpTokens.size(), nullptr);
    copy->LeftExpToken = CopyExpressionTree(Root->LeftExpToken);
    copy->RightExpToken = CopyExpressionTree(Root->RightExpToken);
    for (std::size_t i = 0; i < Root->ArgumentExpTokens.size(); ++i) {
        copy->ArgumentExpTokens[i] = CopyExpressionTree(Root->ArgumentExpTokens[i]);
    }
    return copy.release();
}

// Trees are equal only with the same shape and the same operand order, so A = B does not match B =
// A. Two null trees are equal.
bool CompareExpressionTrees(const TVORKELExprToken* Left, const TVORKELExprToken* Right) {
    if (Left == nullptr || Right == nullptr) return Left == Right;
    if (!CompareExpressionTrees(Left->LeftExpToken, Right->LeftExpToken)) return false;
    if (!CompareExpressionTrees(Left->RightExpToken, Right->RightExpToken)) return false;
    if (Left->ArgumentExpTokens.size() != Right->ArgumentExpTokens.size()) return false;
    for (std::size_t i = 0; i < Left->ArgumentExpTokens.size(); ++i) {
        if (!CompareExpressionTrees(Left->ArgumentExpTokens[i], Right->ArgumentExpTokens[i])) return false;
    }
    return Left->Compare(*Right);
}

// Searches in written order, left before right and arguments from first to last, and returns null
// when the tree contains no column.
TVORKELExprToken* FindFirstFieldToken(TVORKELExprToken* Root) {
    if (Root == nullptr) return nullptr;
    switch (Root->TokenType) {
        case etUNARY:
            return FindFirstFieldToken(Root->LeftExpToken);
        case etBINARY:
        case etCOMPARE:
            if (TVORKELExprToken* found = FindFirstFieldToken(Root->LeftExpToken)) return found;
            return FindFirstFieldToken(Root->RightExpToken);
        case etEXTBINARY:
        case etFUNC:
            for (TVORKELExprToken* argument : Root->ArgumentExpTokens) {
                if (TVORKELExprToken* found = FindFirstFieldToken(argument)) return found;
            }
            return nullptr;
        case etFIELD:
            return Root;
        default:
            return nullptr;
    }
}

TVORKELExprToken* FindLastPlacedToken(TVORKELExprToken* Root) {
    if (Root == nullptr) return nullptr;
    switch (Root->TokenType) {
        case etUNARY:
            return Root->LeftExpToken ? FindLastPlacedToken(Root->LeftExpToken) : Root;
        case etBINARY:
        case etCOMPARE: {
            TVORKELExprToken* left = FindLastPlacedToken(Root->LeftExpToken);
            TVORKELExprToken* right = FindLastPlacedToken(Root->RightExpToken);
            if (right == nullptr) return left ? left : Root;
            if (left == nullptr) return right;
            bool rightBeforeLeft =
                right->Line < left->Line || (right->Line == left->Line && right->Column < left->Column);
            return rightBeforeLeft ? left : right;
        }
        default:
            return Root;
    }
}

bool IsUpperLowerToken(const TVORKELExprToken* Token) {
    return Token != nullptr && Token->TokenType == etFUNC &&
           (Token->TokenOperator == eoUPPER || Token->TokenOperator == eoLOWER);
}

bool IsUpperLowerOfFieldToken(const TVORKELExprToken* Token) {
    // The call must have exactly one argument, and that must be a plain column, not an expression
    // containing one.
    return IsUpperLowerToken(Token) && Token->ArgumentExpTokens.size() == 1 &&
           Token->ArgumentExpTokens[0] != nullptr && Token->ArgumentExpTokens[0]->TokenType == etFIELD;
}

bool IsTextSearchToken(const TVORKELExprToken* Token) {
    return Token != nullptr && Token->TokenType == etFUNC && Token->TokenOperator == eoTEXTSEARCH;
}

}  // namespace vorkellb
