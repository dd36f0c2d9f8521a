/*
 * Turns an expression tree into one contiguous byte buffer and back, using an explicit stack of
 * frames instead of recursion. Packing gives a node its position when it is first reached, but
 * writes its record only after its subtrees, when its child offsets are known. Unpacking reads the
 * records in sequence and checks the stored offsets against the running read position. One record
 * is written and read by a pair of token methods, which must keep the same item order.
 */
#include "engine/expr/tree/expr_packing.h"

#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/core/byte_image.h"

namespace vorkellb {

using platform::ReadLE;
using platform::WriteLE;

namespace {

// Length prefixes of the 19 items plus the fixed-width contents.
constexpr int32_t kFixedRecordSize = 19 * 4 + 35;
// The prefixes take 76 bytes and the contents 35: nine one-byte items, one of two bytes (the field
// number) and six of four bytes. Literal, field name and value vary in length and are added per
// token.
static_assert(kFixedRecordSize == 111);

class RecordWriter {
public:
    RecordWriter(std::vector<uint8_t>& Buffer, int32_t Pos) : FBuffer(Buffer), FPos(Pos) {}

    void Bytes(const void* Data, int32_t Length) {
        Grow(4 + Length);
        WriteLE<int32_t>(FBuffer.data(), static_cast<std::size_t>(FPos), Length);
        if (Length > 0) std::memcpy(FBuffer.data() + FPos + 4, Data, static_cast<std::size_t>(Length));
        FPos += 4 + Length;
    }
    template <typename T>
    void Number(T Value) {
        Grow(4 + static_cast<int32_t>(sizeof(T)));
        WriteLE<int32_t>(FBuffer.data(), static_cast<std::size_t>(FPos), static_cast<int32_t>(sizeof(T)));
        WriteLE<T>(FBuffer.data(), static_cast<std::size_t>(FPos) + 4, Value);
        FPos += 4 + static_cast<int32_t>(sizeof(T));
    }
    int32_t Pos() const { return FPos; }

private:
    void Grow(int32_t ItemSize) {
        std::size_t end = static_cast<std::size_t>(FPos) + static_cast<std::size_t>(ItemSize);
        // The buffer is never cut, and a jump past its end fills the gap with zeros. Packing
        // depends on this: a child's record is written before its parent's, so the parent's space
        // first exists as a gap.
        if (FBuffer.size() < end) FBuffer.resize(end, 0);
    }

    std::vector<uint8_t>& FBuffer;
    int32_t FPos;
};

// Reads items and refuses any that would run past the buffer or whose length
// does not match the width of the field it fills.
class RecordReader {
public:
    RecordReader(const uint8_t* Buffer, int32_t Size, int32_t Pos) : FBuffer(Buffer), FSize(Size), FPos(Pos) {}

    // The length of the next item, or -1 when its prefix or its bytes do not fit.
    int32_t ItemLength() {
        // The sums are done in 64 bits, so a position or length near the 32-bit limit cannot wrap
        // round and appear to fit.
        if (!FGood || static_cast<int64_t>(FPos) + 4 > FSize) return Fail();
        int32_t length = ReadLE<int32_t>(FBuffer, static_cast<std::size_t>(FPos));
        if (length < 0 || static_cast<int64_t>(FPos) + 4 + length > FSize) return Fail();
        return length;
    }
    // Checks nothing itself, so ItemLength must have accepted this same item just before.
    const uint8_t* TakeItem(int32_t Length) {
        const uint8_t* data = FBuffer + FPos + 4;
        FPos += 4 + Length;
        return data;
    }
    bool Text(std::string& Out) {
        int32_t length = ItemLength();
        if (length < 0) return false;
        const uint8_t* data = TakeItem(length);
        Out.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        return true;
    }
    template <typename T>
    bool Number(T& Out) {
        int32_t length = ItemLength();
        // Fail returns -1, so this expression is false; its use is to mark the reader as failed. A
        // 4-byte item where a uint16_t is expected is refused even though its bytes fit.
        if (length != static_cast<int32_t>(sizeof(T))) return Fail() >= 0;
        Out = ReadLE<T>(TakeItem(length));
        return true;
    }
    bool Flag(bool& Out) {
        uint8_t value = 0;
        if (!Number(value)) return false;
        Out = value != 0;
        return true;
    }
    int32_t Pos() const { return FPos; }

private:
    int32_t Fail() {
        FGood = false;
        return -1;
    }

