/*
 * Keeps a table's data file: a fixed header, a run of field definitions, then fixed-length records
 * cached as buffers. An open takes header and definitions from disk, checks them and only then
 * sizes the cache, because every geometry method answers from the header in memory. Changes to
 * that header or to the definitions only set a dirty flag; WriteHeader and WriteFieldDefinitions
 * later carry them to disk. Records are deciphered as they enter their buffer and enciphered in
 * the outgoing copy. CheckHeader raises at the first broken rule, while RepairHeader reports its
 * findings and can mend many of them. Record, table and semaphore locks are byte ranges counted
 * down from bases the engine manager supplies.
 */
#include "engine/storage/tables/data_file.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/storage/files/writes/write_cipher.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/byte_image.h"

namespace vorkelcn {

namespace {

using platform::ReadShortString;
using platform::WriteShortString;

}  // namespace

namespace D = DataHeaderOffset;

// Image must hold DataHeaderSize bytes. The area is zeroed first so that bytes no field covers,
// such as the tail of a short description, are the same at every write instead of leftovers from
// the caller's memory.
void TVORKELDataHeader::WriteImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    std::memset(p, 0, DataHeaderSize);
    vorkelen::WriteTableFileHeaderPrefix(*this, p);
    platform::WriteLE<int32_t>(p, D::NextFreeRecord, NextFreeRecord);
    platform::WriteLE<int32_t>(p, D::NextEndingRecord, NextEndingRecord);
    platform::WriteLE<int32_t>(p, D::LastRecordID, LastRecordID);
    platform::WriteLE<int32_t>(p, D::LastAutoIncID, LastAutoIncID);
    platform::WriteLE<int32_t>(p, D::RecordCount, RecordCount);
    platform::WriteLE<uint16_t>(p, D::RecordLength, RecordLength);
    platform::WriteLE<uint16_t>(p, D::FieldCount, FieldCount);
    platform::WriteLE<uint16_t>(p, D::BlobFieldCount, BlobFieldCount);
    platform::WriteLE<int32_t>(p, D::BlobBlockSize, BlobBlockSize);
    platform::WriteLE<int32_t>(p, D::LastBlobSignature, LastBlobSignature);
    platform::WriteLE<int32_t>(p, D::IndexPageSize, IndexPageSize);
    platform::WriteLE<double>(p, D::LastUpdated, LastUpdated);
    WriteShortString(p, D::Description, MaxTableDescriptionLength, Description);
    p[D::Encrypted] = Encrypted ? 1 : 0;
    std::memcpy(p + D::Digest, Digest.data(), Digest.size());
    platform::WriteLE<int32_t>(p, D::LocaleID, LocaleID);
    platform::WriteLE<uint16_t>(p, D::UserMajorVersion, UserMajorVersion);
    platform::WriteLE<uint16_t>(p, D::UserMinorVersion, UserMinorVersion);
    p[D::IsDirty] = IsDirty ? 1 : 0;
}

// Mirrors WriteImage offset for offset, so a field added to one must be added to the other.
// Nothing is validated here: counts and sizes arrive as stored, and the flags take every non-zero
// byte as true.
void TVORKELDataHeader::ReadImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    vorkelen::ReadTableFileHeaderPrefix(p, *this);
    NextFreeRecord = platform::ReadLE<int32_t>(p, D::NextFreeRecord);
    NextEndingRecord = platform::ReadLE<int32_t>(p, D::NextEndingRecord);
    LastRecordID = platform::ReadLE<int32_t>(p, D::LastRecordID);
    LastAutoIncID = platform::ReadLE<int32_t>(p, D::LastAutoIncID);
    RecordCount = platform::ReadLE<int32_t>(p, D::RecordCount);
    RecordLength = platform::ReadLE<uint16_t>(p, D::RecordLength);
    FieldCount = platform::ReadLE<uint16_t>(p, D::FieldCount);
    BlobFieldCount = platform::ReadLE<uint16_t>(p, D::BlobFieldCount);
    BlobBlockSize = platform::ReadLE<int32_t>(p, D::BlobBlockSize);
    LastBlobSignature = platform::ReadLE<int32_t>(p, D::LastBlobSignature);
    IndexPageSize = platform::ReadLE<int32_t>(p, D::IndexPageSize);
    LastUpdated = platform::ReadLE<double>(p, D::LastUpdated);
    Description = ReadShortString(p, D::Description, MaxTableDescriptionLength);
    Encrypted = p[D::Encrypted] != 0;
    std::memcpy(Digest.data(), p + D::Digest, Digest.size());
    LocaleID = platform::ReadLE<int32_t>(p, D::LocaleID);
    UserMajorVersion = platform::ReadLE<uint16_t>(p, D::UserMajorVersion);
    UserMinorVersion = platform::ReadLE<uint16_t>(p, D::UserMinorVersion);
    IsDirty = p[D::IsDirty] != 0;
}

}  // namespace vorkelcn

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;
namespace R = vorkelcn::RecordOffset;

