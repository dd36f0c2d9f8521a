// TVORKELExprToken: one node of a parsed expression (a filter, an expression
// of an SQL statement, a computed column), with the enumerations that classify
// it and the whole-tree walkers.
//
// Ownership: a tree belongs to whoever holds its root. A node owns its
// LeftExpToken, RightExpToken, every token in ArgumentExpTokens, its value
// buffer and its bitmap; the argument list itself never frees its items, so a
// tree is freed with FreeExpressionTree (or held in a TVORKELExprTree), never by
// deleting the root alone. UpperExpToken, ParamExpToken, DataSource,
// SourceObject and FunctionDefinition are references only.
//
// Locks: none. A tree belongs to one filter, statement or field and is used by
// one thread at a time.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/support/lists/sparse_bitmap.h"

namespace vorkellb {

// The kind of node. The values travel in packed trees; keep them exactly.
enum TVORKELExprTokenType : uint8_t {
    etNULL = 0,       // not set
    etUNARY = 1,      // one operand in LeftExpToken: NOT, unary + and -
    etBINARY = 2,     // operands in LeftExpToken and RightExpToken
    etCOMPARE = 3,    // a comparison prepared for execution by the rewriting
    etEXTBINARY = 4,  // a predicate with all operands in ArgumentExpTokens
    etFIELD = 5,      // a column, *, or a sub-select
    etCONST = 6,      // a literal, NULL, or a ? parameter
    etTUPLE = 7,      // never produced by the parser
    etFUNC = 8,       // a function, aggregate, CAST, CASE, or a custom function
};

// The operator of a node. The values travel in packed trees; keep them exactly.
enum TVORKELExprOperator : uint8_t {
    eoNOTDEFINED, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoNOT,
    eoAND, eoOR, eoTUPLE, eoFIELD, eoCONST, eoMINUS, eoPLUS, eoADD, eoSUB, eoMUL,
    eoDIV, eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX, eoAVG, eoSTDDEV, eoLIKE, eoIN,
    eoSUBIN, eoUPPER, eoLOWER, eoBETWEEN, eoNOTBETWEEN, eoNOTLIKE, eoNOTIN, eoNOTSUBIN, eoSUBSTRING, eoREPLACE,
    eoPOS, eoOCCURS, eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH, eoLENGTH, eoLEFT, eoRIGHT, eoREPEAT, eoCONCAT,
    eoCAST, eoEXTRACTYEAR, eoEXTRACTMONTH, eoEXTRACTWEEK, eoEXTRACTDAY, eoEXTRACTDAYOFWEEK, eoEXTRACTDAYOFYEAR,
    eoEXTRACTHOUR, eoEXTRACTMINUTE, eoEXTRACTSECOND,
    eoEXTRACTMSECOND, eoMSECSYEARS, eoMSECSDAYS, eoMSECSHOURS, eoMSECSMINS, eoMSECSSECS, eoMSECSMSECS, eoIF,
    eoCOALESCE, eoIFNULL,
    eoABS, eoROUND, eoMOD, eoACOS, eoASIN, eoATAN, eoATAN2, eoCEILING, eoCOS, eoCOT,
    eoDEGREES, eoEXP, eoFLOOR, eoLOG, eoLOG10, eoPI, eoPOWER, eoRADIANS, eoRAND, eoSIGN,
    eoSIN, eoSQRT, eoTAN, eoTRUNCATE, eoTEXTSEARCH, eoTEXTOCCURS, eoLASTAUTOINC, eoIDENTCURRENT, eoCUSTOMFUNC,
    eoCURDATE,
    eoCURTIME, eoCURTIMESTAMP, eoCURGUID, eoSUBEXISTS, eoNOTSUBEXISTS, eoNULLIF, eoCASE, eoCASEOPTION, eoCASERESULT,
    eoLIST,
};
static_assert(eoLIST == 109, "the operator values are part of the packed-tree format");

// What an expression may contain (see TVORKELExprParser).
enum TVORKELParseModifiers : uint8_t {
    pmAllowAggregates = 0,
    pmAllowAllFields = 1,
    pmAllowExtPredicates = 2,
    pmAllowParameters = 3,
    pmAllowSubSelects = 4,
    pmAllowTableQualifier = 5,
};

// How far the cursor's filter optimiser can answer a node from indexes.
enum TVORKELOptimizeLevel : uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

// A small set of enumeration values, bit n standing for value n.
template <typename Enum, typename Bits>
class TVORKELEnumSet {
public:
    constexpr TVORKELEnumSet() = default;
    constexpr TVORKELEnumSet(std::initializer_list<Enum> Values) {
        for (Enum v : Values) FBits = static_cast<Bits>(FBits | Bit(v));
    }
    static constexpr TVORKELEnumSet FromBits(Bits Value) {
        TVORKELEnumSet s;
        s.FBits = Value;
        return s;
    }
    constexpr Bits ToBits() const { return FBits; }
    constexpr bool Contains(Enum Value) const { return (FBits & Bit(Value)) != 0; }
    constexpr TVORKELEnumSet operator+(Enum Value) const { return FromBits(static_cast<Bits>(FBits | Bit(Value))); }
    constexpr TVORKELEnumSet operator-(Enum Value) const { return FromBits(static_cast<Bits>(FBits & ~Bit(Value))); }
    constexpr bool operator==(const TVORKELEnumSet&) const = default;

private:
    static constexpr Bits Bit(Enum Value) { return static_cast<Bits>(Bits{1} << static_cast<unsigned>(Value)); }
    Bits FBits = 0;
};

// The parser's permissions, held in one byte.
using TVORKELParseOptions = TVORKELEnumSet<TVORKELParseModifiers, uint8_t>;
// Kinds of node named in the type checker's messages.
using TVORKELExprTokenTypeSet = TVORKELEnumSet<TVORKELExprTokenType, uint16_t>;
// Sets of engine data type and subtype codes.
using TVORKELDataTypeSet = std::bitset<256>;
using TVORKELSubTypeSet = std::bitset<256>;

// Object references of tokens and parsers (the cursor or statement manager
// that made a parser, the query manager a token was written in, the source
// table a column is bound to) are TVORKELBaseObject pointers: a holder asks
// which kind of object it has with dynamic_cast.
class TVORKELExprToken : public TVORKELBaseObject {
public:
    // Every token with a value has a buffer of at least this many bytes:
    // room for any fixed-size value (a BCD value is the largest, 34 bytes)
    // and a number's text, so that a conversion in place into one of those
    // never needs more. Longer values size the buffer to themselves.
    static constexpr int32_t MinValueBufferSize = 64;
    // Size of a parameter slot that holds a 32-bit length and a pointer to a
    // copy of a BLOB or long string (see GetParamData). In memory only.
    static constexpr int32_t ParamBlobSlotSize = 4 + static_cast<int32_t>(sizeof(void*));

