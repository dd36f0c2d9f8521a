// What the three table files (data, index, BLOB) share at the start of their
// 512-byte headers: the update stamp, four reserved bytes, the format version
// byte and the digest of the engine signature; and the open-time tests of the
// version and the signature, which raise the same errors for all three.
// Also the limits of the sizes the data header gives the other two files,
// checked before any arithmetic with them; and TVORKELTableFile, the base of
// the three files, which keeps the header in memory and reads and writes it.
// The free functions hold no state. TVORKELTableFile's callers hold the table
// manager's locks; the header is read and written inside the file object's
// I/O section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/files/cache/buffered_file.h"
#include "engine/storage/crypto/md5.h"

namespace vorkelen {

inline constexpr std::size_t TableFileHeaderSize = 512;
inline constexpr uint8_t TableFileVersion = 6;

// Offsets of the common prefix.
namespace TableFileHeaderOffset {
inline constexpr std::size_t UpdateStamp = 0;
inline constexpr std::size_t EmptySpace1 = 4;
inline constexpr std::size_t VersionNum = 8;
inline constexpr std::size_t FileSignature = 9;
inline constexpr std::size_t End = 25;
}  // namespace TableFileHeaderOffset

// Limits of the data header's page and block sizes.
inline constexpr int32_t MinIndexPageSize = 1024;
inline constexpr int32_t MaxIndexPageSize = 16384;
inline constexpr int32_t MinBlobBlockSize = 64;
inline constexpr int32_t MaxBlobBlockSize = 65536;

constexpr bool IsValidIndexPageSize(int64_t Value) { return Value >= MinIndexPageSize && Value <= MaxIndexPageSize; }
constexpr bool IsValidBlobBlockSize(int64_t Value) { return Value >= MinBlobBlockSize && Value <= MaxBlobBlockSize; }

// The common prefix of a header as it stands in memory.
struct TVORKELTableFileHeaderPrefix {
    int32_t UpdateStamp = 0;
    uint8_t VersionNum = 0;
    vorkellb::TMD5Digest FileSignature{};

    void WriteImage(uint8_t* Image) const;
    void ReadImage(const uint8_t* Image);
};

// The prefix fields of a whole header (data, index or BLOB) to and from the
// start of its image.
template <class THeader>
void WriteTableFileHeaderPrefix(const THeader& Header, uint8_t* Image) {
    TVORKELTableFileHeaderPrefix{Header.UpdateStamp, Header.VersionNum, Header.FileSignature}.WriteImage(Image);
}

template <class THeader>
void ReadTableFileHeaderPrefix(const uint8_t* Image, THeader& Header) {
    TVORKELTableFileHeaderPrefix prefix;
    prefix.ReadImage(Image);
    Header.UpdateStamp = prefix.UpdateStamp;
    Header.VersionNum = prefix.VersionNum;
    Header.FileSignature = prefix.FileSignature;
}

// The names an error of a table file carries.
struct TVORKELTableFileNames {
    std::string TableName;
    std::string DatabaseName;
};

// Version byte other than 6: 12035 when the engine knows the version, 12036
// otherwise. A signature digest that is neither the current nor the built-in
// one: 12036.
void CheckTableFileVersion(uint8_t VersionNum, const TVORKELTableFileNames& Names);
void CheckTableFileSignature(const vorkellb::TMD5Digest& FileSignature, const TVORKELTableFileNames& Names);
// Whether the signature passes that check.
bool TableFileSignatureAccepted(const vorkellb::TMD5Digest& FileSignature);

// Raises ErrorCode with the table's and the database's names.
[[noreturn]] void RaiseTableFileError(uint16_t ErrorCode, const TVORKELTableFileNames& Names);
// Raises 8961 "Header information corrupt" for the table.
[[noreturn]] void RaiseHeaderCorrupt(const TVORKELTableFileNames& Names);

// Leading and trailing blanks and control characters removed (no CP932
// trail byte is that small).
std::string TrimBlanks(const std::string& Text);

// The digest of the engine signature a new table file carries.
const vorkellb::TMD5Digest& EngineSignatureDigest();

// How many blocks of BufferSize bytes a table file's cache holds: as many as
// fit in MaxBytes, at most MaxCount, at least one.
int32_t TableCacheCapacity(int32_t BufferSize, int32_t MaxBytes, int32_t MaxCount);

// Whether a table file of FileSize bytes is still within the engine's largest
// file size (past it a write raises 9479 "Table is full").
bool TableFileHasRoom(int64_t FileSize);

// Whether a table file's header is enciphered with the table's password like
// its blocks (index and BLOB files), or always stored plain (the data file,
// whose header says whether the table is encrypted at all).
enum class THeaderCipher { Plain, TableCipher };

// What the data, index and BLOB files share: the header as last read or
// changed, its update stamp, and its reading and writing at the start of the
// file, and the growth of the file by blocks counted in the header. THeader
// has UpdateStamp, VersionNum, FileSignature and IsDirty, and WriteImage /
// ReadImage over TableFileHeaderSize bytes; NextEnding is its number of the
// next block at the end of the file (block numbers start at 1).
template <class THeader, THeaderCipher Cipher, int32_t THeader::*NextEnding>
class TVORKELTableFile : public TVORKELBufferedFile {
public:
    using TVORKELBufferedFile::TVORKELBufferedFile;