namespace {

// The local date and time as a calendar date-time.
double LocalNowDateTime() {
    // The clock is read once for both parts, so date and time belong to the same moment even
    // around midnight.
    const vorkellb::TVORKELDayTime now = vorkellb::LocalDayTimeNow();
    return vorkellb::DayTimeToDateTime(now.Date, now.Time);
}

// Integer division drops the remainder after 7 is added: 41 becomes 48 / 8 * 8 = 48, while 40
// becomes 47 / 8 * 8 = 40 and stays as it is. Value must not be negative.
int64_t RoundUpTo8(int64_t Value) { return (Value + 7) / 8 * 8; }

// The types whose definition carries a length of its own. For other types CheckHeader demands a
// length of 0 and RepairHeader sets it to 0.
bool IsLengthType(uint8_t DataType) {
    return DataType == vorkelcn::dtString || DataType == vorkelcn::dtBytes || DataType == vorkelcn::dtVarBytes;
}

// Meaningful for the types IsLengthType accepts. CheckHeader and RepairHeader both take the limit
// from here, so a length cut by a repair passes the later check.
uint16_t LengthLimit(const TVORKELFieldDefinition& Definition) {
    return Definition.SubType == vorkelcn::stWideChar ? vorkelcn::MaxWideCharLength : vorkelcn::MaxFieldLength;
}

bool SameNameNoCase(const std::string& A, const std::string& B) { return vorkellb::CompareAnsiTextNoCase(A, B) == 0; }

// Whether a name holds only ASCII letters and digits: the name comparison
// compares such names letter by letter without the collation.
bool IsPlainName(std::string_view Name) {
    return std::all_of(Name.begin(), Name.end(), [](char C) {
        return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
    });
}

// Whether two of the field names are the same without regard to case, the
// name of one as stored beside the other's without its leading and trailing
// blanks. Plain names (nearly all) are found in one sort of their bytes
// upper-cased; a pair with any other name is compared both ways as the locale
// compares names. A table of many fields is thus checked at every open
// without a comparison of every pair.
bool HasDuplicateFieldName(const std::vector<const std::string*>& Names) {
    // The views point into the strings behind Names, which must stay unchanged until this returns.
    std::vector<std::string_view> plain;
    std::vector<std::size_t> others;
    plain.reserve(Names.size());
    for (std::size_t i = 0; i < Names.size(); ++i) {
        if (IsPlainName(*Names[i])) {
            plain.push_back(*Names[i]);
        } else {
            others.push_back(i);
        }
    }
    // Two plain names are the same to the name comparison exactly when they
    // have the same length and the same letters whatever their case, so any
    // order that groups such names finds them side by side: by length, then
    // by the upper-cased bytes.
    auto upper = [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; };
    // A strict order in which neither of two names comes before the other exactly when they match:
    // "Id" and "ID" both have length 2 and upper-case to the same bytes, so before is false both
    // ways.
    auto before = [&upper](std::string_view A, std::string_view B) {
        if (A.size() != B.size()) return A.size() < B.size();
        for (std::size_t i = 0; i < A.size(); ++i) {
            const char a = upper(A[i]);
            const char b = upper(B[i]);
            if (a != b) return a < b;
        }
        return false;
    };
    std::sort(plain.begin(), plain.end(), before);
    for (std::size_t i = 1; i < plain.size(); ++i) {
        // After the sort a name never comes before its left neighbour, so "not before" can only
        // mean equal. One pass over neighbours is therefore enough.
        if (!before(plain[i - 1], plain[i])) return true;
    }
    // Each unplain name is set against the whole list, plain names included, because the sorted
    // pass above never saw it.
    for (std::size_t i : others) {
        const std::string trimmed = TrimBlanks(*Names[i]);
        for (std::size_t k = 0; k < Names.size(); ++k) {
            if (k == i) continue;
            // Trimming is done on one side at a time: " Ab" beside "AB" matches through the first
            // test, and the same pair met from the other side matches through the second.
            // RepairHeader compares a trimmed name with a stored one in the same way.
            if (SameNameNoCase(trimmed, *Names[k]) || SameNameNoCase(TrimBlanks(*Names[k]), *Names[i])) return true;
        }
    }
    return false;
}

// A BCD value has 0 to 4 places; a BLOB value is compressed at level 0 to 9.
constexpr uint8_t kMaxBcdDecimals = 4;
constexpr uint8_t kMaxCompressionLevel = 9;

// Day numbers far beyond any calendar date: a LastUpdated outside them is damage.
constexpr double kMaxLastUpdated = 10000000.0;
// What an open reads first at the least: the header and the definitions of a
// table of up to ten fields.
constexpr std::size_t kOpeningReadSize = 8192;

// The subtypes each type defines; any subtype of a string is a VARCHAR.
bool IsDefinedSubType(uint8_t DataType, uint8_t SubType) {
    switch (DataType) {
        case vorkelcn::dtString: return true;
        case vorkelcn::dtBlob:
            return SubType == vorkelcn::stBlob || SubType == vorkelcn::stMemo || SubType == vorkelcn::stGraphic;
        case vorkelcn::dtInteger: return SubType == vorkelcn::stNone || SubType == vorkelcn::stAutoInc;
        case vorkelcn::dtFloat: return SubType == vorkelcn::stNone || SubType == vorkelcn::stMoney;
        default: return SubType == vorkelcn::stNone;
    }
}

// A record length that the record arithmetic can work with.
bool IsUsableRecordLength(uint16_t Value) {
    return Value >= 8 && Value % 8 == 0 && Value <= vorkelcn::MaxRecordLength;
}

}  // namespace

// ---------------------------------------------------------------------------
// TVORKELRecord

TVORKELRecord::TVORKELRecord(TVORKELDataFile* Owner) : TVORKELBuffer(Owner) {
    // The prefix is always addressable, whatever length a damaged header gives.
    if (FBufferSize < vorkelcn::RecordPrefixSize) {
        // The accessors below read status, number, ID and hash at fixed offsets without looking at
        // FBufferSize, so they depend on this minimum.
        vorkellb::ResizeBuffer(vorkelcn::RecordPrefixSize, FBuffer, FBufferSize, false);
    }
}

// The downcast holds because the constructor accepts nothing but a TVORKELDataFile as owner.
TVORKELDataFile* TVORKELRecord::DataFile() const { return static_cast<TVORKELDataFile*>(FBufferedFile); }

// The image from disk is dropped when a user holds the record, when it has unwritten changes or
// when FReadFlag is set. Dropping it also clears FReadFlag, so that flag holds off one read and no
// more.
void TVORKELRecord::Read(const void* ReadBuffer) {
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        FReadFlag = false;
        return;
    }
    const int32_t size = TransferSize();
    if (size > 0) {
        std::memcpy(FBuffer, ReadBuffer, static_cast<std::size_t>(size));
        // Deciphering works on the record's own copy; ReadBuffer stays as it came from disk.
        DataFile()->DecryptBuffer(FBuffer, size);
    }
    FIsDirty = false;
}

// Offers the record's own buffer as the target of a disk read, which saves the copy Read makes.
// That works only when the transfer is exactly one I/O block; otherwise the answer is null and the
// bytes have to come through Read.
uint8_t* TVORKELRecord::InPlaceReadTarget() {
    const int32_t blockSize = BufferedFile()->GetIOBlockSize();
    return blockSize > 0 && TransferSize() == blockSize ? FBuffer : nullptr;
}

// Completes a read made into InPlaceReadTarget. Unlike Read it tests no flags, since the old
// contents have already been overwritten by the time it runs, so whether the buffer may be
// replaced has to be settled beforehand.
void TVORKELRecord::FinishInPlaceRead() {
    DataFile()->DecryptBuffer(FBuffer, TransferSize());
    FIsDirty = false;
}

void TVORKELRecord::Write(void* WriteBuffer) {
    const int32_t size = TransferSize();
    if (size > 0) {
        std::memcpy(WriteBuffer, FBuffer, static_cast<std::size_t>(size));
        // The copy is enciphered, never FBuffer, so the cached record stays readable after it has
        // been written.
        DataFile()->EncryptBuffer(WriteBuffer, size);
    }
    // Both flags drop as soon as the bytes are staged. A setter that marks the record dirty after
    // this point makes it due for another write.
    FWriteFlag = false;
    FIsDirty = false;
}

uint8_t TVORKELRecord::Status() const { return FBuffer[R::Status]; }

void TVORKELRecord::SetStatus(uint8_t Value) {
    FBuffer[R::Status] = Value;
    FIsDirty = true;
}

// The four bytes at R::Number serve two purposes: in a free record they link to the next free one,
// in other records they hold the original number. Asking an occupied record for its link gives 0,
// the end of the chain, instead of a misread number.
int32_t TVORKELRecord::NextFreeNumber() const {
    return Status() == vorkelcn::rsFree ? platform::ReadLE<int32_t>(FBuffer, R::Number) : 0;
}

