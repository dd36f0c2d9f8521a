// A table's index file: the 512-byte index header (root page of each index,
// the free-page chain, the number of secondary indexes), the 32 index
// definition positions, and then the pages of all B-trees, each a block of
// the block cache (TVORKELPage). Position 0 is the primary index, 1 to
// IndexCount the secondary ones, 31 the full-text index "Sys Text".
//
// TVORKELIndexFile holds the header and all 32 definitions in memory from
// open to close; the definition pointers it hands out stay valid as long as
// the file object lives (their contents change with the index operations).
// The page size comes from the data header through the table manager, and so
// does the encryption flag: the data file is opened first.
//
// Locks: callers hold the table manager's locks; header and definition area
// are read and written inside the file object's I/O section.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/files/cache/buffered_file.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/tables/index_page.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/tables/table_file_header.h"

namespace vorkelcn {

inline constexpr std::size_t IndexHeaderSize = 512;
inline constexpr uint8_t IndexDefinitionPositions = 32;
inline constexpr std::size_t IndexDefinitionAreaSize = IndexDefinitionPositions * IndexDefinitionSize;
// The first page starts here (0x6200).
inline constexpr int64_t IndexFileHeaderSize = IndexHeaderSize + IndexDefinitionAreaSize;
inline constexpr uint8_t MaxSecondaryIndexes = 30;
inline constexpr uint8_t PrimaryIndexPos = 0;
inline constexpr uint8_t TextIndexPos = 31;
inline constexpr const char* TextIndexName = "Sys Text";
inline constexpr uint16_t TextIndexKeySize = 68;
inline constexpr uint16_t AutoPrimaryKeySize = 5;
// The longest key fields any index may have.
inline constexpr int32_t MaxIndexKeySize = 4106;
// Room for the longest key: its fields and the record-ID suffix of an index
// that is not unique. Key, range and bookmark buffers take this size.
inline constexpr int32_t MaxKeyBufferSize = MaxIndexKeySize + 4;
static_assert(IndexFileHeaderSize == 25088);

namespace IndexHeaderOffset {
inline constexpr std::size_t NextFreePage = 25;
inline constexpr std::size_t NextEndingPage = 29;
inline constexpr std::size_t IndexCount = 33;
inline constexpr std::size_t RootPages = 34;
inline constexpr std::size_t DataRootPages = 162;
inline constexpr std::size_t IsDirty = 290;
inline constexpr std::size_t EmptySpace2 = 291;
}  // namespace IndexHeaderOffset
static_assert(IndexHeaderOffset::DataRootPages == IndexHeaderOffset::RootPages + 4 * IndexDefinitionPositions);
static_assert(IndexHeaderOffset::EmptySpace2 + 221 == IndexHeaderSize);
static_assert(IndexHeaderSize == vorkelen::TableFileHeaderSize);

struct TVORKELIndexHeader {
    int32_t UpdateStamp = 0;
    uint8_t VersionNum = 0;
    vorkellb::TMD5Digest FileSignature{};
    int32_t NextFreePage = 0;
    int32_t NextEndingPage = 0;
    uint8_t IndexCount = 0;
    std::array<int32_t, IndexDefinitionPositions> RootPages{};
    std::array<int32_t, IndexDefinitionPositions> DataRootPages{};
    bool IsDirty = false;

    void WriteImage(void* Image) const;  // IndexHeaderSize bytes
    void ReadImage(const void* Image);
};

}  // namespace vorkelcn

