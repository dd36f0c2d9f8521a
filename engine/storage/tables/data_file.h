// A table's data file: the 512-byte data header (never enciphered, so that
// the encryption flag and the password digest can be read before a password
// is known), the field definitions after it, and then the fixed-length record
// slots, each a block of the block cache.
//
// TVORKELDataFile owns the header as last read or changed and the field
// definitions (allocated from open or SetFieldDefinitions until close); the
// pointers it hands out stay valid until then. vorkelen::TVORKELRecord is the
// cached buffer of one record slot and belongs to the file's cache.
//
// Locks: callers hold the table manager's locks. The header and the
// definition area are read and written inside the file object's I/O section.
// The record, table and semaphore byte locks make one attempt each; retries
// belong to the table manager.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/files/cache/buffered_file.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/tables/table_file_header.h"

namespace vorkelcn {

inline constexpr std::size_t DataHeaderSize = 512;
inline constexpr uint16_t MaxTableFields = 1024;
inline constexpr uint16_t MaxTableBlobFields = 256;
inline constexpr std::size_t MaxTableDescriptionLength = 100;
// Bytes before the first field of a record: status, record number, ID, hash.
inline constexpr uint16_t RecordPrefixSize = 25;
// The longest record slot: lengths are multiples of 8 and at most 65,534.
inline constexpr uint16_t MaxRecordLength = 65528;
// LastUpdated is stored as the calendar date-time minus this many days.
inline constexpr double LastUpdatedBias = 693594.0;

namespace DataHeaderOffset {
inline constexpr std::size_t NextFreeRecord = 25;
inline constexpr std::size_t NextEndingRecord = 29;
inline constexpr std::size_t LastRecordID = 33;
inline constexpr std::size_t LastAutoIncID = 37;
inline constexpr std::size_t RecordCount = 41;
inline constexpr std::size_t RecordLength = 45;
inline constexpr std::size_t FieldCount = 47;
inline constexpr std::size_t BlobFieldCount = 49;
inline constexpr std::size_t BlobBlockSize = 51;
inline constexpr std::size_t LastBlobSignature = 55;
inline constexpr std::size_t IndexPageSize = 59;
inline constexpr std::size_t LastUpdated = 63;
inline constexpr std::size_t Description = 71;
inline constexpr std::size_t Encrypted = 172;
inline constexpr std::size_t Digest = 173;
inline constexpr std::size_t LocaleID = 189;
inline constexpr std::size_t UserMajorVersion = 193;
inline constexpr std::size_t UserMinorVersion = 195;
inline constexpr std::size_t IsDirty = 197;
inline constexpr std::size_t EmptySpace2 = 198;
}  // namespace DataHeaderOffset
static_assert(DataHeaderOffset::EmptySpace2 + 314 == DataHeaderSize);
static_assert(DataHeaderSize == vorkelen::TableFileHeaderSize);
static_assert(DataHeaderOffset::NextFreeRecord == vorkelen::TableFileHeaderOffset::End);

// Offsets inside a record slot.
namespace RecordOffset {
inline constexpr std::size_t Status = 0;
inline constexpr std::size_t Number = 1;  // NextFreeNumber of a free slot, OriginalNumber of an active one
inline constexpr std::size_t ID = 5;
inline constexpr std::size_t Hash = 9;
}  // namespace RecordOffset
static_assert(RecordOffset::Hash + 16 == RecordPrefixSize);

// Record status byte.
inline constexpr uint8_t rsActive = 0;
inline constexpr uint8_t rsFree = 1;

// The data header as it stands in memory.
struct TVORKELDataHeader {
    int32_t UpdateStamp = 0;
    uint8_t VersionNum = 0;
    vorkellb::TMD5Digest FileSignature{};
    int32_t NextFreeRecord = 0;
    int32_t NextEndingRecord = 0;
    int32_t LastRecordID = 0;
    int32_t LastAutoIncID = 0;
    int32_t RecordCount = 0;
    uint16_t RecordLength = 0;
    uint16_t FieldCount = 0;
    uint16_t BlobFieldCount = 0;
    int32_t BlobBlockSize = 0;
    int32_t LastBlobSignature = 0;
    int32_t IndexPageSize = 0;
    double LastUpdated = 0;  // the calendar date-time minus LastUpdatedBias
    std::string Description;  // at most 100 characters
    bool Encrypted = false;
    vorkellb::TMD5Digest Digest{};
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool IsDirty = false;