// Leaves the status alone. NextFreeNumber gives the link back only once the status is rsFree, so a
// record being freed needs SetStatus as well.
void TVORKELRecord::SetNextFreeNumber(int32_t Value) {
    platform::WriteLE<int32_t>(FBuffer, R::Number, Value);
    FIsDirty = true;
}

// Reads the same bytes as NextFreeNumber but without looking at the status, so on a free record it
// returns the chain link.
int32_t TVORKELRecord::OriginalNumber() const { return platform::ReadLE<int32_t>(FBuffer, R::Number); }

void TVORKELRecord::SetOriginalNumber(int32_t Value) { platform::WriteLE<int32_t>(FBuffer, R::Number, Value); }

int32_t TVORKELRecord::ID() const { return platform::ReadLE<int32_t>(FBuffer, R::ID); }

void TVORKELRecord::SetID(int32_t Value) {
    platform::WriteLE<int32_t>(FBuffer, R::ID, Value);
    FIsDirty = true;
}

vorkellb::TMD5Digest TVORKELRecord::Hash() const {
    vorkellb::TMD5Digest digest;
    std::memcpy(digest.data(), FBuffer + R::Hash, digest.size());
    return digest;
}

void TVORKELRecord::SetHash(const vorkellb::TMD5Digest& Value) {
    std::memcpy(FBuffer + R::Hash, Value.data(), Value.size());
    FIsDirty = true;
}

// ---------------------------------------------------------------------------
// TVORKELDataFile: life of the file

TVORKELDataFile::TVORKELDataFile(TVORKELTableManagerServices* Owner) : TVORKELTableFile(Owner) {
    // Two fields that exist in every record's prefix but not in the stored definitions. They carry
    // reserved field numbers and are kept apart from FFieldDefinitions, so FieldCount and the
    // definition area never include them; the lookups by position, number and name each test for
    // them first.
    FRecordIDField.FieldNum = vorkelcn::RecordIDStoredFieldNum;
    FRecordIDField.FieldName = "RecordID";
    FRecordIDField.DataType = vorkelcn::dtInteger;
    FRecordIDField.DataSize = 4;
    FRecordIDField.Offset = R::ID;

    FRecordHashField.FieldNum = vorkelcn::RecordHashStoredFieldNum;
    FRecordHashField.FieldName = "RecordHash";
    FRecordHashField.DataType = vorkelcn::dtBytes;
    FRecordHashField.SubType = vorkelcn::stRecordHash;
    FRecordHashField.Length = 16;
    FRecordHashField.DataSize = 16;
    FRecordHashField.Offset = R::Hash;
    FFieldsAreDirty = false;
}

TVORKELDataFile::~TVORKELDataFile() {
    try {
        // Closing belongs here and not only in the base: once the base destructor runs, virtual
        // calls no longer reach this class's overrides.
        CloseFile();
    } catch (...) {
        // A destructor cannot report; the base frees what is left.
    }
}

// The order matters: the header must be known before its count sizes the definitions, the password
// must be verified before enciphered definitions are read, and the record length must be in place
// before the cache is set up.
void TVORKELDataFile::OpenFile() {
    TVORKELBufferedFile::OpenFile();
    // The header and the field definitions after it come in one read when
    // they fit what is read first: kOpeningReadSize bytes, or more when the
    // header as last read (the table's open reads it once before its lock)
    // counts more fields. Only the header read now decides what is taken
    // from those bytes; a count that grew since costs a second read. A file
    // shorter than a header is read again the usual way, which raises as
    // ever.
    const std::size_t counted =
        FHeader.FieldCount <= vorkelcn::MaxTableFields
            ? vorkelcn::DataHeaderSize + static_cast<std::size_t>(FHeader.FieldCount) * vorkelcn::FieldDefinitionSize
            : 0;
    // Definitions from an earlier open go before the new header is taken, as their number was tied
    // to the old FieldCount.
    FreeFieldDefinitions();
    uint8_t opening[kOpeningReadSize];
    std::unique_ptr<uint8_t[]> larger;
    uint8_t* lead = opening;
    std::size_t leadSize = sizeof opening;
    if (counted > leadSize) {
        larger = std::make_unique_for_overwrite<uint8_t[]>(counted);
        lead = larger.get();
        leadSize = counted;
    }
    int32_t got = 0;
    {
        // The lock spans only the seek and the read, so that nothing else moves the file position
        // between them. Checks, password and parsing run after it is released.
        TVORKELEngineFileLock lock(*this);
        Seek(0, 0);
        // Passing true accepts a short read, which is normal here: a small table ends before the
        // 8192 bytes asked for. The count in got then decides how much of lead can be used.
        got = Read(lead, static_cast<int32_t>(leadSize), true);
    }
    if (got >= static_cast<int32_t>(vorkelcn::DataHeaderSize)) {
        TakeAndCheckHeader(lead);
    } else {
        ReadAndCheckHeader();
    }
    // Tested before the count sizes anything, so a damaged value cannot allocate slots or reach
    // past the definition limit.
    if (FHeader.FieldCount > vorkelcn::MaxTableFields) RaiseHeaderCorrupt(Names());
    CheckHeaderRanges();
    // Must come before ReadFieldDefinitions, which deciphers what it reads.
    if (FHeader.Encrypted) FTableManager->VerifyDigest(FHeader.Digest);
    FFieldDefinitions.resize(FHeader.FieldCount);
    for (uint16_t i = 0; i < FHeader.FieldCount; ++i) {
        FFieldDefinitions[i] = std::make_unique<TVORKELFieldDefinition>();
    }
    // An encrypted table's definitions are read after its password is
    // settled, as a prompt for it lets go of the table's read lock.
    if (!FHeader.Encrypted && got >= static_cast<int64_t>(vorkelcn::DataHeaderSize) + DefinitionAreaSize()) {
        for (uint16_t i = 0; i < FHeader.FieldCount; ++i) {
            // No deciphering is needed on this path, since an encrypted table always takes the
            // other branch.
            SlotAt(i)->ReadStoredImage(lead + vorkelcn::DataHeaderSize +
                                       static_cast<std::size_t>(i) * vorkelcn::FieldDefinitionSize);
        }
        FFieldsAreDirty = false;
    } else {
        ReadFieldDefinitions();
    }
    CheckDefinitionRanges();
    // Comes last because the cache is sized by RecordLength, which is known only from the header
    // just read.
    InitializeBuffers();
}

// The comparison is also false for a value that is not a number, so damaged floating-point bytes
// are refused along with dates that are too large.
void TVORKELDataFile::CheckHeaderRanges() {
    // What no header check or repair looks at. The sizes and counts a repair
    // mends (record length, record counts, free pointer, BLOB field count)
    // are the header check's, and the page and block sizes are refused by
    // the index and BLOB files before they size anything by them.
    const bool valid = std::isfinite(FHeader.LastUpdated) && std::fabs(FHeader.LastUpdated) <= kMaxLastUpdated;
    if (!valid) RaiseTableError(vorkelcn::VORKEL_BADSIGNATURE);
}