    const uint8_t* FBuffer;
    int32_t FSize;
    int32_t FPos;
    bool FGood = true;
};

}  // namespace

// Must equal the number of bytes CopyToBuffer writes, because packing places the next record by
// this size before anything is written. With a 3-byte literal, a 3-byte field name and a 4-byte
// value the result is 111 + 3 + 3 + 4 = 121.
int32_t TVORKELExprToken::GetTotalPackSize() const {
    return kFixedRecordSize + static_cast<int32_t>(TokenLiteral.size()) + static_cast<int32_t>(FieldName.size()) +
           (FDataSize > 0 ? FDataSize : 0);
}

int32_t TVORKELExprToken::CopyToBuffer(std::vector<uint8_t>& DestBuffer, int32_t DestBufferPos) const {
    RecordWriter out(DestBuffer, DestBufferPos);
    int32_t valueSize = FDataSize > 0 ? FDataSize : 0;
    out.Bytes(TokenLiteral.data(), static_cast<int32_t>(TokenLiteral.size()));
    out.Number<uint8_t>(TokenType);
    out.Number<uint8_t>(TokenOperator);
    out.Number<uint8_t>(OptimizeLevel);
    out.Bytes(FieldName.data(), static_cast<int32_t>(FieldName.size()));
    out.Number<uint16_t>(FieldNumber);
    out.Number<int32_t>(FDataSize);
    if (valueSize <= FValueBufferSize) {
        out.Bytes(FValue, valueSize);
    } else {  // a value larger than its buffer travels zero-padded
        std::vector<uint8_t> padded(static_cast<std::size_t>(valueSize), 0);
        if (FValueBufferSize > 0) std::memcpy(padded.data(), FValue, static_cast<std::size_t>(FValueBufferSize));
        out.Bytes(padded.data(), valueSize);
    }
    out.Number<uint8_t>(IsNull ? 1 : 0);
    out.Number<int32_t>(PartialLength);
    out.Number<uint8_t>(CaseInsensitive ? 1 : 0);
    out.Number<uint8_t>(Descending ? 1 : 0);
    out.Number<uint8_t>(DataType);
    out.Number<uint8_t>(SubType);
    out.Number<uint8_t>(DataDecimals);
    out.Number<int32_t>(LeftPackOffset);
    out.Number<int32_t>(RightPackOffset);
    out.Number<int32_t>(ArgumentCount());
    out.Number<int32_t>(ArgumentsPackOffset);
    return out.Pos();
}

// Returns the position after the record, or -1. A refusal can come after some fields are already
// overwritten, so the token has to be thrown away then, as UnpackExpressionTree does.
int32_t TVORKELExprToken::CopyFromBuffer(const uint8_t* SourceBuffer, int32_t SourceBufferSize,
                                         int32_t SourceBufferPos) {
    RecordReader in(SourceBuffer, SourceBufferSize, SourceBufferPos);
    uint8_t tokenType = 0, tokenOperator = 0, optimizeLevel = 0;
    int32_t dataSize = 0, argumentCount = 0;
    if (!in.Text(TokenLiteral) || !in.Number(tokenType) || !in.Number(tokenOperator) || !in.Number(optimizeLevel) ||
        !in.Text(FieldName) || !in.Number(FieldNumber) || !in.Number(dataSize) || dataSize < 0) {
        return -1;
    }
    // The size is stored twice, as the data size item and as the length of this item, and both
    // must agree. A failed read gives -1, which cannot match a dataSize already known to be
    // non-negative.
    int32_t valueLength = in.ItemLength();
    if (valueLength != dataSize) return -1;
    ResizeValueBuffer(dataSize);
    FDataSize = dataSize;
    const uint8_t* value = in.TakeItem(valueLength);
    if (valueLength > 0) std::memcpy(FValue, value, static_cast<std::size_t>(valueLength));
    if (!in.Flag(IsNull) || !in.Number(PartialLength) || !in.Flag(CaseInsensitive) || !in.Flag(Descending) ||
        !in.Number(DataType) || !in.Number(SubType) || !in.Number(DataDecimals) || !in.Number(LeftPackOffset) ||
        !in.Number(RightPackOffset) || !in.Number(argumentCount) || !in.Number(ArgumentsPackOffset)) {
        return -1;
    }
    // Every argument needs a record of its own after this one.
    int64_t room = static_cast<int64_t>(SourceBufferSize) - in.Pos();
    // Bounds the slot list by the bytes really present before it is allocated. With 1000 bytes
    // left at most 9 arguments pass, since 9 * 111 = 999 and 10 would need 1110.
    if (argumentCount < 0 || static_cast<int64_t>(argumentCount) * kFixedRecordSize > room) return -1;
    TokenType = static_cast<TVORKELExprTokenType>(tokenType);
    TokenOperator = static_cast<TVORKELExprOperator>(tokenOperator);
    OptimizeLevel = static_cast<TVORKELOptimizeLevel>(optimizeLevel);
    ArgumentExpTokens.assign(static_cast<std::size_t>(argumentCount), nullptr);
    return in.Pos();
}

// A frame handles the left child in stage 0, the right child in stage 1 and then the arguments one
// by one. For a root of 120 bytes with a left leaf of 121 and a right leaf of 115, the records
// start at 0, 120 and 241 and the result is 356.
int32_t PackExpressionTree(TVORKELExprToken* Root, std::vector<uint8_t>& Buffer) {
    if (Root == nullptr) return 0;
    Buffer.clear();
    // An empty argument slot is written as the record of an empty token.
    std::optional<TVORKELExprToken> emptyToken;
    struct Frame {
        TVORKELExprToken* Node;
        int32_t Stage;
        std::size_t NextArgument;
    };
    std::vector<Frame> frames;
    int64_t next = 0;
    auto visit = [&](TVORKELExprToken* node) {
        node->PackPos = static_cast<int32_t>(next);
        next += node->GetTotalPackSize();
        if (next > std::numeric_limits<int32_t>::max()) throw std::length_error("packed expression tree too large");
        frames.push_back({node, 0, 0});
    };
    visit(Root);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        // Taken as a copy because visit may reallocate frames and leave the frame reference
        // dangling. For the same reason Stage and NextArgument are advanced before visit is
        // called.
        TVORKELExprToken* node = frame.Node;
        if (frame.Stage == 0) {
            frame.Stage = 1;
            node->LeftPackOffset = node->LeftExpToken ? static_cast<int32_t>(next) : 0;
            if (node->LeftExpToken) visit(node->LeftExpToken);
            continue;
        }
        if (frame.Stage == 1) {
            frame.Stage = 2;
            node->RightPackOffset = node->RightExpToken ? static_cast<int32_t>(next) : 0;
            if (node->RightExpToken) visit(node->RightExpToken);
            continue;
        }
        if (frame.NextArgument == 0) {
            node->ArgumentsPackOffset = node->ArgumentExpTokens.empty() ? 0 : static_cast<int32_t>(next);
        }
        if (frame.NextArgument < node->ArgumentExpTokens.size()) {
            TVORKELExprToken* argument = node->ArgumentExpTokens[frame.NextArgument++];
            if (argument == nullptr) {
                // One shared token serves all empty slots. It has no children, so its record is
                // written and its frame popped before it is visited again with a new PackPos.
                if (!emptyToken) emptyToken.emplace();
                argument = &*emptyToken;
            }
            visit(argument);
            continue;
        }
        node->CopyToBuffer(Buffer, node->PackPos);
        frames.pop_back();
    }
    return static_cast<int32_t>(next);
}

