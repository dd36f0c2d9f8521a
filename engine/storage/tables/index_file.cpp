/*
 * Keeps the index side of a table file: a header with page counters and tree roots, and behind it
 * an area of index definitions with one fixed slot per position. Opening reads both into FHeader
 * and FIndexDefinitions, deciphers them, checks the ranges that later code relies on and only then
 * sets up the page buffers. Position 0 is the primary index, positions 1 to FHeader.IndexCount the
 * secondary ones, and TextIndexPos the full-text index. Changes are made in memory and marked by
 * two separate flags, FHeader.IsDirty and FIndexesAreDirty, so a change touching both parts needs
 * both written. CheckHeader refuses a damaged state by raising, while RepairHeader logs what it
 * finds, mends what it can and returns false when the trees must be rebuilt.
 */
#include "engine/storage/tables/index_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/byte_image.h"

namespace vorkelcn {

namespace IH = IndexHeaderOffset;

// Image must have room for IndexHeaderSize bytes. Numbers go out little-endian at fixed offsets,
// so the layout does not depend on the machine or on how the compiler lays out the struct.
void TVORKELIndexHeader::WriteImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    // Clearing comes first, so that bytes between the stored fields are zero and not leftovers of
    // the caller's buffer. It would wipe the prefix if it came after it.
    std::memset(p, 0, IndexHeaderSize);
    vorkelen::WriteTableFileHeaderPrefix(*this, p);
    platform::WriteLE<int32_t>(p, IH::NextFreePage, NextFreePage);
    platform::WriteLE<int32_t>(p, IH::NextEndingPage, NextEndingPage);
    p[IH::IndexCount] = IndexCount;
    for (std::size_t i = 0; i < IndexDefinitionPositions; ++i) {
        // Each root takes four bytes, so position 3 lies 12 bytes after the start of its array.
        platform::WriteLE<int32_t>(p, IH::RootPages + 4 * i, RootPages[i]);
        platform::WriteLE<int32_t>(p, IH::DataRootPages + 4 * i, DataRootPages[i]);
    }
    p[IH::IsDirty] = IsDirty ? 1 : 0;
}

// Takes the values as they stand, without a range check. IndexCount in particular can be anything
// up to 255 here, which is why OpenFile compares it with MaxSecondaryIndexes before using it as a
// loop bound.
void TVORKELIndexHeader::ReadImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    vorkelen::ReadTableFileHeaderPrefix(p, *this);
    NextFreePage = platform::ReadLE<int32_t>(p, IH::NextFreePage);
    NextEndingPage = platform::ReadLE<int32_t>(p, IH::NextEndingPage);
    IndexCount = p[IH::IndexCount];
    for (std::size_t i = 0; i < IndexDefinitionPositions; ++i) {
        RootPages[i] = platform::ReadLE<int32_t>(p, IH::RootPages + 4 * i);
        DataRootPages[i] = platform::ReadLE<int32_t>(p, IH::DataRootPages + 4 * i);
    }
    IsDirty = p[IH::IsDirty] != 0;
}

}  // namespace vorkelcn

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

namespace {

bool SameNameNoCase(const std::string& A, const std::string& B) { return vorkellb::CompareAnsiTextNoCase(A, B) == 0; }

// The limit counts bytes. A shorter name comes back whole, since substr stops at the end of the
// string.
std::string CutIndexName(const std::string& Name) { return Name.substr(0, vorkelcn::MaxIndexNameLength); }

bool IsTextField(const TVORKELFieldDefinition& Definition) {
    return Definition.DataType == vorkelcn::dtString ||
           (Definition.DataType == vorkelcn::dtBlob && Definition.SubType == vorkelcn::stMemo);
}

// One byte is added to the key size of the type, so a type with a key size of 4 counts as 5.
// CheckHeader and RepairHeader both add up key sizes through this function and must keep doing so,
// or one would reject what the other has just mended.
int32_t KeyPartSize(const TVORKELFieldDefinition& Definition) {
    return vorkelcn::KeySizeOfType(Definition.DataType, Definition.DataSize) + 1;
}

}  // namespace

// The definition a table has when no primary key was given: a single key field, the record ID.
// CheckHeader adds the size up again from the key fields, so AutoPrimaryKeySize has to equal
// RecordIDKeyPartSize for this definition to pass.
TVORKELIndexDefinition MakeAutoPrimaryIndexDefinition() {
    TVORKELIndexDefinition definition;
    definition.KeySize = vorkelcn::AutoPrimaryKeySize;
    definition.KeyUnique = true;
    definition.KeyCompressionType = vorkelcn::icNone;
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = vorkelcn::RecordIDFieldNum;
    return definition;
}

// The four values set here are the ones CheckHeader demands of the full-text position, and
// RepairHeader puts the same ones back. A change here has to be made in both.
TVORKELIndexDefinition MakeTextIndexDefinition() {
    TVORKELIndexDefinition definition;
    definition.IndexName = vorkelcn::TextIndexName;
    definition.KeySize = vorkelcn::TextIndexKeySize;
    definition.KeyCompressionType = vorkelcn::icFull;
    definition.NoKeyStatistics = true;
    return definition;
}

// ---------------------------------------------------------------------------
// Life of the file

TVORKELIndexFile::TVORKELIndexFile(TVORKELTableManagerServices* Owner) : TVORKELTableFile(Owner) {
    FIndexesAreDirty = false;
}

TVORKELIndexFile::~TVORKELIndexFile() {
    try {
        // The definitions go with the object: only the file needs closing.
        TVORKELBufferedFile::CloseFile();
    } catch (...) {
        // A destructor cannot report; the base frees what is left.
    }
}

// Callers count on this not returning: CheckKeyFields, for one, uses the field pointer right after
// raising for a null one.
void TVORKELIndexFile::RaiseIndexError(uint16_t ErrorCode, const std::string& IndexName,
                                       const std::string& FieldName) {
    GetEngineManager().RaiseError(ErrorCode, {.DatabaseName = ProperDatabaseName(),
                                              .TableName = TableName(),
                                              .FieldName = FieldName,
                                              .IndexName = IndexName});
}