    // An empty token with a zero-filled value buffer of MinValueBufferSize bytes.
    TVORKELExprToken();
    // Frees the bitmap and the value buffer, not the children.
    ~TVORKELExprToken() override;

    // The value buffer: the node's value in the engine's native form of
    // DataType; strings are zero-terminated. Owned by the token and changed
    // only through ChangeDataSize, ResizeValueBuffer and the copy operations.
    uint8_t* Value() const { return FValue; }
    int32_t ValueBufferSize() const { return FValueBufferSize; }
    // The size of the value in bytes (for strings the length plus the zero).
    int32_t DataSize() const { return FDataSize; }

    // Size 0 frees the buffer; 1 to MinValueBufferSize makes it exactly
    // MinValueBufferSize bytes; a larger size grows it and never shrinks it.
    // New bytes are zero.
    void ResizeValueBuffer(int32_t NewSize);
    // The writer of DataSize: resizes the buffer by the rule above when the
    // size changes.
    void ChangeDataSize(int32_t Value);

    // The argument at a 0-based index, null when there is none.
    TVORKELExprToken* GetArgumentToken(std::size_t Index) const;
    // Lengthens the list as needed (new slots null) and overwrites the slot;
    // the old occupant is not freed.
    void SetArgumentToken(std::size_t Index, TVORKELExprToken* Token);
    int32_t ArgumentCount() const { return static_cast<int32_t>(ArgumentExpTokens.size()); }

    void FreeBitmap();
    // Creates the bitmap when there is none; true when this call created it.
    bool CheckBitmap();

    // Takes every attribute and the value of another token; children are
    // shared, not copied. Positions, OptimizeNumber, ParamExpToken, the pack
    // offsets, FunctionDefinition and the bitmap stay as they are.
    void Copy(const TVORKELExprToken& ExpTokenToCopy);
    // Takes the value, IsNull, InvalidValue, the type, size and decimals.
    void CopyValue(const TVORKELExprToken& ExpTokenToCopy);
    // Makes this token a NULL of the other token's type.
    void CopyAttributes(const TVORKELExprToken& ExpTokenToCopy);

    // How a parameter's value is handed to a statement's parameter buffer. A
    // string of more than 512 characters is reported as a memo; a BLOB or such
    // a string takes a slot of ParamBlobSlotSize bytes holding its size and a
    // pointer to a copy made with std::malloc, which the receiver frees with
    // std::free (size 0 and null for NULL). Other values are copied as they
    // are, DataSize bytes. The pointer is never part of any on-disk or wire image.
    uint8_t GetParamDataType() const;
    uint8_t GetParamSubType() const;
    int32_t GetParamDataSize() const;
    void GetParamData(uint8_t* Buffer) const;

    // Node equality without children, literal or positions.
    bool Compare(const TVORKELExprToken& ExpTokenToCompare) const;
    // True when this token's value equals a raw native value of its DataType.
    bool CompareValue(const uint8_t* Buffer, int32_t BufferDataSize) const;