void TVORKELDataFile::CheckDefinitionRanges() {
    // The codes a definition is read by: no value outside those the types
    // define ever reaches a caller. Names, lengths, offsets and texts are
    // the header check's, which a repair mends.
    for (uint16_t i = 0; i < FHeader.FieldCount; ++i) {
        const TVORKELFieldDefinition& definition = *DefinitionAt(i);
        // dtUnknown is let through on purpose: CheckHeader refuses it, and RepairHeader can name
        // the field in its report only if the open gets this far. Likewise decimals on a type
        // other than BCD are left to those two.
        const bool valid = (definition.DataType == vorkelcn::dtUnknown || vorkelcn::IsKnownDataType(definition.DataType)) &&
                           IsDefinedSubType(definition.DataType, definition.SubType) &&
                           (definition.DataType != vorkelcn::dtBcd || definition.Decimals <= kMaxBcdDecimals) &&
                           definition.CharCase <= vorkelcn::fcUpperCase &&
                           definition.Compression <= kMaxCompressionLevel;
        if (!valid) RaiseTableError(vorkelcn::VORKEL_BADSIGNATURE);
    }
}

void TVORKELDataFile::CloseFile() {
    FreeFieldDefinitions();
    TVORKELBufferedFile::CloseFile();
}

void TVORKELDataFile::CreateFile() {
    TVORKELBufferedFile::CreateFile();
    FFieldDefinitions.clear();
    StartNewHeader();
    // Record numbers start at 1 and NextEndingRecord is always one past the last record, so an
    // empty file has 1 here. CheckHeader relies on the same rule.
    FHeader.NextEndingRecord = 1;
}

// ---------------------------------------------------------------------------
// Geometry and the cache

std::unique_ptr<TVORKELBuffer> TVORKELDataFile::CreateBuffer() { return std::make_unique<TVORKELRecord>(this); }

void TVORKELDataFile::RaiseCorruptBuffer() { RaiseTableError(vorkelcn::VORKEL_FILECORRUPT); }

void TVORKELDataFile::CheckRoomToGrow() {
    // Checked at every new record: the table's names are put together only
    // for the error.
    const TVORKELEngineManager& engine = GetEngineManager();
    // The two limits differ at the edge. With a maximum of 1000 records, 999 used blocks pass and
    // 1000 raise, because one more would exceed it; a file of exactly the maximum size still
    // passes.
    if (GetIOBlocksUsed() >= engine.MaximumNumRecords() || FileSize() > engine.MaximumFileSize()) {
        RaiseTableError(vorkelcn::VORKEL_TABLEFULL);
    }
}

// The capacity follows from the record length and the engine's limits on bytes and count, so it is
// meaningful only after a header has been taken.
int32_t TVORKELDataFile::GetMaxBuffers() {
    const TVORKELEngineManager& manager = GetEngineManager();
    return TableCacheCapacity(FHeader.RecordLength, manager.MaxDataBufferSize(), manager.MaxDataBufferCount());
}

// A quarter of the cache, so that reading ahead cannot push out everything else. A capacity of 100
// gives 25; a capacity of 3 would give 0 and is raised to 1.
int32_t TVORKELDataFile::CalcReadAheadBuffers() { return std::max(GetMaxBuffers() / 4, 1); }

// One I/O block is one record, and GetBufferSize returns the same length, so each record has a
// buffer to itself.
int32_t TVORKELDataFile::GetIOBlockSize() { return FHeader.RecordLength; }

int32_t TVORKELDataFile::GetBufferSize() { return FHeader.RecordLength; }

// Records begin right after the definitions, so this offset grows with FieldCount. Changing the
// count in a file that already holds records would shift where they are looked for.
int64_t TVORKELDataFile::GetHeaderSize() {
    return static_cast<int64_t>(vorkelcn::DataHeaderSize) + DefinitionAreaSize();
}

int64_t TVORKELDataFile::DefinitionAreaSize() const {
    return static_cast<int64_t>(vorkelcn::FieldDefinitionSize) * FHeader.FieldCount;
}

uint8_t TVORKELDataFile::GetMRUBuffers() { return 4; }

uint8_t TVORKELDataFile::GetBufferExpand() { return 64; }

// Without a cursor there is no direction of travel to judge by, so a single record is read.
int32_t TVORKELDataFile::GetReadAheadCount(TVORKELCursorServices* Cursor, uint8_t Direction) {
    if (Cursor == nullptr) return 1;
    return Cursor->GetDataReadAheadCount(ReadAheadBuffers(), Direction);
}

// Does nothing for a plain table, which lets callers use it without a test of their own.
// DecryptBuffer follows the same rule, and both go by the header's current Encrypted flag.
void TVORKELDataFile::EncryptBuffer(void* Buffer, int32_t BufferSize) {
    if (FHeader.Encrypted && BufferSize > 0) EncryptWrittenBlock(*this, Buffer, BufferSize);
}

void TVORKELDataFile::DecryptBuffer(void* Buffer, int32_t BufferSize) {
    if (FHeader.Encrypted && BufferSize > 0) FTableManager->Decrypt(Buffer, BufferSize);
}

// ---------------------------------------------------------------------------
// The header

bool TVORKELDataFile::WriteHeader(bool ForceHeader) {
    // The result tells whether a write took place. Returning before the time stamp keeps
    // LastUpdated unchanged when there is nothing to save.
    if (!ForceHeader && !FHeader.IsDirty) return false;
    FHeader.LastUpdated = LocalNowDateTime() - vorkelcn::LastUpdatedBias;
    // Passes true because the decision has been made above; the base need not look at the dirty
    // flag again.
    return TVORKELTableFile::WriteHeader(true);
}

// Brings the counters back to those of an empty table. Fields, record length, page and block sizes
// and the last BLOB signature are not reset here, so the table keeps its structure.
void TVORKELDataFile::ClearHeader() {
    TVORKELBufferedFile::ClearHeader();
    FHeader.UpdateStamp = 0;
    FHeader.NextFreeRecord = 0;
    FHeader.NextEndingRecord = 1;
    FHeader.LastRecordID = 0;
    FHeader.LastAutoIncID = 0;
    FHeader.RecordCount = 0;
    FHeader.IsDirty = true;
}

// Changes the header in memory only; WriteHeader saves it. Encrypted and Digest belong together,
// because the next open verifies Digest whenever Encrypted is set. Blocks already on disk are not
// enciphered or deciphered by this call.
void TVORKELDataFile::UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                                   bool NewEncrypted, const vorkellb::TMD5Digest& NewDigest,
                                   const std::string& NewDescription, int32_t NewIndexPageSize,
                                   int32_t NewBlobBlockSize, int32_t NewLastAutoIncID) {
    FHeader.LocaleID = NewLocaleID;
    FHeader.UserMajorVersion = NewUserMajorVersion;
    FHeader.UserMinorVersion = NewUserMinorVersion;
    FHeader.Encrypted = NewEncrypted;
    FHeader.Digest = NewDigest;
    // Cut here to the length the header's fixed area can hold, so memory and file agree on the
    // text.
    FHeader.Description = NewDescription.substr(0, vorkelcn::MaxTableDescriptionLength);
    FHeader.IndexPageSize = NewIndexPageSize;
    FHeader.BlobBlockSize = NewBlobBlockSize;
    FHeader.LastAutoIncID = NewLastAutoIncID;
    FHeader.IsDirty = true;
}