namespace vorkelen {

// The automatic primary index on the record ID (key field -1, key size 5,
// unique, no compression, with key statistics).
vorkelcn::TVORKELIndexDefinition MakeAutoPrimaryIndexDefinition();
// The full-text index definition of a table without text-indexed fields:
// "Sys Text", key size 68, full compression, no key statistics.
vorkelcn::TVORKELIndexDefinition MakeTextIndexDefinition();

class TVORKELIndexFile
    : public TVORKELTableFile<vorkelcn::TVORKELIndexHeader, THeaderCipher::TableCipher,
                              &vorkelcn::TVORKELIndexHeader::NextEndingPage> {
public:
    explicit TVORKELIndexFile(TVORKELTableManagerServices* Owner);
    ~TVORKELIndexFile() override;

    // Opens the file, checks version, signature and index count, reads the
    // definitions and sets up the cache.
    void OpenFile() override;
    // Zeroes every definition, then closes.
    void CloseFile() override;
    // A new file with an empty version-6 header and no definitions.
    void CreateFile() override;

    std::unique_ptr<TVORKELBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseCorruptBuffer() final;
    int32_t GetMaxBuffers() override;
    int32_t CalcReadAheadBuffers() override;
    int32_t GetIOBlockSize() override;
    int32_t GetBufferSize() override;
    int64_t GetHeaderSize() override;
    uint8_t GetMRUBuffers() override;
    uint8_t GetBufferExpand() override;
    // Raises 8961 when the table's page size is outside 1,024 to 16,384,
    // before the cache is sized by it.
    void InitializeBuffers() override;
    // Cuts the file back to its header area; every tree is empty afterwards.
    void ClearHeader() override;
    // Raises 8961 at the first finding; beyond the definitions' checks, a
    // page count beyond the file's size, a tree at an unused position and a
    // KeyFieldCount other than the key fields listed are findings.
    void CheckHeader() override;
    // Reports each finding through the cursor's log and, unless VerifyOnly,
    // mends what it can; false when any finding other than one on the
    // full-text definition was reported. Writes nothing itself.
    bool RepairHeader(TVORKELCursorServices* Cursor, bool VerifyOnly) override;
    // Raises 8961 when a tree of positions 0 to IndexCount is empty while
    // the table has records, or has a root while it has none: every index
    // but the full-text index holds one key per record, and a tree that
    // loses its last key gives up its root.
    void CheckTreesAgainstRecordCount(int32_t RecordCount);

    // ---- Definitions ------------------------------------------------------------

    void ReadIndexDefinitions();
    // Writes positions 0 to IndexCount and 31 (the rest as zeros) when Force
    // or when they changed; true when written.
    bool WriteIndexDefinitions(bool Force);
    // Position 0 to 31; null for any other.
    vorkelcn::TVORKELIndexDefinition* GetIndexDefinition(uint8_t IndexPos);
    // Takes over the whole layout of an index; its tree becomes empty.
    void SetIndexDefinition(uint8_t IndexPos, const vorkelcn::TVORKELIndexDefinition* Buffer);
    // Takes over only the name and the key field lists (after a field rename
    // or renumbering).
    void UpdateIndexDefinition(uint8_t IndexPos, const vorkelcn::TVORKELIndexDefinition* Buffer);
    // Raises 9993, 9487 or 12292.
    void AddPrimaryIndex(const vorkelcn::TVORKELIndexDefinition& NewIndexDefinition);
    // Raises 9487, 10010, 10022, 10027 or 12292.
    void AddSecondaryIndex(const vorkelcn::TVORKELIndexDefinition& NewIndexDefinition);
    // With AdjustIndexDefinitions a secondary position is removed and the
    // later ones move down; otherwise the tree is emptied (position 0 becomes
    // the automatic primary index again).
    void DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions);
    // Letter case ignored; an empty name is the primary index.
    bool IndexExists(const std::string& NewName);

    // ---- Header values ------------------------------------------------------------

    int32_t GetRootPageNumber(uint8_t IndexPos) const;
    void SetRootPageNumber(uint8_t IndexPos, int32_t Value);
    int32_t GetDataRootPageNumber(uint8_t IndexPos) const;
    void SetDataRootPageNumber(uint8_t IndexPos, int32_t Value);
    // The head of the free-page chain, or a new page at the end.
    int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(int32_t Value);
    // 0 always; otherwise 1 to the last page.
    bool IsValidPageNumber(int32_t PageNumber) const;

    uint8_t IndexCount() const { return FHeader.IndexCount; }
    void SetIndexCount(uint8_t Value);
    // The primary index is the automatic one on the record ID.
    bool AutoPrimaryIndex() const { return FIndexDefinitions[0].KeyFields[0] == vorkelcn::RecordIDFieldNum; }
    bool IndexesAreDirty() const { return FIndexesAreDirty; }

    // Working memory of this file's pages for deciphering (one page at a time).
    std::vector<uint8_t>& PageScratch() { return FPageScratch; }

private:
    [[noreturn]] void RaiseIndexError(uint16_t ErrorCode, const std::string& IndexName,
                                      const std::string& FieldName = {});
    int32_t IndexPageSize() const;
    // Raises 12292 for a key field that names no field or a BLOB field.
    void CheckKeyFields(const vorkelcn::TVORKELIndexDefinition& Definition, const std::string& IndexName);
    // At open: each definition in use has a known key compression and at
    // most 128 key fields; 12036 otherwise.
    void CheckDefinitionRanges();
    // Copies the layout fields of an index definition into a position.
    void TakeLayout(uint8_t IndexPos, const vorkelcn::TVORKELIndexDefinition& Source);

    bool FIndexesAreDirty = false;
    std::array<vorkelcn::TVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions> FIndexDefinitions;
    // Per position: the definition as read held a flag byte that no write
    // produces (a Boolean other than 0 or 1, a descending flag past the key
    // fields). The flags decide how keys are built, so such a definition
    // would build keys the index does not hold: the header check refuses it
    // and the header repair mends it (the index is then rebuilt).
    std::array<bool, vorkelcn::IndexDefinitionPositions> FFlagsDamaged{};
    std::vector<uint8_t> FPageScratch;
};

}  // namespace vorkelen
