// The cipher of the blocks a flush writes. A buffer's Write hands the block
// it staged to EncryptWrittenBlock instead of enciphering it itself; while
// a flush stages its blocks they are only noted, and the flush enciphers
// them all at once before they go out, several chains side by side (each
// block stays a chain of its own, so the stored bytes are the same).
#pragma once

#include <cstdint>

namespace vorkelen {

class TVORKELBuffer;
class TVORKELBufferedFile;
class TVORKELTableManagerServices;

// Enciphers Size bytes of Block with the cipher of File's table, or notes
// them while File's flush is staging blocks.
void EncryptWrittenBlock(TVORKELBufferedFile& File, void* Block, int32_t Size);

// Whether File's table can finish a block whose front is already
// enciphered (the built-in cipher can; an application's own cannot).
bool CanEncryptWrittenTail(TVORKELBufferedFile& File);
// For such a table: Block's first Offset bytes (a multiple of 8) are already
// the enciphered bytes of its unchanged front; enciphers the rest, continuing
// the chain from them. Owner, when given, hears WrittenBlockEnciphered once
// Block holds its enciphered bytes (at once, or when the flush enciphers
// what it noted; not at all when the flush fails before).
void EncryptWrittenTail(TVORKELBufferedFile& File, void* Block, int32_t Offset, int32_t Size, TVORKELBuffer* Owner);

// A flush of File: notes the blocks staged from here on ...
void BeginNotingWrittenBlocks(TVORKELBufferedFile& File);
// ... and enciphers them together (or forgets them, when staging failed).
void EncryptNotedBlocks();
void DropNotedBlocks();

// One block to encipher in place for a table: the whole 8-byte blocks of
// Data from Offset to Size, as a chain of its own that continues from the 8
// enciphered bytes before Offset (from the cipher's start at offset 0).
struct TWrittenBlock {
    uint8_t* Data = nullptr;
    int32_t Offset = 0;
    int32_t Size = 0;
    TVORKELBuffer* Owner = nullptr;
};

// Enciphers Count blocks for Table. The table manager, which owns the
// cipher, sets one that runs the built-in cipher on several chains at once
// and returns true; it returns false, having done nothing, when Table's
// cipher is not the built-in one. Without a handler each block that starts
// at offset 0 goes through Table's Encrypt.
using TEncryptBlocksHandler = bool (*)(TVORKELTableManagerServices& Table, const TWrittenBlock* Blocks, int32_t Count);
void SetEncryptBlocksHandler(TEncryptBlocksHandler Handler);
// Whether the handler set can take Table's blocks at any offset.
using TTailCipherQuery = bool (*)(TVORKELTableManagerServices& Table);
void SetTailCipherQuery(TTailCipherQuery Query);

}  // namespace vorkelen