int32_t TVORKELIndexFile::IndexPageSize() const { return FTableManager->GetIndexPageSize(); }

namespace {

// Takes the definitions, and whether their flag bytes are sound, from the
// deciphered definition area of a header counting IndexCount secondary indexes.
void TakeDefinitionArea(const uint8_t* Area, uint8_t IndexCount,
                        std::array<vorkelcn::TVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions>& Definitions,
                        std::array<bool, vorkelcn::IndexDefinitionPositions>& FlagsDamaged);

}  // namespace

void TVORKELIndexFile::OpenFile() {
    TVORKELBufferedFile::OpenFile();
    // Blanked first because only the positions in use and the full-text one are filled below. The
    // others would otherwise keep definitions from an earlier opening.
    FIndexDefinitions.fill({});
    // The header and the definition area after it come in one read. A file
    // shorter than both is read again the usual way, which raises as ever.
    constexpr std::size_t wholeSize = vorkelcn::IndexHeaderSize + vorkelcn::IndexDefinitionAreaSize;
    // The memory is left uninitialised. That is sound only because its contents are used in the
    // branch where the full size was read.
    const auto lead = std::make_unique_for_overwrite<uint8_t[]>(wholeSize);
    int32_t got = 0;
    {
        // Held for the seek and the read together, as the read depends on the position the seek
        // sets. Deciphering and checking work on the private copy and need no lock.
        TVORKELEngineFileLock lock(*this);
        Seek(0, 0);
        // With true a short read comes back as a smaller count, which picks the branch below,
        // where ReadIndexDefinitions passes false and lets it raise.
        got = Read(lead.get(), static_cast<int32_t>(wholeSize), true);
    }
    if (got != static_cast<int32_t>(wholeSize)) {
        ReadAndCheckHeader();
        // The count must be checked before the definitions are taken, because it decides how many
        // positions are read and how far CheckDefinitionRanges walks.
        if (FHeader.IndexCount > vorkelcn::MaxSecondaryIndexes) RaiseHeaderCorrupt(Names());
        ReadIndexDefinitions();
    } else {
        // Header and area are enciphered apart, each from a fresh state.
        TakeAndCheckHeader(lead.get());
        if (FHeader.IndexCount > vorkelcn::MaxSecondaryIndexes) RaiseHeaderCorrupt(Names());
        uint8_t* area = lead.get() + vorkelcn::IndexHeaderSize;
        if (FTableManager->GetEncrypted()) {
            FTableManager->Decrypt(area, static_cast<int32_t>(vorkelcn::IndexDefinitionAreaSize));
        }
        TakeDefinitionArea(area, FHeader.IndexCount, FIndexDefinitions, FFlagsDamaged);
        // Memory and file agree at this point, so there is nothing to write back.
        FIndexesAreDirty = false;
    }
    CheckDefinitionRanges();
    InitializeBuffers();
}

// Runs after both ways of reading in OpenFile, and needs IndexCount already limited there, since
// it indexes the array up to that count.
void TVORKELIndexFile::CheckDefinitionRanges() {
    // The codes every reader of a definition relies on: a key compression the
    // pages know and no more key fields than a definition holds. The key
    // fields themselves are the header check's, which a repair mends.
    auto valid = [](const TVORKELIndexDefinition& definition) {
        return definition.KeyCompressionType <= vorkelcn::icFull && definition.KeyFieldCount <= vorkelcn::MaxKeyFields;
    };
    for (uint8_t position = 0; position <= FHeader.IndexCount; ++position) {
        if (!valid(FIndexDefinitions[position])) RaiseTableError(vorkelcn::VORKEL_BADSIGNATURE);
    }
    // The full-text definition sits at its own position beyond the secondary indexes, so the loop
    // does not reach it.
    if (!valid(FIndexDefinitions[vorkelcn::TextIndexPos])) RaiseTableError(vorkelcn::VORKEL_BADSIGNATURE);
}

// The definitions are blanked before the base closes the file, so changes still marked in
// FIndexesAreDirty have to be written by WriteIndexDefinitions before this call.
void TVORKELIndexFile::CloseFile() {
    FIndexDefinitions.fill({});
    FFlagsDamaged.fill(false);
    TVORKELBufferedFile::CloseFile();
}

void TVORKELIndexFile::CreateFile() {
    TVORKELBufferedFile::CreateFile();
    FIndexDefinitions.fill({});
    FFlagsDamaged.fill(false);
    StartNewHeader();
    // Page numbers start at 1 and NextEndingPage is the first one not yet given out, so 1 means
    // that the file has no pages.
    FHeader.NextEndingPage = 1;
}

// ---------------------------------------------------------------------------
// Geometry and the cache

std::unique_ptr<TVORKELBuffer> TVORKELIndexFile::CreateBuffer() { return std::make_unique<TVORKELPage>(this); }

void TVORKELIndexFile::RaiseCorruptBuffer() { RaiseTableError(vorkelcn::VORKEL_INDEXCORRUPT); }

// The capacity follows from the size of one buffer and the engine's two limits, on total size and
// on number of buffers.
int32_t TVORKELIndexFile::GetMaxBuffers() {
    const TVORKELEngineManager& manager = GetEngineManager();
    return TableCacheCapacity(GetBufferSize(), manager.MaxIndexBufferSize(), manager.MaxIndexBufferCount());
}

int32_t TVORKELIndexFile::CalcReadAheadBuffers() { return 1; }

int32_t TVORKELIndexFile::GetIOBlockSize() { return IndexPageSize(); }

// A buffer holds a page without its page header, while GetIOBlockSize gives the whole page as it
// lies in the file. The two differ by exactly PageHeaderSize.
int32_t TVORKELIndexFile::GetBufferSize() { return IndexPageSize() - static_cast<int32_t>(vorkelcn::PageHeaderSize); }

// CheckHeader takes the same constant off the file size before it counts pages, so the two must
// stay the same.
int64_t TVORKELIndexFile::GetHeaderSize() { return vorkelcn::IndexFileHeaderSize; }

uint8_t TVORKELIndexFile::GetMRUBuffers() { return 2; }

uint8_t TVORKELIndexFile::GetBufferExpand() { return 4; }