    void WriteImage(void* Image) const;  // DataHeaderSize bytes
    void ReadImage(const void* Image);
};

}  // namespace vorkelcn

namespace vorkelen {

class TVORKELDataFile;

// The cached buffer of one record slot.
class TVORKELRecord : public TVORKELBuffer {
public:
    explicit TVORKELRecord(TVORKELDataFile* Owner);

    // Takes the slot read from disk (deciphered for an encrypted table)
    // unless the buffer is in use, dirty or holds newer data (ReadFlag,
    // cleared here once).
    void Read(const void* ReadBuffer) override;
    // Puts the slot into the staging area, enciphered for an encrypted table.
    void Write(void* WriteBuffer) override;
    // A slot is its disk bytes deciphered in place, so a run can read it
    // straight into the buffer.
    uint8_t* InPlaceReadTarget() override;
    void FinishInPlaceRead() override;

    uint8_t Status() const;
    void SetStatus(uint8_t Value);
    // The next record of the free chain; 0 unless the slot is free.
    int32_t NextFreeNumber() const;
    void SetNextFreeNumber(int32_t Value);
    // The slot's own record number; setting it does not mark the buffer dirty.
    int32_t OriginalNumber() const;
    void SetOriginalNumber(int32_t Value);
    int32_t ID() const;
    void SetID(int32_t Value);
    vorkellb::TMD5Digest Hash() const;
    void SetHash(const vorkellb::TMD5Digest& Value);

private:
    TVORKELDataFile* DataFile() const;
};

class TVORKELDataFile
    : public TVORKELTableFile<vorkelcn::TVORKELDataHeader, THeaderCipher::Plain,
                              &vorkelcn::TVORKELDataHeader::NextEndingRecord> {
public:
    explicit TVORKELDataFile(TVORKELTableManagerServices* Owner);
    ~TVORKELDataFile() override;

    // Opens the file and checks version, signature, field count and the
    // header's date (12036); for an encrypted table has the
    // table manager find the password; then reads the field definitions,
    // checks the ranges of their codes (12036) and sets up the cache.
    void OpenFile() override;
    // Frees the field definitions, then closes.
    void CloseFile() override;
    // A new file with an empty version-6 header; the table manager then fills
    // it with UpdateHeader and SetFieldDefinitions and writes both.
    void CreateFile() override;

    std::unique_ptr<TVORKELBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseCorruptBuffer() override;
    // Raises 9479 also once the records reach the engine's largest count.
    void CheckRoomToGrow() override;
    int32_t GetMaxBuffers() override;
    int32_t CalcReadAheadBuffers() override;
    int32_t GetIOBlockSize() override;
    int32_t GetBufferSize() override;
    int64_t GetHeaderSize() override;
    uint8_t GetMRUBuffers() override;
    uint8_t GetBufferExpand() override;
    int32_t GetReadAheadCount(TVORKELCursorServices* Cursor, uint8_t Direction) override;
    // Records the local date and time as LastUpdated with every write.
    bool WriteHeader(bool ForceHeader) override;
    // Empties the table: the file is cut back to the header and definitions
    // and the record counters start again.
    void ClearHeader() override;
    // Raises at the first finding (8961, or 15878 for a missing locale);
    // a BlobFieldCount other than the BLOB fields defined, and a
    // RecordCount below 0 or above the record slots, are findings too.
    void CheckHeader() override;
    // Reports each finding through the cursor's log and, unless VerifyOnly,
    // mends it; false when anything was found. Writes nothing itself.
    bool RepairHeader(TVORKELCursorServices* Cursor, bool VerifyOnly) override;

    // ---- Field definitions ----------------------------------------------------

    // Replaces the definitions (once, when the table is created): counts the
    // BLOB fields (9498 past 256) and computes the record length (9477 past
    // 65,534).
    void SetFieldDefinitions(uint16_t Count, const vorkelcn::TVORKELFieldDefinition* const* Definitions);
    void ReadFieldDefinitions();
    // Writes the definition area when it changed; true when written.
    bool WriteFieldDefinitions();
    void FreeFieldDefinitions();
    // 0xFFFF RecordID, 0xFFFE RecordHash, else the definition at that
    // 1-based position; null outside 1 to FieldCount.
    vorkelcn::TVORKELFieldDefinition* GetFieldDefinitionByPos(uint16_t FieldIndex);
    // By field number or name (letter case ignored); sets the definition's
    // FieldPos. Null when there is none.
    vorkelcn::TVORKELFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
    vorkelcn::TVORKELFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
    // 0xFFFF, 0xFFFE, the 1-based position, or 0 when there is no such field.
    uint16_t GetFieldNumber(const std::string& NameOfField);
    // Takes over number, name, subtype, description, required flag and the
    // minimum, maximum and default texts; the layout stays.
    void UpdateFieldDefinitionByPos(uint16_t FieldIndex, const vorkelcn::TVORKELFieldDefinition* Definition);

    // ---- Header values ----------------------------------------------------------

    void UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                      bool NewEncrypted, const vorkellb::TMD5Digest& NewDigest, const std::string& NewDescription,
                      int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID);
    void IncRecordCount();
    void DecRecordCount();
    // The head of the free-record chain, or a new slot at the end.
    int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(int32_t Value);
    int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
    void SetLastRecordID(int32_t Value);
    // The next record ID (after the largest 32-bit value comes 1).
    int32_t GetNextRecordID();
    int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
    void SetLastAutoIncID(int32_t Value);
    int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
    void SetLastBlobSignature(int32_t Value);
    int32_t GetNextBlobSignature();