    // The table manager's proper table name.
    std::string GetProperFileName() override { return FTableManager->GetProperTableName(); }
    int32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }

    // The header is clean afterwards.
    void ReadHeader() override {
        uint8_t image[TableFileHeaderSize];
        {
            TVORKELEngineFileLock lock(*this);
            Seek(0, 0);
            Read(image, static_cast<int32_t>(sizeof image), false);
        }
        TakeHeaderImage(image);
    }

    // When forced or dirty: raises the update stamp and writes the header;
    // true when written.
    bool WriteHeader(bool ForceHeader) override {
        if (!ForceHeader && !FHeader.IsDirty) return false;
        ++FHeader.UpdateStamp;
        uint8_t image[TableFileHeaderSize];
        FHeader.WriteImage(image);
        if (HeaderEnciphered()) FTableManager->Encrypt(image, static_cast<int32_t>(sizeof image));
        {
            TVORKELEngineFileLock lock(*this);
            Seek(0, 0);
            Write(image, static_cast<int32_t>(sizeof image));
        }
        FTableManager->SetWrittenTo(true);
        FHeader.IsDirty = false;
        return true;
    }

    // One more block at the end of the file.
    void AddEndingBlock() override {
        ++(FHeader.*NextEnding);
        FHeader.IsDirty = true;
    }
    int32_t GetIOBlocksUsed() override { return FHeader.*NextEnding - 1; }
    // Raises 9479 once the file has passed the engine's largest file size;
    // checked at every new block, so the names are put together only for the error.
    void CheckRoomToGrow() override {
        if (!TableFileHasRoom(FileSize())) RaiseTableError(vorkelcn::VORKEL_TABLEFULL);
    }

    void UpdateHeaderStamp() override {
        ++FHeader.UpdateStamp;
        FHeader.IsDirty = true;
        FTableManager->SetWrittenTo(true);
    }

    // Rereads the header; true when another process raised its stamp.
    bool CheckForChanges() override {
        const int32_t stamp = FHeader.UpdateStamp;
        ReadHeader();
        return FHeader.UpdateStamp != stamp;
    }

    THeader GetHeader() const { return FHeader; }
    uint8_t VersionNum() const { return FHeader.VersionNum; }
    // Reads the header and raises when its version or signature is not this
    // engine's. Neither changes with a write, so no lock is needed.
    void CheckVersionAndSignature() { ReadAndCheckHeader(); }
    bool HeaderIsDirty() const { return FHeader.IsDirty; }

protected:
    TVORKELTableFileNames Names() const { return {TableName(), ProperDatabaseName()}; }
    [[noreturn]] void RaiseTableError(uint16_t ErrorCode) { RaiseTableFileError(ErrorCode, Names()); }

    // Starts the header afresh from the file and raises when its version or
    // signature is not this engine's.
    void ReadAndCheckHeader() {
        FHeader = {};
        ReadHeader();
        CheckHeaderVersionAndSignature();
    }

    // The same from the header's image as the file's first bytes hold it
    // (deciphered in place where it is enciphered), read by the caller
    // together with what follows it.
    void TakeAndCheckHeader(uint8_t* Image) {
        FHeader = {};
        TakeHeaderImage(Image);
        CheckHeaderVersionAndSignature();
    }

    // An empty header of this engine's version and signature, dirty so that
    // it is written.
    void StartNewHeader() {
        FHeader = {};
        FHeader.VersionNum = TableFileVersion;
        FHeader.FileSignature = EngineSignatureDigest();
        FHeader.IsDirty = true;
    }

    // Cuts the file to NewSize bytes (a write of no bytes there).
    void TruncateFile(int64_t NewSize) {
        {
            TVORKELEngineFileLock lock(*this);
            Seek(NewSize, 0);
            Write(nullptr, 0);
        }
        if (FTableManager->GetForceBufferFlush()) Flush();
    }

    THeader FHeader;

private:
    bool HeaderEnciphered() const { return Cipher == THeaderCipher::TableCipher && FTableManager->GetEncrypted(); }

    // The header from its stored image; clean afterwards.
    void TakeHeaderImage(uint8_t* Image) {
        if (HeaderEnciphered()) FTableManager->Decrypt(Image, static_cast<int32_t>(TableFileHeaderSize));
        FHeader.ReadImage(Image);
        FHeader.IsDirty = false;
    }

    void CheckHeaderVersionAndSignature() {
        // The names are spelt only for the error.
        if (FHeader.VersionNum != TableFileVersion) CheckTableFileVersion(FHeader.VersionNum, Names());
        if (!TableFileSignatureAccepted(FHeader.FileSignature)) CheckTableFileSignature(FHeader.FileSignature, Names());
    }
};

}  // namespace vorkelen