void TVORKELIndexFile::InitializeBuffers() {
    // Block and buffer sizes are both derived from the page size, so a bad one has to be refused
    // before the base works with them.
    if (!IsValidIndexPageSize(IndexPageSize())) RaiseHeaderCorrupt(Names());
    TVORKELBufferedFile::InitializeBuffers();
}

// ---------------------------------------------------------------------------
// The header

void TVORKELIndexFile::ClearHeader() {
    TVORKELBufferedFile::ClearHeader();
    FHeader.VersionNum = TableFileVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingPage = 1;
    FHeader.NextFreePage = 0;
    FHeader.RootPages.fill(0);
    FHeader.DataRootPages.fill(0);
    FHeader.IsDirty = true;
}

// Returns 0 both for a tree that does not exist and for a position out of range, so a caller
// cannot tell these apart.
int32_t TVORKELIndexFile::GetRootPageNumber(uint8_t IndexPos) const {
    return IndexPos < vorkelcn::IndexDefinitionPositions ? FHeader.RootPages[IndexPos] : 0;
}

// A position out of range is ignored without an error. Setting the value already held leaves the
// header unmarked, which spares a needless write.
void TVORKELIndexFile::SetRootPageNumber(uint8_t IndexPos, int32_t Value) {
    if (IndexPos >= vorkelcn::IndexDefinitionPositions || FHeader.RootPages[IndexPos] == Value) return;
    FHeader.RootPages[IndexPos] = Value;
    FHeader.IsDirty = true;
}

int32_t TVORKELIndexFile::GetDataRootPageNumber(uint8_t IndexPos) const {
    return IndexPos < vorkelcn::IndexDefinitionPositions ? FHeader.DataRootPages[IndexPos] : 0;
}

void TVORKELIndexFile::SetDataRootPageNumber(uint8_t IndexPos, int32_t Value) {
    if (IndexPos >= vorkelcn::IndexDefinitionPositions || FHeader.DataRootPages[IndexPos] == Value) return;
    FHeader.DataRootPages[IndexPos] = Value;
    FHeader.IsDirty = true;
}