// An unchanged value leaves the dirty flag alone and so causes no header write. The other setters
// of a single header value below work the same way.
void TVORKELDataFile::SetRecordCount(int32_t Value) {
    if (FHeader.RecordCount == Value) return;
    FHeader.RecordCount = Value;
    FHeader.IsDirty = true;
}

void TVORKELDataFile::IncRecordCount() {
    ++FHeader.RecordCount;
    FHeader.IsDirty = true;
}

// There is no lower bound, so it must be paired with a record that was counted. CheckHeader
// refuses a negative count at a later check.
void TVORKELDataFile::DecRecordCount() {
    --FHeader.RecordCount;
    FHeader.IsDirty = true;
}

// Freed records are reused before the file grows: with NextFreeRecord 4 and NextEndingRecord 11
// the answer is 4, and with NextFreeRecord 0 it is 11. Nothing is reserved by asking; until the
// header moves on, the next call gives the same number.
int32_t TVORKELDataFile::GetNextFreeRecordNumber() const {
    return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

void TVORKELDataFile::SetNextFreeRecordNumber(int32_t Value) {
    if (FHeader.NextFreeRecord == Value) return;
    FHeader.NextFreeRecord = Value;
    FHeader.IsDirty = true;
}

void TVORKELDataFile::SetLastRecordID(int32_t Value) {
    if (FHeader.LastRecordID == Value) return;
    FHeader.LastRecordID = Value;
    FHeader.IsDirty = true;
}

// Advances the counter and returns the new value, so LastRecordID is always the last one handed
// out. The header must reach the disk for that to hold after a reopen, hence the dirty flag.
int32_t TVORKELDataFile::GetNextRecordID() {
    FHeader.LastRecordID = vorkellb::IncrementWithWrap(FHeader.LastRecordID);
    FHeader.IsDirty = true;
    return FHeader.LastRecordID;
}

void TVORKELDataFile::SetLastAutoIncID(int32_t Value) {
    if (FHeader.LastAutoIncID == Value) return;
    FHeader.LastAutoIncID = Value;
    FHeader.IsDirty = true;
}

void TVORKELDataFile::SetLastBlobSignature(int32_t Value) {
    if (FHeader.LastBlobSignature == Value) return;
    FHeader.LastBlobSignature = Value;
    FHeader.IsDirty = true;
}

// Numbers BLOB values the way GetNextRecordID numbers records. The signature goes into both the
// record and the first block of the value's chain, where a later read matches them.
int32_t TVORKELDataFile::GetNextBlobSignature() {
    FHeader.LastBlobSignature = vorkellb::IncrementWithWrap(FHeader.LastBlobSignature);
    FHeader.IsDirty = true;
    return FHeader.LastBlobSignature;
}

// ---------------------------------------------------------------------------
// Field definitions

void TVORKELDataFile::SetFieldDefinitions(uint16_t Count, const TVORKELFieldDefinition* const* Definitions) {
    // Tested before anything changes, so too many fields leave the old structure as it was.
    if (Count > vorkelcn::MaxTableFields) RaiseTableError(vorkelcn::VORKEL_FLDLIMIT);
    FFieldDefinitions.clear();
    FFieldDefinitions.resize(Count);
    FHeader.FieldCount = Count;
    FHeader.BlobFieldCount = 0;
    FHeader.IsDirty = true;
    int64_t length = vorkelcn::RecordPrefixSize;
    for (uint16_t i = 0; i < Count; ++i) {
        auto copy = std::make_unique<TVORKELFieldDefinition>(*Definitions[i]);
        copy->ExpressionTokens = nullptr;  // a table field has none, and the copy would not own it
        if (copy->DataType == vorkelcn::dtBlob) {
            // Tested before the increment, so the field that reaches the limit is accepted and the
            // one after it raises.
            if (FHeader.BlobFieldCount >= vorkelcn::MaxTableBlobFields) RaiseTableError(vorkelcn::VORKEL_BLOBLIMIT);
            ++FHeader.BlobFieldCount;
        }
        // Every stored field takes one byte beyond its data: fields of 4 and 20 bytes add 5 + 21 =
        // 26 to the prefix. Expression fields take no room in the record.
        if (!copy->ExpressionField) length += copy->DataSize + 1;
        FFieldDefinitions[i] = std::move(copy);
    }
    const int64_t recordLength = RoundUpTo8(length);
    // The length is a multiple of 8 by now, so the largest that passes is 65528, which fits the
    // 16-bit header field without loss in the cast below.
    if (recordLength > 65534) RaiseTableError(vorkelcn::VORKEL_RECTOOBIG);
    FHeader.RecordLength = static_cast<uint16_t>(recordLength);
    FFieldsAreDirty = true;
}

// Needs FieldCount and, for an encrypted table, the password to be settled already. With no fields
// nothing is read and only the dirty flag is cleared.
void TVORKELDataFile::ReadFieldDefinitions() {
    const int64_t size = DefinitionAreaSize();
    if (size > 0) {
        // Left unfilled: a short read raises, so every byte is read before use.
        const auto area = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(size));
        {
            TVORKELEngineFileLock lock(*this);
            Seek(static_cast<int64_t>(vorkelcn::DataHeaderSize), 0);
            // Passing false demands the full size, unlike the tolerant first read in OpenFile.
            Read(area.get(), static_cast<int32_t>(size), false);
        }
        // The whole area is deciphered in one call with the size WriteFieldDefinitions enciphered
        // it by. Doing it slot by slot would not mirror the write.
        DecryptBuffer(area.get(), static_cast<int32_t>(size));
        for (uint16_t i = 0; i < FHeader.FieldCount; ++i) {
            std::unique_ptr<TVORKELFieldDefinition>& slot = SlotAt(i);
            // Existing definitions are refilled in place, so pointers to them survive a reread;
            // only empty slots get a new object.
            if (!slot) slot = std::make_unique<TVORKELFieldDefinition>();
            slot->ReadStoredImage(area.get() + static_cast<std::size_t>(i) * vorkelcn::FieldDefinitionSize);
        }
    }
    FFieldsAreDirty = false;
}

bool TVORKELDataFile::WriteFieldDefinitions() {
    // False means nothing was pending. True means the definitions are up to date on disk, also for
    // a table without fields, where nothing needs writing.
    if (!FFieldsAreDirty) return false;
    const int64_t size = DefinitionAreaSize();
    if (size > 0) {
        // Zero-filled so that a slot without a definition is written as zeros.
        std::vector<uint8_t> area(static_cast<std::size_t>(size), 0);
        for (uint16_t i = 0; i < FHeader.FieldCount; ++i) {
            if (const TVORKELFieldDefinition* definition = DefinitionAt(i)) {
                definition->WriteStoredImage(area.data() +
                                                       static_cast<std::size_t>(i) * vorkelcn::FieldDefinitionSize);
            }
        }
        // Comes after the last image is in place, because the area is enciphered as one block.
        EncryptBuffer(area.data(), static_cast<int32_t>(size));
        {
            TVORKELEngineFileLock lock(*this);
            Seek(static_cast<int64_t>(vorkelcn::DataHeaderSize), 0);
            Write(area.data(), static_cast<int32_t>(size));
        }
        if (FTableManager->GetForceBufferFlush()) Flush();
    }
    // Reached only when the write did not raise, so after a failure the definitions stay dirty and
    // can be written again.
    FFieldsAreDirty = false;
    return true;
}