    // ---- Byte locks (one attempt each) ------------------------------------------

    bool LockRecord(int32_t RecordToLock);
    bool UnlockRecord(int32_t RecordToUnlock);
    // The locks of First to Last, every one held through this file, in one
    // unlock of their bytes (one system call for a file on disk).
    bool UnlockRecords(int32_t First, int32_t Last);
    // Covers the byte of every record number, so it conflicts with any record lock.
    bool LockTable();
    bool UnlockTable();
    bool LockSemaphore(int32_t SemaphoreToLock);
    bool UnlockSemaphore(int32_t SemaphoreToUnlock);

    // ---- Properties ---------------------------------------------------------------

    const std::string& Description() const { return FHeader.Description; }
    // The calendar date-time of the last header write.
    double LastUpdated() const { return FHeader.LastUpdated + vorkelcn::LastUpdatedBias; }
    bool Encrypted() const { return FHeader.Encrypted; }
    int32_t RecordCount() const { return FHeader.RecordCount; }
    void SetRecordCount(int32_t Value);
    uint16_t FieldCount() const { return FHeader.FieldCount; }
    uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount; }
    int32_t BlobBlockSize() const { return FHeader.BlobBlockSize; }
    int32_t IndexPageSize() const { return FHeader.IndexPageSize; }
    int32_t LocaleID() const { return FHeader.LocaleID; }
    uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion; }
    uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion; }
    uint16_t RecordLength() const { return FHeader.RecordLength; }
    bool FieldsAreDirty() const { return FFieldsAreDirty; }

    // Enciphers or deciphers a buffer of this table (record slots and the
    // definition area) when the table is encrypted.
    void EncryptBuffer(void* Buffer, int32_t BufferSize);
    void DecryptBuffer(void* Buffer, int32_t BufferSize);

private:
    int64_t DefinitionAreaSize() const;
    // At open, before anything is read by them: the header's date and each
    // definition's codes (type, subtype, BCD places, case, compression)
    // within the values they have; 12036 otherwise.
    void CheckHeaderRanges();
    void CheckDefinitionRanges();

    // The definition at a 0-based position, null when there is none.
    vorkelcn::TVORKELFieldDefinition* DefinitionAt(std::size_t Index) const {
        return Index < FFieldDefinitions.size() ? FFieldDefinitions[Index].get() : nullptr;
    }
    // The slot of a 0-based position below MaxTableFields, made when missing.
    std::unique_ptr<vorkelcn::TVORKELFieldDefinition>& SlotAt(std::size_t Index) {
        if (Index >= FFieldDefinitions.size()) FFieldDefinitions.resize(Index + 1);
        return FFieldDefinitions[Index];
    }

    bool FFieldsAreDirty = false;
    // Only as many slots as positions were ever filled since the last free:
    // an open and close of a table touches no more than its fields.
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> FFieldDefinitions;
    vorkelcn::TVORKELFieldDefinition FRecordIDField;
    vorkelcn::TVORKELFieldDefinition FRecordHashField;
};

}  // namespace vorkelen
