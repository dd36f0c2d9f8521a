/*
 * Sends each staged block either straight to the cipher or into a list kept per thread.
 * BeginNotingWrittenBlocks starts the list for one file; EncryptNotedBlocks enciphers it in one
 * call, and DropNotedBlocks discards it. Blocks of other files are still enciphered at once
 * meanwhile.
 */
#include "engine/storage/files/writes/write_cipher.h"

#include <atomic>
#include <vector>

#include "engine/storage/files/cache/buffered_file.h"

namespace vorkelen {
namespace {

std::atomic<TEncryptBlocksHandler> EncryptBlocksHandler{nullptr};

// The flush staging on this thread: its file and the blocks it noted.
struct TNotedBlocks {
    TVORKELBufferedFile* File = nullptr;
    // Holds pointers, not copies: the staged bytes must stay in place until the list is enciphered
    // or dropped.
    std::vector<TWrittenBlock> Blocks;
};
thread_local TNotedBlocks Noted;

// Enciphers the blocks, side by side when the handler can.
void EncryptBlocks(TVORKELTableManagerServices& Table, const TWrittenBlock* Blocks, int32_t Count) {
    TEncryptBlocksHandler handler = EncryptBlocksHandler.load();
    // A handler returning false must have changed nothing, or the loop would encipher those blocks
    // twice.
    if (handler == nullptr || !handler(Table, Blocks, Count)) {
        for (int32_t i = 0; i < Count; ++i) Table.Encrypt(Blocks[i].Data, Blocks[i].Size);
    }
}

void EncryptOrNote(TVORKELBufferedFile& File, const TWrittenBlock& Block) {
    if (Block.Size <= 0) return;
    if (Noted.File == &File) {
        Noted.Blocks.push_back(Block);
        return;
    }
    EncryptBlocks(*File.TableManager(), &Block, 1);
}

}  // namespace

void SetEncryptBlocksHandler(TEncryptBlocksHandler Handler) { EncryptBlocksHandler.store(Handler); }

void EncryptWrittenBlock(TVORKELBufferedFile& File, void* Block, int32_t Size) {
    EncryptOrNote(File, {static_cast<uint8_t*>(Block), Size});
}

void BeginNotingWrittenBlocks(TVORKELBufferedFile& File) {
    Noted.File = &File;
    Noted.Blocks.clear();
}

void EncryptNotedBlocks() {
    TVORKELBufferedFile* file = Noted.File;
    Noted.File = nullptr;
    if (file == nullptr || Noted.Blocks.empty()) return;
    // Clears the list even when the cipher throws, so no stale pointers remain.
    struct TForget {
        ~TForget() { Noted.Blocks.clear(); }
    } forget;
    EncryptBlocks(*file->TableManager(), Noted.Blocks.data(), static_cast<int32_t>(Noted.Blocks.size()));
}

void DropNotedBlocks() {
    Noted.File = nullptr;
    Noted.Blocks.clear();
}

}  // namespace vorkelen