// A page from the free chain is used before the file grows. With NextFreePage 0 and NextEndingPage
// 8 the answer is 8, a number IsValidPageNumber refuses until NextEndingPage has been raised.
int32_t TVORKELIndexFile::GetNextFreePageNumber() const {
    return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TVORKELIndexFile::SetNextFreePageNumber(int32_t Value) {
    if (FHeader.NextFreePage == Value) return;
    FHeader.NextFreePage = Value;
    FHeader.IsDirty = true;
}

// Zero passes because it stands for no page, as in an empty tree or an empty free chain. With
// NextEndingPage 8 the numbers 1 to 7 pass, while 8 and negative numbers do not.
bool TVORKELIndexFile::IsValidPageNumber(int32_t PageNumber) const {
    if (PageNumber == 0) return true;
    return PageNumber >= 1 && PageNumber <= FHeader.NextEndingPage - 1;
}

// Value counts secondary indexes only and is taken unchecked. It must not exceed
// MaxSecondaryIndexes, because CheckDefinitionRanges and other loops use the count as an index
// bound.
void TVORKELIndexFile::SetIndexCount(uint8_t Value) {
    if (FHeader.IndexCount == Value) return;
    FHeader.IndexCount = Value;
    FHeader.IsDirty = true;
}

// ---------------------------------------------------------------------------
// Definitions

namespace {

// The flag bytes of a stored definition as every write leaves them: each
// Boolean 0 or 1, no descending flag beyond the key fields.
bool FlagBytesSound(const uint8_t* Image) {
    namespace I = vorkelcn::IndexDefinitionOffset;
    for (std::size_t offset : {I::KeyDescending, I::KeyCaseInsensitive, I::KeyUnique, I::NoKeyStatistics}) {
        if (Image[offset] > 1) return false;
    }
    // The count is a raw byte from the file and may exceed the array, so it is cut to MaxKeyFields
    // before it serves as an offset.
    const std::size_t keyFields = std::min<std::size_t>(Image[I::KeyFieldCount], vorkelcn::MaxKeyFields);
    for (std::size_t i = 0; i < keyFields; ++i) {
        if (Image[I::KeyDescendingFields + i] > 1) return false;
    }
    // Past the key fields every flag is 0: most of the 128, compared at once.
    static constexpr uint8_t unused[vorkelcn::MaxKeyFields] = {};
    // With 3 key fields the other 125 flags are compared. With all 128 in use the length is 0 and
    // memcmp returns 0, so the flags count as sound.
    return std::memcmp(Image + I::KeyDescendingFields + keyFields, unused, vorkelcn::MaxKeyFields - keyFields) == 0;
}

// The flags have to be judged on the raw bytes, since a byte of 7 is just true once it is read
// into a bool. Positions between the last secondary index and the full-text one are left as the
// caller had them, apart from their damage marks.
void TakeDefinitionArea(const uint8_t* Area, uint8_t IndexCount,
                        std::array<vorkelcn::TVORKELIndexDefinition, vorkelcn::IndexDefinitionPositions>& Definitions,
                        std::array<bool, vorkelcn::IndexDefinitionPositions>& FlagsDamaged) {
    // A second limit on the count, so that a larger one cannot lead outside the area or the
    // arrays.
    const uint8_t last = std::min(IndexCount, vorkelcn::MaxSecondaryIndexes);
    FlagsDamaged.fill(false);
    for (uint8_t position = 0; position <= last; ++position) {
        const uint8_t* image = Area + position * vorkelcn::IndexDefinitionSize;
        Definitions[position].ReadImage(image);
        FlagsDamaged[position] = !FlagBytesSound(image);
    }
    // The full-text definition is stored in its fixed slot whatever the number of secondary
    // indexes.
    const uint8_t* text = Area + vorkelcn::TextIndexPos * vorkelcn::IndexDefinitionSize;
    Definitions[vorkelcn::TextIndexPos].ReadImage(text);
    FlagsDamaged[vorkelcn::TextIndexPos] = !FlagBytesSound(text);
}

}  // namespace

// Replaces the definitions held in memory, including changes not yet written. FHeader must already
// be read, as its IndexCount says how many positions to take.
void TVORKELIndexFile::ReadIndexDefinitions() {
    // Left unfilled: a short read raises, so every byte is read before use.
    const auto area = std::make_unique_for_overwrite<uint8_t[]>(vorkelcn::IndexDefinitionAreaSize);
    constexpr auto areaSize = static_cast<int32_t>(vorkelcn::IndexDefinitionAreaSize);
    {
        TVORKELEngineFileLock lock(*this);
        Seek(static_cast<int64_t>(vorkelcn::IndexHeaderSize), 0);
        Read(area.get(), areaSize, false);
    }
    if (FTableManager->GetEncrypted()) FTableManager->Decrypt(area.get(), areaSize);
    TakeDefinitionArea(area.get(), FHeader.IndexCount, FIndexDefinitions, FFlagsDamaged);
    FIndexesAreDirty = false;
}

// Returns true if the area was written, false if there was nothing to do. The header is not
// written here, so after a change to IndexCount or a root page the caller has to write that too,
// or count and definitions no longer match in the file.
bool TVORKELIndexFile::WriteIndexDefinitions(bool Force) {
    if (!Force && !FIndexesAreDirty) return false;
    // The area starts as zeros, so slots past the last index are overwritten with zeros and a
    // deleted definition does not linger in the file.
    std::vector<uint8_t> area(vorkelcn::IndexDefinitionAreaSize, 0);
    const uint8_t last = std::min(FHeader.IndexCount, vorkelcn::MaxSecondaryIndexes);
    for (uint8_t position = 0; position <= last; ++position) {
        FIndexDefinitions[position].WriteImage(area.data() + position * vorkelcn::IndexDefinitionSize);
    }
    FIndexDefinitions[vorkelcn::TextIndexPos].WriteImage(area.data() +
                                                          vorkelcn::TextIndexPos * vorkelcn::IndexDefinitionSize);
    // Enciphered as one piece over the whole area, just as the readers decipher it. Only this copy
    // changes, and FIndexDefinitions stays readable.
    if (FTableManager->GetEncrypted()) FTableManager->Encrypt(area.data(), static_cast<int32_t>(area.size()));
    {
        TVORKELEngineFileLock lock(*this);
        Seek(static_cast<int64_t>(vorkelcn::IndexHeaderSize), 0);
        Write(area.data(), static_cast<int32_t>(area.size()));
    }
    if (FTableManager->GetForceBufferFlush()) Flush();
    // Cleared last, so that an exception from the write or the flush leaves the mark set and a
    // later call tries again.
    FIndexesAreDirty = false;
    return true;
}

// The pointer leads into this object's own array. Changes made through it do not set
// FIndexesAreDirty, and after DeleteIndex has moved the positions down it may show a different
// index.
TVORKELIndexDefinition* TVORKELIndexFile::GetIndexDefinition(uint8_t IndexPos) {
    return IndexPos < vorkelcn::IndexDefinitionPositions ? &FIndexDefinitions[IndexPos] : nullptr;
}

// IndexPos is not checked here, the callers do that. Members not listed, such as RemoveIndex, keep
// the target's value, so this is not the same as assigning the whole definition.
void TVORKELIndexFile::TakeLayout(uint8_t IndexPos, const TVORKELIndexDefinition& Source) {
    TVORKELIndexDefinition& target = FIndexDefinitions[IndexPos];
    target.IndexName = CutIndexName(Source.IndexName);
    target.KeySize = Source.KeySize;
    target.KeyDescending = Source.KeyDescending;
    target.KeyCaseInsensitive = Source.KeyCaseInsensitive;
    target.KeyUnique = Source.KeyUnique;
    target.KeyCompressionType = Source.KeyCompressionType;
    target.NoKeyStatistics = Source.NoKeyStatistics;
    target.KeyFieldCount = Source.KeyFieldCount;
    target.KeyFields = Source.KeyFields;
    target.KeyDescendingFields = Source.KeyDescendingFields;
    target.IndexChanged = false;
}

// Leaves IndexCount alone, so a definition put past the last secondary index is neither written
// nor checked until SetIndexCount includes it.
void TVORKELIndexFile::SetIndexDefinition(uint8_t IndexPos, const TVORKELIndexDefinition* Buffer) {
    if (IndexPos >= vorkelcn::IndexDefinitionPositions || Buffer == nullptr) return;
    TakeLayout(IndexPos, *Buffer);
    FFlagsDamaged[IndexPos] = false;
    // The old tree was built for the old layout, so its root is dropped and the index counts as
    // empty until it is built again.
    FHeader.RootPages[IndexPos] = 0;
    FHeader.IsDirty = true;
    FIndexesAreDirty = true;
}

// For changes that leave the tree usable: the root page stays, so the keys already stored must
// still fit the new field numbers and directions. Key size, field count and uniqueness are not
// taken over, and the header needs no mark because nothing in it changes.
void TVORKELIndexFile::UpdateIndexDefinition(uint8_t IndexPos, const TVORKELIndexDefinition* Buffer) {
    if (IndexPos >= vorkelcn::IndexDefinitionPositions || Buffer == nullptr) return;
    TVORKELIndexDefinition& target = FIndexDefinitions[IndexPos];
    target.IndexName = CutIndexName(Buffer->IndexName);
    target.KeyFields = Buffer->KeyFields;
    target.KeyDescendingFields = Buffer->KeyDescendingFields;
    FIndexesAreDirty = true;
}

// Raises for the first key field that has no definition or is a blob. Both callers run this before
// they change anything, so a refused definition leaves the table's indexes as they were.
void TVORKELIndexFile::CheckKeyFields(const TVORKELIndexDefinition& Definition, const std::string& IndexName) {
    const std::size_t count = std::min<std::size_t>(Definition.KeyFieldCount, vorkelcn::MaxKeyFields);
    for (std::size_t i = 0; i < count; ++i) {
        const int16_t number = Definition.KeyFields[i];
        const TVORKELFieldDefinition* field = FTableManager->GetFieldDefinitionByNumber(static_cast<uint16_t>(number));
        // There is no field name to report in this case, so the number takes its place.
        if (field == nullptr) RaiseIndexError(vorkelcn::VORKEL_SEARCHCOLREQD, IndexName, std::to_string(number));
        if (field->DataType == vorkelcn::dtBlob) {
            RaiseIndexError(vorkelcn::VORKEL_SEARCHCOLREQD, IndexName, field->FieldName);
        }
    }
}

void TVORKELIndexFile::AddPrimaryIndex(const TVORKELIndexDefinition& NewIndexDefinition) {
    const std::string indexName = "Primary";
    const TVORKELIndexDefinition& current = FIndexDefinitions[vorkelcn::PrimaryIndexPos];
    // A key size of 0 means that no primary index is defined yet. The automatic one may be
    // replaced, but a primary key chosen earlier has to be deleted first.
    if (current.KeySize != 0 && !AutoPrimaryIndex()) RaiseIndexError(vorkelcn::VORKEL_PRIMARYKEYREDEFINE, indexName);
    if (NewIndexDefinition.KeyFieldCount > vorkelcn::MaxKeyFields) {
        RaiseIndexError(vorkelcn::VORKEL_INDEXLIMIT, indexName);
    }
    CheckKeyFields(NewIndexDefinition, indexName);
    TakeLayout(vorkelcn::PrimaryIndexPos, NewIndexDefinition);
    TVORKELIndexDefinition& primary = FIndexDefinitions[vorkelcn::PrimaryIndexPos];
    primary.IndexName.clear();
    // Forced whatever the caller passed, as CheckHeader insists on it. The key size is not
    // adjusted: with parts adding up to 10, a non-unique index has size 14 but a primary one must
    // arrive here with 10.
    primary.KeyUnique = true;
    FHeader.RootPages[vorkelcn::PrimaryIndexPos] = 0;
    FHeader.DataRootPages[vorkelcn::PrimaryIndexPos] = 0;
    FHeader.IsDirty = true;
    FIndexesAreDirty = true;
}

// Every check comes before the first change, so a refused index leaves count and definitions
// untouched.
void TVORKELIndexFile::AddSecondaryIndex(const TVORKELIndexDefinition& NewIndexDefinition) {
    const std::string& name = NewIndexDefinition.IndexName;
    if (FHeader.IndexCount >= vorkelcn::MaxSecondaryIndexes) RaiseIndexError(vorkelcn::VORKEL_INDEXLIMIT, name);
    if (NewIndexDefinition.KeyFieldCount > vorkelcn::MaxKeyFields) RaiseIndexError(vorkelcn::VORKEL_INDEXLIMIT, name);
    // Has to come before the next check, which looks at the first character.
    if (name.empty()) RaiseIndexError(vorkelcn::VORKEL_INDEXNAMEREQUIRED, name);
    if (!vorkellb::IsIdentifierStartChar(name[0])) RaiseIndexError(vorkelcn::VORKEL_INVALIDINDEXNAME, name);
    const std::string trimmed = TrimBlanks(name);
    // Names are compared without regard to case and after TrimBlanks, so a difference in case
    // alone does not make a new name.
    for (uint8_t position = 1; position <= FHeader.IndexCount; ++position) {
        if (SameNameNoCase(TrimBlanks(FIndexDefinitions[position].IndexName), trimmed)) {
            RaiseIndexError(vorkelcn::VORKEL_INDEXEXISTS, name);
        }
    }
    CheckKeyFields(NewIndexDefinition, name);
    // The new index goes right behind the last one: with 3 secondary indexes it takes position 4.
    // The limit check above keeps it within the secondary positions.
    const uint8_t position = static_cast<uint8_t>(FHeader.IndexCount + 1);
    FHeader.IndexCount = position;
    TakeLayout(position, NewIndexDefinition);
    FHeader.RootPages[position] = 0;
    FHeader.DataRootPages[position] = 0;
    FHeader.IsDirty = true;
    FIndexesAreDirty = true;
}

// Only the pointers to the tree are dropped, no page is put on the free chain here. With
// AdjustIndexDefinitions a secondary index disappears and the later ones move down; without it the
// definition stays and just its root is cleared, so that it can be built again.
void TVORKELIndexFile::DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions) {
    if (IndexPos >= vorkelcn::IndexDefinitionPositions) return;
    const uint8_t lastSecondary = vorkelcn::MaxSecondaryIndexes;
    if (AdjustIndexDefinitions && IndexPos >= 1 && IndexPos <= lastSecondary) {
        // Going upwards reads each entry before it is overwritten. With 4 secondary indexes and
        // IndexPos 2, position 3 moves to 2 and 4 to 3, and the count becomes 3. Definition,
        // damage mark and both roots must move together, or an index would be paired with another
        // one's tree.
        for (uint8_t position = IndexPos; position < lastSecondary; ++position) {
            FIndexDefinitions[position] = FIndexDefinitions[position + 1];
            FFlagsDamaged[position] = FFlagsDamaged[position + 1];
            FHeader.RootPages[position] = FHeader.RootPages[position + 1];
            FHeader.DataRootPages[position] = FHeader.DataRootPages[position + 1];
        }
        FIndexDefinitions[lastSecondary] = {};
        FFlagsDamaged[lastSecondary] = false;
        FHeader.RootPages[lastSecondary] = 0;
        FHeader.DataRootPages[lastSecondary] = 0;
        // Only a position in use takes a secondary index away.
        if (IndexPos <= FHeader.IndexCount && FHeader.IndexCount > 0) --FHeader.IndexCount;
    } else if (IndexPos >= 1 && IndexPos <= lastSecondary) {
        FHeader.RootPages[IndexPos] = 0;
    } else if (IndexPos == vorkelcn::PrimaryIndexPos) {
        // The automatic primary index itself is never deleted.
        if (AutoPrimaryIndex()) return;
        FHeader.RootPages[IndexPos] = 0;
        // The primary position does not stay empty: the automatic definition takes over, with no
        // tree until it is built.
        FIndexDefinitions[IndexPos] = MakeAutoPrimaryIndexDefinition();
        FFlagsDamaged[IndexPos] = false;
    }
    FHeader.IsDirty = true;
    FIndexesAreDirty = true;
}