void TVORKELDataFile::FreeFieldDefinitions() {
    FFieldDefinitions.clear();
}

// FieldIndex counts from 1, while the slots count from 0. Anything outside the table's fields
// gives null. The file keeps ownership, and the pointer lasts until the definitions are replaced
// or the file is closed.
TVORKELFieldDefinition* TVORKELDataFile::GetFieldDefinitionByPos(uint16_t FieldIndex) {
    if (FieldIndex == vorkelcn::RecordIDStoredFieldNum) return &FRecordIDField;
    if (FieldIndex == vorkelcn::RecordHashStoredFieldNum) return &FRecordHashField;
    if (FieldIndex < 1 || FieldIndex > FHeader.FieldCount || FieldIndex > vorkelcn::MaxTableFields) return nullptr;
    return DefinitionAt(FieldIndex - 1u);
}

TVORKELFieldDefinition* TVORKELDataFile::GetFieldDefinitionByNumber(uint16_t FieldNum) {
    if (FieldNum == vorkelcn::RecordIDStoredFieldNum) return &FRecordIDField;
    if (FieldNum == vorkelcn::RecordHashStoredFieldNum) return &FRecordHashField;
    // The cap keeps the loop within the format's limit even while the header holds a damaged
    // count.
    const uint16_t count = std::min(FHeader.FieldCount, vorkelcn::MaxTableFields);
    for (uint16_t i = 0; i < count; ++i) {
        TVORKELFieldDefinition* definition = DefinitionAt(i);
        if (definition != nullptr && definition->FieldNum == FieldNum) {
            // FieldPos is not searched for but refreshed on each hit, so a caller that looked up
            // by number also learns the position.
            definition->FieldPos = static_cast<uint16_t>(i + 1);
            return definition;
        }
    }
    return nullptr;
}

// The two prefix fields are settled first. Past those tests GetFieldNumber can return only 0 or a
// real position, which is what makes the index below valid.
TVORKELFieldDefinition* TVORKELDataFile::GetFieldDefinitionByName(const std::string& NameOfField) {
    if (SameNameNoCase(NameOfField, FRecordIDField.FieldName)) return &FRecordIDField;
    if (SameNameNoCase(NameOfField, FRecordHashField.FieldName)) return &FRecordHashField;
    const uint16_t position = GetFieldNumber(NameOfField);
    if (position == 0) return nullptr;
    TVORKELFieldDefinition* definition = DefinitionAt(position - 1u);
    definition->FieldPos = position;
    return definition;
}

// Returns the position counted from 1, not the definition's FieldNum, or 0 when no field matches;
// the prefix fields return their reserved numbers. If names are duplicated, the first one wins.
uint16_t TVORKELDataFile::GetFieldNumber(const std::string& NameOfField) {
    if (SameNameNoCase(NameOfField, FRecordIDField.FieldName)) return vorkelcn::RecordIDStoredFieldNum;
    if (SameNameNoCase(NameOfField, FRecordHashField.FieldName)) return vorkelcn::RecordHashStoredFieldNum;
    const uint16_t count = std::min(FHeader.FieldCount, vorkelcn::MaxTableFields);
    for (uint16_t i = 0; i < count; ++i) {
        const TVORKELFieldDefinition* definition = DefinitionAt(i);
        if (definition != nullptr && SameNameNoCase(definition->FieldName, NameOfField)) {
            return static_cast<uint16_t>(i + 1);
        }
    }
    return 0;
}

// Takes over only properties that leave stored records readable as they are: data type, length,
// decimals and offset are not copied, so the record layout stays put. An invalid position or a
// null definition is ignored without an error. WriteFieldDefinitions saves the change.
void TVORKELDataFile::UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TVORKELFieldDefinition* Definition) {
    if (Definition == nullptr || FieldIndex < 1 || FieldIndex > FHeader.FieldCount ||
        FieldIndex > vorkelcn::MaxTableFields || DefinitionAt(FieldIndex - 1u) == nullptr) {
        return;
    }
    TVORKELFieldDefinition& target = *DefinitionAt(FieldIndex - 1u);
    target.FieldNum = Definition->FieldNum;
    // Cut to the limits of the stored form, as is the description below.
    target.FieldName = Definition->FieldName.substr(0, vorkelcn::MaxFieldNameLength);
    target.SubType = Definition->SubType;
    target.Description = Definition->Description.substr(0, vorkelcn::MaxDescriptionLength);
    target.Required = Definition->Required;
    target.Minimum = Definition->Minimum;
    target.Maximum = Definition->Maximum;
    target.Default = Definition->Default;
    FFieldsAreDirty = true;
}

// ---------------------------------------------------------------------------
// Byte locks

bool TVORKELDataFile::LockRecord(int32_t RecordToLock) {
    // Record numbers start at 1; the byte of 0 is the file's sharing byte.
    if (RecordToLock < 1) return false;
    // Bytes are handed out downwards from the base, so record 3 is locked through the single byte
    // at base - 3. No record data is touched by the lock.
    return LockRegion(GetEngineManager().RecordLockByte() - RecordToLock, 1, true);
}

bool TVORKELDataFile::UnlockRecord(int32_t RecordToUnlock) {
    if (RecordToUnlock < 1) return false;
    return LockRegion(GetEngineManager().RecordLockByte() - RecordToUnlock, 1, false);
}

bool TVORKELDataFile::UnlockRecords(int32_t First, int32_t Last) {
    if (First < 1 || Last < First) return false;
    // A record's byte lies below its predecessor's: the run's bytes start at Last's.
    return UnlockRun(GetEngineManager().RecordLockByte() - Last, static_cast<int64_t>(Last) - First + 1);
}

// Covers base - range up to base - 1, which are the bytes LockRecord uses for records 1 to range.
// Table and record locks therefore meet in the same bytes, while the base byte itself stays
// outside.
bool TVORKELDataFile::LockTable() {
    TVORKELEngineManager& manager = GetEngineManager();
    return LockRegion(manager.RecordLockByte() - manager.RecordLockRange(), manager.RecordLockRange(), true);
}

bool TVORKELDataFile::UnlockTable() {
    TVORKELEngineManager& manager = GetEngineManager();
    return LockRegion(manager.RecordLockByte() - manager.RecordLockRange(), manager.RecordLockRange(), false);
}

