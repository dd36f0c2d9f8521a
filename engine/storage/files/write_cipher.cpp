/*
 * Enciphers blocks in place, at once or gathered per thread. After BeginNotingWrittenBlocks, that
 * file's blocks are kept as bare pointers, so they must stay valid until EncryptNotedBlocks passes
 * them to the handler, or to the table's Encrypt when none is set.
 */
#include "engine/storage/files/write_cipher.h"

#include <atomic>
#include <vector>

#include "engine/storage/files/buffered_file.h"

namespace vorkelen {
namespace {

std::atomic<TEncryptBuffersHandler> EncryptBuffersHandler{nullptr};

// The flush staging on this thread: its file and the blocks it noted, all
// of one size.
struct TNotedBlocks {
    TVORKELBufferedFile* File = nullptr;
    int32_t Size = 0;
    std::vector<uint8_t*> Blocks;
};
thread_local TNotedBlocks Noted;

}  // namespace

void SetEncryptBuffersHandler(TEncryptBuffersHandler Handler) { EncryptBuffersHandler.store(Handler); }

void EncryptWrittenBlock(TVORKELBufferedFile& File, void* Block, int32_t Size) {
    if (Size <= 0) return;
    // The first block fixes the size: once one of 4096 bytes is noted, one of 512 is enciphered
    // immediately.
    if (Noted.File == &File && (Noted.Blocks.empty() || Noted.Size == Size)) {
        Noted.Size = Size;
        Noted.Blocks.push_back(static_cast<uint8_t*>(Block));
        return;
    }
    File.TableManager()->Encrypt(Block, Size);
}

void BeginNotingWrittenBlocks(TVORKELBufferedFile& File) {
    Noted.File = &File;
    Noted.Size = 0;
    Noted.Blocks.clear();
}

void EncryptNotedBlocks() {
    TVORKELBufferedFile* file = Noted.File;
    // Cleared before the early return too, so later blocks on this thread are enciphered at once.
    Noted.File = nullptr;
    if (file == nullptr || Noted.Blocks.empty()) return;
    TVORKELTableManagerServices& table = *file->TableManager();
    const auto count = static_cast<int32_t>(Noted.Blocks.size());
    // Empties the list even when the cipher throws, so no stale pointers remain.
    struct TForget {
        ~TForget() { Noted.Blocks.clear(); }
    } forget;
    if (TEncryptBuffersHandler handler = EncryptBuffersHandler.load()) {
        handler(table, Noted.Blocks.data(), count, Noted.Size);
    } else {
        for (uint8_t* block : Noted.Blocks) table.Encrypt(block, Noted.Size);
    }
}

void DropNotedBlocks() {
    Noted.File = nullptr;
    Noted.Blocks.clear();
}

}  // namespace vorkelen
