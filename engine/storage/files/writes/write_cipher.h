// The cipher of the blocks a flush writes. A buffer's Write hands the block
// it staged to EncryptWrittenBlock instead of enciphering it itself; while
// a flush stages its blocks they are only noted, and the flush enciphers
// them all at once before they go out, several chains side by side (each
// block stays a chain of its own, so the stored bytes are the same).
#pragma once

#include <cstdint>

namespace vorkelen {

class TVORKELBufferedFile;
class TVORKELTableManagerServices;

// Enciphers Size bytes of Block with the cipher of File's table, or notes
// them while File's flush is staging blocks.
void EncryptWrittenBlock(TVORKELBufferedFile& File, void* Block, int32_t Size);

// A flush of File: notes the blocks staged from here on ...
void BeginNotingWrittenBlocks(TVORKELBufferedFile& File);
// ... and enciphers them together (or forgets them, when staging failed).
void EncryptNotedBlocks();
void DropNotedBlocks();

// One block to encipher in place for a table, as a chain of its own: the
// whole 8-byte blocks of its Size bytes.
struct TWrittenBlock {
    uint8_t* Data = nullptr;
    int32_t Size = 0;
};

// Enciphers Count blocks for Table. The table manager, which owns the
// cipher, sets one that runs the built-in cipher on several chains at once
// and returns true; it returns false, having done nothing, when Table's
// cipher is not the built-in one. Without a handler, or on false, each
// block goes through Table's Encrypt.
using TEncryptBlocksHandler = bool (*)(TVORKELTableManagerServices& Table, const TWrittenBlock* Blocks, int32_t Count);
void SetEncryptBlocksHandler(TEncryptBlocksHandler Handler);

}  // namespace vorkelen