// Semaphores count down from a base of their own in the same manner as records, and 0 is refused
// here too.
bool TVORKELDataFile::LockSemaphore(int32_t SemaphoreToLock) {
    if (SemaphoreToLock < 1) return false;
    return LockRegion(GetEngineManager().SemaphoreLockByte() - SemaphoreToLock, 1, true);
}

bool TVORKELDataFile::UnlockSemaphore(int32_t SemaphoreToUnlock) {
    if (SemaphoreToUnlock < 1) return false;
    return LockRegion(GetEngineManager().SemaphoreLockByte() - SemaphoreToUnlock, 1, false);
}

// ---------------------------------------------------------------------------
// Header check and repair

void TVORKELDataFile::CheckHeader() {
    // A LocaleID of 0 asks for no particular locale, so there is nothing to look up.
    if (FHeader.LocaleID != 0 && !vorkellb::OSIsLocaleInstalled(static_cast<uint32_t>(FHeader.LocaleID))) {
        RaiseTableError(vorkelcn::VORKEL_CANNOTLOADLDDRV);
    }
    // The sizes the other files are built from must be usable before anything
    // is computed with them.
    if (!IsValidIndexPageSize(FHeader.IndexPageSize)) RaiseHeaderCorrupt(Names());
    // The block size matters only when there is a BLOB file to size by it, so a table without BLOB
    // fields passes with any value.
    if (FHeader.BlobFieldCount > 0 && !IsValidBlobBlockSize(FHeader.BlobBlockSize)) RaiseHeaderCorrupt(Names());
    if (FHeader.FieldCount > vorkelcn::MaxTableFields) RaiseHeaderCorrupt(Names());

    const uint16_t count = FHeader.FieldCount;
    int64_t expected = vorkelcn::RecordPrefixSize;
    // Each field's number is its position (checked below), so no two share
    // a number; the names are checked apart once every field is there.
    std::vector<const std::string*> names;
    names.reserve(count);
    for (uint16_t i = 1; i <= count; ++i) {
        TVORKELFieldDefinition* definition = DefinitionAt(i - 1u);
        if (definition == nullptr) RaiseHeaderCorrupt(Names());
        // Data size and decimals are set from the definition before the tests, because the offsets
        // expected for the following fields are summed from DataSize.
        SetFieldDataSize(*definition);
        SetFieldDataDecimals(*definition);
        const std::string& name = definition->FieldName;
        names.push_back(&name);
        // The test for an empty name has to stay first, as it guards the access to the first
        // character.
        bool valid = !name.empty() && vorkellb::IsIdentifierStartChar(name[0]) &&
                     name.size() <= vorkelcn::MaxFieldNameLength;
        valid = valid && definition->DataType != vorkelcn::dtUnknown;
        if (IsLengthType(definition->DataType)) {
            valid = valid && definition->Length <= LengthLimit(*definition);
        } else {
            valid = valid && definition->Length == 0;
        }
        valid = valid && IsValidDefaultValue(definition->Default, definition->DataType) &&
                IsValidDefaultValue(definition->Minimum, definition->DataType) &&
                IsValidDefaultValue(definition->Maximum, definition->DataType);
        valid = valid && (definition->Decimals == 0 || definition->DataType == vorkelcn::dtBcd);
        // Fields must lie back to back from the end of the prefix. After a field at offset p with
        // 4 data bytes, the next is expected at p + 5, the extra byte being the one
        // SetFieldDefinitions also adds.
        valid = valid && definition->Offset == expected;
        expected += definition->DataSize + 1;
        valid = valid && definition->FieldNum == i;
        if (!valid) RaiseHeaderCorrupt(Names());
    }
    if (HasDuplicateFieldName(names)) RaiseHeaderCorrupt(Names());

    // The second test is needed even when the lengths agree: it keeps a length that is too large
    // out and guards the divisions below against 0.
    if (FHeader.RecordLength != RoundUpTo8(expected) || !IsUsableRecordLength(FHeader.RecordLength)) {
        RaiseHeaderCorrupt(Names());
    }
    const int64_t headerSize = GetHeaderSize();
    const int64_t fileSize = GetSize();
    // A file that ends before its definitions do counts as having no records instead of a negative
    // size.
    const int64_t body = std::max<int64_t>(fileSize - headerSize, 0);
    const int64_t records = body / FHeader.RecordLength;
    // With 10 whole records in the file NextEndingRecord must be 11, and NextFreeRecord may be 0
    // for no free record or 1 to 10. A remainder means the last record is incomplete.
    if (body % FHeader.RecordLength != 0 || records + 1 != FHeader.NextEndingRecord || FHeader.NextFreeRecord < 0 ||
        FHeader.NextFreeRecord > records) {
        RaiseHeaderCorrupt(Names());
    }
    // No more records are active than the file has slots for.
    if (FHeader.RecordCount < 0 || FHeader.RecordCount > records) RaiseHeaderCorrupt(Names());
    // The BLOB file is opened by this count.
    uint16_t blobFields = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (DefinitionAt(i)->DataType == vorkelcn::dtBlob) ++blobFields;
    }
    if (FHeader.BlobFieldCount != blobFields) RaiseHeaderCorrupt(Names());
}