// The search starts at the primary index, whose stored name is empty, so an empty NewName finds
// it. The full-text index is not searched.
bool TVORKELIndexFile::IndexExists(const std::string& NewName) {
    const uint8_t last = std::min(FHeader.IndexCount, vorkelcn::MaxSecondaryIndexes);
    for (uint8_t position = 0; position <= last; ++position) {
        if (SameNameNoCase(NewName, FIndexDefinitions[position].IndexName)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Header check and repair

namespace {

// The sizes a key field list adds up to, walked as the header check walks it.
struct TKeyFieldWalk {
    int64_t Size = 0;
    bool Valid = true;
    std::size_t Count = 0;  // the entries before the end of the list
};

}  // namespace

// The order matters: the page size is checked before it is divided by, and IndexCount before it
// bounds the loops. Nothing is changed here.
void TVORKELIndexFile::CheckHeader() {
    const int32_t pageSize = IndexPageSize();
    if (!IsValidIndexPageSize(pageSize)) RaiseHeaderCorrupt(Names());
    if (FHeader.IndexCount > vorkelcn::MaxSecondaryIndexes) RaiseHeaderCorrupt(Names());
    if (!IsValidPageNumber(FHeader.NextFreePage)) RaiseHeaderCorrupt(Names());
    // The pages counted lie within the file, and unused positions have no tree.
    const int64_t pagesInFile = std::max<int64_t>(GetSize() - vorkelcn::IndexFileHeaderSize, 0) / pageSize;
    if (FHeader.NextEndingPage < 1 || FHeader.NextEndingPage - 1 > pagesInFile) RaiseHeaderCorrupt(Names());
    for (std::size_t position = FHeader.IndexCount + 1u; position < vorkelcn::TextIndexPos; ++position) {
        if (FHeader.RootPages[position] != 0 || FHeader.DataRootPages[position] != 0) RaiseHeaderCorrupt(Names());
    }
    // Three keys of the largest size must fit on a page. If 3000 bytes remain after the page
    // header, the limit is 1000, or MaxIndexKeySize where that is smaller.
    const int64_t sizeLimit = std::min<int64_t>(vorkelcn::MaxIndexKeySize, (pageSize - vorkelcn::PageHeaderSize) / 3);

    // Adds up the key parts until the list ends. Count grows only for accepted entries, because
    // the breaks skip the loop's increment, and the callers compare it with the stored
    // KeyFieldCount.
    auto walk = [&](const TVORKELIndexDefinition& definition, bool textIndex) {
        TKeyFieldWalk result;
        for (std::size_t i = 0; i < vorkelcn::MaxKeyFields; ++i, ++result.Count) {
            const int16_t number = definition.KeyFields[i];
            if (number == 0) {
                // A zero ends the list, so a field right behind it means a gap: 5, 0, 7 gives
                // Count 1 and is invalid.
                if (i + 1 < vorkelcn::MaxKeyFields && definition.KeyFields[i + 1] != 0) result.Valid = false;
                break;
            }
            // The record ID and record hash have no field definition to look up, so they are
            // handled before the lookup. In a full-text index they are not accepted as key fields.
            if (!textIndex && number == vorkelcn::RecordIDFieldNum) {
                result.Size += vorkelcn::RecordIDKeyPartSize;
                continue;
            }
            if (!textIndex && number == vorkelcn::RecordHashFieldNum) {
                result.Size += vorkelcn::RecordHashKeyPartSize;
                continue;
            }
            if (number < vorkelcn::RecordHashFieldNum) break;
            const TVORKELFieldDefinition* field =
                FTableManager->GetFieldDefinitionByNumber(static_cast<uint16_t>(number));
            if (field == nullptr) {
                result.Valid = false;
                break;
            }
            // A full-text index takes only string and memo fields, while other indexes take
            // anything but blobs.
            if (textIndex ? !IsTextField(*field) : field->DataType == vorkelcn::dtBlob) {
                result.Valid = false;
                break;
            }
            result.Size += KeyPartSize(*field);
        }
        return result;
    };

    for (uint8_t position = 0; position <= FHeader.IndexCount; ++position) {
        const TVORKELIndexDefinition& definition = FIndexDefinitions[position];
        bool valid = true;
        if (position == vorkelcn::PrimaryIndexPos) {
            valid = definition.IndexName.empty() && definition.KeyUnique && definition.KeyFields[0] != 0;
        } else {
            const std::string& name = definition.IndexName;
            valid = !name.empty() && vorkellb::IsIdentifierStartChar(name[0]) &&
                    name.size() <= vorkelcn::MaxIndexNameLength;
            // Stops at the first clash, and does not run at all if the name has already failed.
            for (uint8_t other = 1; valid && other <= FHeader.IndexCount; ++other) {
                if (other != position && SameNameNoCase(TrimBlanks(FIndexDefinitions[other].IndexName), name)) {
                    valid = false;
                }
            }
        }
        valid = valid && definition.KeyFieldCount >= 1 && definition.KeyFieldCount <= vorkelcn::MaxKeyFields;
        const TKeyFieldWalk keys = walk(definition, false);
        valid = valid && keys.Valid && keys.Size >= 1 && keys.Size <= sizeLimit && keys.Count == definition.KeyFieldCount;
        // The stored key size must be what the key fields add up to.
        valid = valid && definition.KeySize == keys.Size + (definition.KeyUnique ? 0 : 4);
        valid = valid && IsValidPageNumber(FHeader.RootPages[position]) &&
                IsValidPageNumber(FHeader.DataRootPages[position]) && !FFlagsDamaged[position];
        if (!valid) RaiseHeaderCorrupt(Names());
    }

    // Unlike the others, a full-text index may have no key fields, and its key size is a fixed
    // value, not a sum.
    const TVORKELIndexDefinition& text = FIndexDefinitions[vorkelcn::TextIndexPos];
    const TKeyFieldWalk textKeys = walk(text, true);
    const bool textValid = text.KeyFieldCount <= vorkelcn::MaxKeyFields && textKeys.Count == text.KeyFieldCount &&
                           SameNameNoCase(text.IndexName, vorkelcn::TextIndexName) &&
                           text.KeySize == vorkelcn::TextIndexKeySize &&
                           text.KeyCompressionType == vorkelcn::icFull && text.NoKeyStatistics &&
                           textKeys.Valid && !FFlagsDamaged[vorkelcn::TextIndexPos] &&
                           IsValidPageNumber(FHeader.RootPages[vorkelcn::TextIndexPos]) &&
                           IsValidPageNumber(FHeader.DataRootPages[vorkelcn::TextIndexPos]);
    if (!textValid) RaiseHeaderCorrupt(Names());
}

// An index has a root page exactly when the table has records. A root of 5 with no records raises,
// and so does a root of 0 with 12 records. The full-text index is left out.
void TVORKELIndexFile::CheckTreesAgainstRecordCount(int32_t RecordCount) {
    for (uint8_t position = 0; position <= FHeader.IndexCount && position < vorkelcn::TextIndexPos; ++position) {
        if ((FHeader.RootPages[position] == 0) != (RecordCount == 0)) RaiseHeaderCorrupt(Names());
    }
}

// Returns false as soon as something was reported, even if it has been mended, since the trees may
// no longer fit the definitions. With VerifyOnly the stored definitions stay as they are and only
// the findings are logged. Cursor may be null, which just drops the log lines.
bool TVORKELIndexFile::RepairHeader(TVORKELCursorServices* Cursor, bool VerifyOnly) {
    const int32_t pageSize = IndexPageSize();
    // These two cannot be mended here, as everything below depends on them, so they raise instead
    // of being reported.
    if (!IsValidIndexPageSize(pageSize)) RaiseHeaderCorrupt(Names());
    if (FHeader.IndexCount > vorkelcn::MaxSecondaryIndexes) RaiseHeaderCorrupt(Names());
    const int64_t sizeLimit = std::min<int64_t>(vorkelcn::MaxIndexKeySize, (pageSize - vorkelcn::PageHeaderSize) / 3);

    bool result = true;
    auto log = [&](const std::string& line) {
        if (Cursor != nullptr) Cursor->DoLog(line);
    };
    auto report = [&](const std::string& line) {
        result = false;
        log(line);
    };
    const std::string fixed = VerifyOnly ? "" : ", error fixed";

    if (!IsValidPageNumber(FHeader.NextFreePage)) report("Invalid free index page pointer" + fixed);

    // Walks the key field list, reporting (and unless VerifyOnly removing)
    // entries that name no usable field; returns the size and the entries kept.
    auto walkKeys = [&](TVORKELIndexDefinition& definition, const std::string& name, bool textIndex,
                        int64_t& size, int32_t& count) {
        size = 0;
        count = 0;
        std::size_t i = 0;
        while (i < vorkelcn::MaxKeyFields) {
            const int16_t number = definition.KeyFields[i];
            std::string finding;
            // A zero in the last place or followed by another zero is the normal end. A zero with
            // a field behind it is an entry to remove.
            if (number == 0) {
                if (i + 1 >= vorkelcn::MaxKeyFields || definition.KeyFields[i + 1] == 0) break;
                finding = "Invalid field number 0 in index " + name;
            } else if (!textIndex && number == vorkelcn::RecordIDFieldNum) {
                size += vorkelcn::RecordIDKeyPartSize;
            } else if (!textIndex && number == vorkelcn::RecordHashFieldNum) {
                size += vorkelcn::RecordHashKeyPartSize;
            } else if (number < vorkelcn::RecordHashFieldNum) {
                break;
            } else {
                const TVORKELFieldDefinition* field =
                    FTableManager->GetFieldDefinitionByNumber(static_cast<uint16_t>(number));
                if (field == nullptr) {
                    finding = "Invalid field number " + std::to_string(number) + " in index " + name;
                } else if (textIndex && !IsTextField(*field)) {
                    finding = "Invalid field type " +
                              vorkellb::GetSQLDataTypeName(field->DataType, field->SubType, field->DataSize,
                                                           field->Decimals) +
                              " in index " + name;
                } else {
                    size += KeyPartSize(*field);
                }
            }
            if (finding.empty()) {
                ++count;
                ++i;
                continue;
            }
            report(finding + (VerifyOnly ? "" : ", error fixed and field removed from index"));
            if (VerifyOnly) {
                // With nothing removed the walk has to step over the bad entry. It stays out of
                // count, so the key field count may be reported as well.
                ++i;
                continue;
            }
            // Closes the gap without moving i, because the next entry now stands there. With 5,
            // 99, 7 and no field 99 the list becomes 5, 7, 0, the walk goes on at 7 and count ends
            // at 2. The descending flags move along so that each stays with its field.
            for (std::size_t k = i; k + 1 < vorkelcn::MaxKeyFields; ++k) {
                definition.KeyFields[k] = definition.KeyFields[k + 1];
                definition.KeyDescendingFields[k] = definition.KeyDescendingFields[k + 1];
            }
            definition.KeyFields[vorkelcn::MaxKeyFields - 1] = 0;
            definition.KeyDescendingFields[vorkelcn::MaxKeyFields - 1] = false;
        }
    };

    // Flag bytes no write produces: the flags are taken as read (any non-zero
    // byte set), descending flags past the key fields cleared, and the index
    // rebuilt from the records as for every other finding.
    auto checkFlags = [&](TVORKELIndexDefinition& definition, uint8_t position, const std::string& name) {
        if (!FFlagsDamaged[position]) return;
        report("Invalid index flags for index " + name + fixed);
        if (VerifyOnly) return;
        const std::size_t keyFields = std::min<std::size_t>(definition.KeyFieldCount, vorkelcn::MaxKeyFields);
        for (std::size_t i = keyFields; i < vorkelcn::MaxKeyFields; ++i) definition.KeyDescendingFields[i] = false;
        FFlagsDamaged[position] = false;
    };

    auto checkCountAndPages = [&](TVORKELIndexDefinition& definition, uint8_t position, const std::string& name,
                                  int32_t count) {
        if (definition.KeyFieldCount != count) {
            report("Invalid key field count of " + std::to_string(definition.KeyFieldCount) + " for index " + name +
                   fixed);
            if (!VerifyOnly) definition.KeyFieldCount = static_cast<uint8_t>(count);
        }
        // Bad tree pointers are left to the index rebuild that a false result starts.
        if (!IsValidPageNumber(FHeader.RootPages[position])) report("Invalid root page pointer for index " + name + fixed);
        if (!IsValidPageNumber(FHeader.DataRootPages[position])) {
            report("Invalid data root page pointer for index " + name + fixed);
        }
    };

    for (uint8_t position = 0; position <= FHeader.IndexCount; ++position) {
        TVORKELIndexDefinition& definition = FIndexDefinitions[position];
        // Cleared first, so that only the findings of this run decide which indexes are deleted at
        // the end.
        definition.RemoveIndex = false;
        if (position == vorkelcn::PrimaryIndexPos) {
            if (!definition.IndexName.empty() || !definition.KeyUnique || definition.KeyFields[0] == 0) {
                report("Invalid primary index definition" + fixed);
                if (!VerifyOnly) {
                    // Without a first key field there is nothing to build from, so the automatic
                    // index takes over. Otherwise the fields are kept, and the size check below
                    // then corrects a key size that still has the four bytes of a non-unique
                    // index.
                    if (definition.KeyFields[0] == 0) {
                        definition = MakeAutoPrimaryIndexDefinition();
                    } else {
                        definition.IndexName.clear();
                        definition.KeyUnique = true;
                    }
                }
            }
        } else {
            // Holds the name as it was read, and the checks below go on using it even after the
            // definition has been renamed.
            const std::string trimmed = TrimBlanks(definition.IndexName);
            if (trimmed.empty()) {
                report("Invalid index name (blank) for index " + definition.IndexName + fixed);
                if (!VerifyOnly) definition.IndexName = "Repaired_Index" + std::to_string(position);
            } else if (!vorkellb::IsIdentifierStartChar(trimmed[0])) {
                report("Invalid index name for index " + definition.IndexName + fixed);
                // The name is cut after the underscore goes in front, so a name already at full
                // length loses its last character.
                if (!VerifyOnly) definition.IndexName = CutIndexName("_" + definition.IndexName);
            }
            if (trimmed.size() > vorkelcn::MaxIndexNameLength) {
                report("Invalid index name (too long) for index " + definition.IndexName + fixed);
                if (!VerifyOnly) definition.IndexName = CutIndexName(definition.IndexName);
            }
            // Renames are seen by later positions. If 1 and 2 share a name, 1 gets the underscore
            // and 2 then finds no clash and keeps its name. With VerifyOnly nothing is renamed, so
            // both are reported.
            for (uint8_t other = 1; other <= FHeader.IndexCount; ++other) {
                if (other == position ||
                    !SameNameNoCase(TrimBlanks(FIndexDefinitions[other].IndexName), trimmed)) {
                    continue;
                }
                report("Duplicate index name for index " + definition.IndexName + fixed);
                if (!VerifyOnly) definition.IndexName = CutIndexName("_" + definition.IndexName);
            }
        }

        // Copied after the renaming, so the messages below show the name the index will have.
        const std::string name = definition.IndexName;
        int64_t size = 0;
        int32_t count = 0;
        walkKeys(definition, name, false, size, count);
        if (size == 0 || size > sizeLimit) {
            report("Invalid key size of " + std::to_string(size) + " for index " + name +
                   (VerifyOnly ? "" : ", error fixed and index removed"));
            // Only marked for now: deleting inside this loop would move the later indexes down and
            // skip one of them.
            if (!VerifyOnly) definition.RemoveIndex = true;
        } else {
            const int64_t keySize = size + (definition.KeyUnique ? 0 : 4);
            if (definition.KeySize != keySize) {
                report("Invalid key size of " + std::to_string(definition.KeySize) + " for index " + name + fixed);
                if (!VerifyOnly) definition.KeySize = static_cast<uint16_t>(keySize);
            }
        }
        // Has to come before checkFlags, which clears descending flags from KeyFieldCount onwards
        // and so needs the corrected count.
        checkCountAndPages(definition, position, name, count);
        checkFlags(definition, position, name);
    }

    TVORKELIndexDefinition& text = FIndexDefinitions[vorkelcn::TextIndexPos];
    const std::string textName = vorkelcn::TextIndexName;
    if (!SameNameNoCase(text.IndexName, textName) || text.KeySize != vorkelcn::TextIndexKeySize ||
        text.KeyCompressionType != vorkelcn::icFull || !text.NoKeyStatistics) {
        // A damaged full-text definition is mended here and needs no rebuild.
        log("Invalid index definition for index " + textName + fixed);
        if (!VerifyOnly) {
            text.IndexName = textName;
            text.KeySize = vorkelcn::TextIndexKeySize;
            text.KeyCompressionType = vorkelcn::icFull;
            text.NoKeyStatistics = true;
        }
    }
    // The size is needed only for the call, since the full-text key size is fixed and was compared
    // above.
    int64_t textSize = 0;
    int32_t textCount = 0;
    walkKeys(text, textName, true, textSize, textCount);
    checkCountAndPages(text, vorkelcn::TextIndexPos, textName, textCount);
    checkFlags(text, vorkelcn::TextIndexPos, textName);

    if (!VerifyOnly) {
        // Goes from the last position down, because DeleteIndex moves the later ones. With 2 and 4
        // marked, 4 goes first, then 2, and the old 3 ends up at 2. An int is needed for the loop
        // to get below 0 and end. At position 0 DeleteIndex puts the automatic index in place.
        for (int position = FHeader.IndexCount; position >= 0; --position) {
            if (FIndexDefinitions[static_cast<std::size_t>(position)].RemoveIndex) {
                DeleteIndex(static_cast<uint8_t>(position), true);
            }
        }
        // Version and both marks are set even when nothing was found, so that header and
        // definitions are written out again after a repair.
        FHeader.VersionNum = TableFileVersion;
        FHeader.IsDirty = true;
        FIndexesAreDirty = true;
    }
    return result;
}

}  // namespace vorkelen