// Reads the records in the order in which packing placed them, so pos only moves forward. Bytes
// after the last record are no error; the result is then smaller than BufferSize. An argument slot
// that was empty when packed comes back as an empty token, not as null.
int32_t UnpackExpressionTree(const uint8_t* Buffer, int32_t BufferSize, TVORKELExprToken*& Root) {
    if (Buffer == nullptr) return 0;
    int32_t pos = 0;
    // Reads the record at pos into a new token.
    auto readNode = [&](TVORKELExprTree& holder) -> bool {
        holder.reset(new TVORKELExprToken);
        holder->UnpackPos = pos;
        int32_t end = holder->CopyFromBuffer(Buffer, BufferSize, pos);
        if (end < 0) return false;
        pos = end;
        return true;
    };
    auto refuse = [&Root]() {
        Root = nullptr;
        return 0;
    };

    TVORKELExprTree root;
    if (!readNode(root)) return refuse();
    struct Frame {
        TVORKELExprToken* Node;
        int32_t Stage;
        std::size_t NextArgument;
    };
    std::vector<Frame> frames{{root.get(), 0, 0}};
    // Attaches the record at pos as a child of the node (which then owns it);
    // the offset written for that child must name exactly that position. The
    // frames are the path from the root, so the child's level is one more.
    auto readChild = [&](int32_t Offset, TVORKELExprToken*& Slot) -> bool {
        // Since pos lies past all records read so far, this test also rules out two parents
        // sharing a record and a child offset that points back to an ancestor.
        if (Offset != pos) return false;
        if (frames.size() >= static_cast<std::size_t>(MaxExprTreeDepth)) return false;
        // The holder frees the token if its record is refused; after release the parent's slot
        // owns it.
        TVORKELExprTree child;
        if (!readNode(child)) return false;
        Slot = child.release();
        frames.push_back({Slot, 0, 0});
        return true;
    };
    while (!frames.empty()) {
        Frame& frame = frames.back();
        TVORKELExprToken* node = frame.Node;
        if (frame.Stage == 0) {
            frame.Stage = 1;
            if (node->LeftPackOffset != 0 && !readChild(node->LeftPackOffset, node->LeftExpToken)) return refuse();
            continue;
        }
        if (frame.Stage == 1) {
            frame.Stage = 2;
            if (node->RightPackOffset != 0 && !readChild(node->RightPackOffset, node->RightExpToken)) return refuse();
            // Offset and count must agree: a non-zero offset without arguments, or arguments with
            // offset 0, is refused.
            if ((node->ArgumentsPackOffset != 0) != !node->ArgumentExpTokens.empty()) return refuse();
            continue;
        }
        if (frame.NextArgument < node->ArgumentExpTokens.size()) {
            std::size_t index = frame.NextArgument++;
            // Just the first argument has a stored offset. The others follow one another directly,
            // so the current position is the expected one.
            int32_t expected = index == 0 ? node->ArgumentsPackOffset : pos;
            if (!readChild(expected, node->ArgumentExpTokens[index])) return refuse();
            continue;
        }
        frames.pop_back();
    }
    Root = root.release();
    return pos;
}