// Goes through the fields as CheckHeader does, but reports and continues where that raises. The
// result is false once anything was found, even if it was mended. It still raises where no
// sensible repair exists: too many fields or a record length nothing can be measured by.
bool TVORKELDataFile::RepairHeader(TVORKELCursorServices* Cursor, bool VerifyOnly) {
    bool result = true;
    // Every finding goes through here, so none can be logged without turning the result false. A
    // null cursor loses only the text.
    auto report = [&](const std::string& line) {
        result = false;
        if (Cursor != nullptr) Cursor->DoLog(line);
    };
    const std::string ending = VerifyOnly ? " in table header" : " in table header, error fixed";
    const std::string fixed = VerifyOnly ? "" : ", error fixed";
    const std::string cannotFix = VerifyOnly ? " in table header" : " in table header, error cannot be fixed";
    // Applied wherever a repair puts something in front of a name, since the longer name could
    // pass the limit.
    auto cutName = [](const std::string& name) { return name.substr(0, vorkelcn::MaxFieldNameLength); };

    // The count cannot be mended, as the definitions and the start of the records are both located
    // by it.
    if (FHeader.FieldCount > vorkelcn::MaxTableFields) RaiseHeaderCorrupt(Names());
    const uint16_t count = FHeader.FieldCount;
    int64_t expected = vorkelcn::RecordPrefixSize;
    for (uint16_t i = 1; i <= count; ++i) {
        std::unique_ptr<TVORKELFieldDefinition>& slot = SlotAt(i - 1u);
        // A missing definition becomes a blank one, which the tests below then report and fill as
        // far as they can.
        if (!slot) slot = std::make_unique<TVORKELFieldDefinition>();
        TVORKELFieldDefinition& definition = *slot;
        SetFieldDataSize(definition);
        SetFieldDataDecimals(definition);
        const std::string number = std::to_string(i);

        if (definition.FieldName.empty()) {
            report("Invalid field name (blank) for field # " + number + ending);
            // The field's number makes the name distinct from other repaired ones: field 3 becomes
            // Repaired_Fld3.
            if (!VerifyOnly) definition.FieldName = "Repaired_Fld" + number;
        } else if (!vorkellb::IsIdentifierStartChar(definition.FieldName[0])) {
            report("Invalid field name (first character) for field " + definition.FieldName + ending);
            if (!VerifyOnly) definition.FieldName = cutName("_" + definition.FieldName);
        }
        if (definition.FieldName.size() > vorkelcn::MaxFieldNameLength) {
            report("Invalid field name (too long) for field " + definition.FieldName + ending);
            if (!VerifyOnly) definition.FieldName = cutName(definition.FieldName);
        }
        // A copy, so the comparisons keep using the name as it was before this loop renames the
        // field.
        const std::string upperName = definition.FieldName;  // compared without regard to case
        for (uint16_t k = 1; k <= count; ++k) {
            const TVORKELFieldDefinition* other = DefinitionAt(k - 1u);
            if (k == i || other == nullptr || !SameNameNoCase(TrimBlanks(other->FieldName), upperName)) continue;
            report("Invalid field name (duplicate) for field " + definition.FieldName + ending);
            // If fields 1 and 3 are both City, field 1 is renamed to 1City at its turn; field 3
            // then finds no match and keeps its name. With VerifyOnly nothing is renamed, so both
            // are reported.
            if (!VerifyOnly) definition.FieldName = cutName(number + definition.FieldName);
        }

        // Nothing stored tells what the type was, so the field is left as it is and the result
        // stays false.
        if (definition.DataType == vorkelcn::dtUnknown) {
            report("Invalid field data type (Unknown) for field " + definition.FieldName + cannotFix);
        }
        if (IsLengthType(definition.DataType)) {
            const uint16_t limit = LengthLimit(definition);
            if (definition.Length > limit) {
                report("Invalid field length for field " + definition.FieldName + " in table header (" +
                       std::to_string(definition.Length) + ")" + fixed);
                if (!VerifyOnly) {
                    definition.Length = limit;
                    // The cut length changes DataSize, which the running offset below must already
                    // take into account.
                    SetFieldDataSize(definition);
                }
            }
            if (definition.Length == 0) {
                report("Invalid field length for field " + definition.FieldName + " in table header (0)" +
                       (VerifyOnly ? "" : ", error cannot be fixed"));
            }
        } else if (definition.Length != 0) {
            report("Invalid field length for field " + definition.FieldName + ending);
            if (!VerifyOnly) definition.Length = 0;
        }

        struct ValueText {
            // Points into the definition itself, so that clearing a bad value through it changes
            // the field.
            std::string* Text;
            const char* What;
        };
        for (const ValueText& value : {ValueText{&definition.Default, "default"},
                                       ValueText{&definition.Minimum, "minimum"},
                                       ValueText{&definition.Maximum, "maximum"}}) {
            if (IsValidDefaultValue(*value.Text, definition.DataType)) continue;
            report(std::string("Invalid ") + value.What + " value for field " + definition.FieldName + ending);
            if (!VerifyOnly) value.Text->clear();
        }

        if (definition.Decimals != 0 && definition.DataType != vorkelcn::dtBcd) {
            report("Invalid field decimals for field " + definition.FieldName + ending);
            if (!VerifyOnly) {
                definition.Decimals = 0;
                SetFieldDataDecimals(definition);
            }
        }
        // The expected offset builds on the sizes as mended so far. Correcting one field's size
        // can therefore make later fields show up here as well, each moved to follow its
        // predecessor.
        if (definition.Offset != expected) {
            report("Invalid field offset for field " + definition.FieldName + ending);
            if (!VerifyOnly) definition.Offset = static_cast<uint16_t>(expected);
        }
        expected += definition.DataSize + 1;
        if (definition.FieldNum != i) {
            report("Invalid field number for field " + definition.FieldName + ending);
            if (!VerifyOnly) definition.FieldNum = i;
        }
    }

    const int64_t recordLength = RoundUpTo8(expected);
    if (FHeader.RecordLength != recordLength) {
        report("Invalid physical record length in table header" + fixed);
        // A length beyond the record limit cannot be stored; one that the
        // record arithmetic cannot use leaves nothing to measure the file by.
        if (recordLength > vorkelcn::MaxRecordLength) RaiseHeaderCorrupt(Names());
        // With VerifyOnly the stored length stays, and the measurements below go by it instead of
        // the computed one.
        if (!VerifyOnly) FHeader.RecordLength = static_cast<uint16_t>(recordLength);
    }
    if (!IsUsableRecordLength(FHeader.RecordLength)) RaiseHeaderCorrupt(Names());
    const int64_t length = FHeader.RecordLength;

    const int64_t headerSize = GetHeaderSize();
    int64_t fileSize = GetSize();
    if (fileSize > headerSize) {
        // For a length of 104 and 1050 bytes after the header the rest is 10; the file is cut by
        // that much and keeps 1040 bytes, which is 10 whole records.
        const int64_t rest = (fileSize - headerSize) % length;
        if (rest != 0) {
            report("Physical records not aligned on even record size boundaries" + fixed);
            if (!VerifyOnly) TruncateFile(fileSize - rest);
        }
    }
    // Read again because the cut above may have changed it. With VerifyOnly an incomplete last
    // record is still there, and the division below leaves it out.
    fileSize = GetSize();
    const int64_t records = std::max<int64_t>(fileSize - headerSize, 0) / length;
    if (records + 1 != FHeader.NextEndingRecord) {
        report("Physical record count not correct" + fixed);
        if (!VerifyOnly) FHeader.NextEndingRecord = static_cast<int32_t>(records + 1);
    }
    // The upper bound is the record count found in the file, not the stored one, so a pointer past
    // the real end is caught even if NextEndingRecord was wrong too.
    if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > records) {
        report("Invalid next free record pointer" + fixed);
        if (!VerifyOnly) FHeader.NextFreeRecord = 0;
    }
    // Counted from the definitions, whose types the repair never changes, so they decide when the
    // header disagrees.
    uint16_t blobFields = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (DefinitionAt(i) != nullptr && DefinitionAt(i)->DataType == vorkelcn::dtBlob) ++blobFields;
    }
    if (FHeader.BlobFieldCount != blobFields) {
        report("Invalid BLOB field count in table header" + fixed);
        if (!VerifyOnly) FHeader.BlobFieldCount = blobFields;
    }
    if (!VerifyOnly) {
        FHeader.VersionNum = TableFileVersion;
        // A repair drops the free chain even when its head was in range. New records then go to
        // the end of the file until SetNextFreeRecordNumber sets a head again.
        FHeader.NextFreeRecord = 0;
        FHeader.IsDirty = true;
        // Both flags are set even if nothing was found, so that WriteHeader and
        // WriteFieldDefinitions will each write. The repair writes neither itself, although
        // cutting the file above has taken effect at once.
        FFieldsAreDirty = true;
    }
    return result;
}

}  // namespace vorkelen