    // One node's record in a packed tree (see expr_packing.h).
    int32_t GetTotalPackSize() const;
    // Writes the record at DestBufferPos, growing the buffer as it goes;
    // returns the position after the record.
    int32_t CopyToBuffer(std::vector<uint8_t>& DestBuffer, int32_t DestBufferPos) const;
    // Reads a record at SourceBufferPos of a buffer of SourceBufferSize bytes;
    // returns the position after it, or -1 when the record does not fit the
    // buffer or an item's length does not match its field.
    int32_t CopyFromBuffer(const uint8_t* SourceBuffer, int32_t SourceBufferSize, int32_t SourceBufferPos);

    std::string TokenLiteral;
    TVORKELExprTokenType TokenType = etNULL;
    TVORKELExprOperator TokenOperator = eoNOTDEFINED;
    TVORKELOptimizeLevel OptimizeLevel = olNone;
    int32_t OptimizeNumber = -1;
    int32_t OptimizeCount = 0;
    int64_t OptimizeCost = 0;
    int32_t Level = 0;
    std::string FieldName;
    uint16_t FieldNumber = 0;
    std::string SourceAlias;
    TVORKELBaseObject* DataSource = nullptr;
    TVORKELBaseObject* SourceObject = nullptr;
    bool IsParameter = false;
    bool IsNull = false;
    bool InvalidValue = false;
    int32_t PartialLength = 0;
    bool CaseInsensitive = false;
    bool Descending = false;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint8_t DataDecimals = 0;
    int32_t Line = 0;
    int32_t Column = 0;
    TVORKELExprToken* UpperExpToken = nullptr;
    TVORKELExprToken* LeftExpToken = nullptr;
    TVORKELExprToken* RightExpToken = nullptr;
    TVORKELExprToken* ParamExpToken = nullptr;
    std::vector<TVORKELExprToken*> ArgumentExpTokens;
    int32_t LeftPackOffset = 0;
    int32_t RightPackOffset = 0;
    int32_t ExtraPackOffset = 0;
    int32_t ArgumentsPackOffset = 0;
    int32_t PackPos = 0;
    int32_t UnpackPos = 0;
    const vorkelcn::TVORKELFunctionDefinition* FunctionDefinition = nullptr;
    std::unique_ptr<TVORKELSparseBitmap> Bitmap;
    // A long IN list of constants, sorted once by the evaluator so that
    // membership is a binary search; built on first use, never copied.
    std::vector<TVORKELExprToken*> SortedArguments;
    uint32_t SortedLocaleID = 0;
    bool ArgumentsSorted = false;

private:
    void CopyValueBuffer(const TVORKELExprToken& Source);

    uint8_t* FValue = nullptr;
    int32_t FValueBufferSize = 0;
    int32_t FDataSize = 0;
};

// How many levels a tree may have (a lone token is one level). The type
// checker, the rewriting, the evaluator, the copy, the comparison and the text
// recurse once per level; the largest frames, the type checker's for a
// function (about 2.5 KB under AddressSanitizer), keep to about 640 KB at this
// depth, so a 1 MiB stack holds them with room to spare. The parser refuses a
// deeper text and the packed-tree reader a deeper buffer.
inline constexpr int32_t MaxExprTreeDepth = 256;

// Null when the tree has at most MaxDepth levels. Otherwise the first token,
// in post-order (children before their node), whose subtree has more than
// MaxDepth levels: the lowest token at which the tree grows past the bound.
// Walks with an explicit stack, so any tree can be measured.
const TVORKELExprToken* FindTokenBeyondDepth(const TVORKELExprToken* Root, int32_t MaxDepth);

// Frees a whole tree, children and arguments first, and clears the variable.
// Nothing happens for a null root.
void FreeExpressionTree(TVORKELExprToken*& Root);

// Holds a whole tree and frees it with FreeExpressionTree.
struct TVORKELExprTreeDeleter {
    void operator()(TVORKELExprToken* Root) const { FreeExpressionTree(Root); }
};
using TVORKELExprTree = std::unique_ptr<TVORKELExprToken, TVORKELExprTreeDeleter>;

// A deep copy: each new node takes what Copy gives it, with copies of the
// children and arguments (empty argument slots stay empty). Null gives null.
TVORKELExprToken* CopyExpressionTree(const TVORKELExprToken* Root);

// Two trees are equal when their shapes, argument counts and nodes (Compare)
// are equal. Two nulls are equal.
bool CompareExpressionTrees(const TVORKELExprToken* Left, const TVORKELExprToken* Right);

// The first column token in depth-first order, null when there is none.
TVORKELExprToken* FindFirstFieldToken(TVORKELExprToken* Root);
// The operand written last in the source text (by Line, then Column).
TVORKELExprToken* FindLastPlacedToken(TVORKELExprToken* Root);

bool IsUpperLowerToken(const TVORKELExprToken* Token);
// UPPER or LOWER of exactly one column.
bool IsUpperLowerOfFieldToken(const TVORKELExprToken* Token);
bool IsTextSearchToken(const TVORKELExprToken* Token);

}  // namespace vorkellb
