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
// them while File's flush is staging blocks of that size.
void EncryptWrittenBlock(TVORKELBufferedFile& File, void* Block, int32_t Size);

// A flush of File: notes the blocks staged from here on ...
void BeginNotingWrittenBlocks(TVORKELBufferedFile& File);
// ... and enciphers them together (or forgets them, when staging failed).
void EncryptNotedBlocks();
void DropNotedBlocks();

// Enciphers Count buffers of BufferSize bytes in place for Table, each as a
// chain of its own. The table manager, which owns the cipher, sets one that
// runs the built-in cipher on several chains at once; without one each
// buffer goes through Table's Encrypt.
using TEncryptBuffersHandler = void (*)(TVORKELTableManagerServices& Table, uint8_t* const* Buffers, int32_t Count,
                                        int32_t BufferSize);
void SetEncryptBuffersHandler(TEncryptBuffersHandler Handler);

}  // namespace vorkelen