namespace {

template <typename Fn>
void ForEachNode(TVORKELExprToken* Root, Fn&& Visit) {
    if (Root == nullptr) return;
    std::vector<TVORKELExprToken*> pending{Root};
    while (!pending.empty()) {
        TVORKELExprToken* node = pending.back();
        pending.pop_back();
        Visit(*node);
        if (node->LeftExpToken) pending.push_back(node->LeftExpToken);
        if (node->RightExpToken) pending.push_back(node->RightExpToken);
        for (TVORKELExprToken* argument : node->ArgumentExpTokens) {
            if (argument) pending.push_back(argument);
        }
    }
}

}  // namespace

// Changes the live tree, so a sender that goes on using it has to decode it again. The switch
// picks one case per token, so a new number that equals another type's old number is not mapped a
// second time. Types outside the five listed keep their number.
void EncodePackedTokenTypes(TVORKELExprToken* Root) {
    ForEachNode(Root, [](TVORKELExprToken& token) {
        switch (static_cast<uint8_t>(token.TokenType)) {
            case etEXTBINARY: token.TokenType = static_cast<TVORKELExprTokenType>(12); break;
            case etFIELD: token.TokenType = static_cast<TVORKELExprTokenType>(4); break;
            case etCONST: token.TokenType = static_cast<TVORKELExprTokenType>(5); break;
            case etTUPLE: token.TokenType = static_cast<TVORKELExprTokenType>(6); break;
            case etFUNC: token.TokenType = static_cast<TVORKELExprTokenType>(10); break;
            default: break;
        }
    });
}

void DecodePackedTokenTypes(TVORKELExprToken* Root) {
    ForEachNode(Root, [](TVORKELExprToken& token) {
        switch (static_cast<uint8_t>(token.TokenType)) {
            case 12: token.TokenType = etEXTBINARY; break;
            case 4: token.TokenType = etFIELD; break;
            case 5: token.TokenType = etCONST; break;
            case 6: token.TokenType = etTUPLE; break;
            case 10: token.TokenType = etFUNC; break;
            default: break;
        }
    });
}

}  // namespace vorkellb
