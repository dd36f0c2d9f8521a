// UpgradeTable: a table written by an older version of the engine (format
// versions 0 to 5) converted to the current format.
//
// The old files are read directly (their layout is described below at the
// readers) and every structure is checked before anything is written: counts,
// offsets and chains that do not fit the file raise 12036. The new table is
// built complete (data, index and BLOB files) in the work directory through
// table creation and record writing, every record in its old slot (deleted
// ones kept as deleted, so that they can still be recovered); only then are
// the old files moved to the upgrade extensions and the new ones moved in,
// all together, the old ones put back when the move in fails. A failed conversion deletes the new table
// and leaves the old files untouched. A repair run with fresh BLOB
// signatures ends the upgrade.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/maintenance/step_progress.h"
#include "engine/cursor/maintenance/table_upgrade.h"
#include "engine/cursor/maintenance/work_database.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/manager/locales/locales.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/tables/index_page.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/text/literal_text.h"
#include "engine/storage/values/text/user_format_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/format_settings.h"
#include "platform/core/text.h"

namespace vorkelen {

namespace {

using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

// This text appears only in log lines. The decision whether to upgrade compares byte 8 of the data
// file with UpgradeCurrentVersion, so the two constants have to be kept in step by hand.
const std::string UpgradeVersionText = "4.00";
constexpr uint8_t UpgradeCurrentVersion = 6;
// Field definitions start right behind this header, and the records right behind the last
// definition, so every offset into the data file is counted from here.
constexpr std::size_t OldHeaderSize = 127;
constexpr std::size_t OldBlobHeaderSize = 512;
// An old BLOB block carries the link to the next block at byte 4 and its used byte count at byte
// 8; its data starts at byte 18.
constexpr std::size_t OldBlockHeaderSize = 18;
constexpr uint16_t OldBlockUsedOffset = 8;
constexpr int32_t UpgradeIndexPageSize = 4096;

// Works in place on the loaded bytes, so callers must run each scrambled range through it exactly
// once and read the range only afterwards. Header picks the seed pair: the password and
// description of the data file use the header seeds, everything else the body seeds. Count is
// narrowed to 16 bits, so it must fit them.
void Unscramble(std::vector<uint8_t>& Bytes, std::size_t Offset, std::size_t Count, bool Header) {
    if (Count == 0) return;
    vorkellb::ScrambleBytes(Bytes.data() + Offset, static_cast<uint16_t>(Count), Header ? OldHeaderSeedLow : OldBodySeedLow,
                  Header ? OldHeaderSeedHigh : OldBodySeedHigh);
}

// The user's short date and long time, as the start and end lines show them.
std::string NowText() {
    const platform::TFormatSettings settings = platform::GetFormatSettings();
    return vorkellb::FormatDateTimeText(
        platform::UnicodeToAnsi(settings.ShortDateFormat) + " " + platform::UnicodeToAnsi(settings.LongTimeFormat),
        vorkellb::LocalDayTimeNow());
}

// A short string: a length byte and at most Capacity characters; a length
// past the capacity is a broken structure.
bool ReadShortText(const std::vector<uint8_t>& Bytes, std::size_t Offset, std::size_t Capacity, std::string& Text) {
    // The full capacity has to fit, not only the characters in use, because the old layouts
    // reserve it. A capacity of 30 at offset 2 needs bytes 2 to 32 to exist.
    if (Offset + 1 + Capacity > Bytes.size()) return false;
    const std::size_t length = Bytes[Offset];
    if (length > Capacity) return false;
    Text.assign(reinterpret_cast<const char*>(Bytes.data() + Offset + 1), length);
    return true;
}

// The full-text parameters of a version-5 index file: the same byte
// sequence the current tables keep (stop-word count, words, the space and
// the include set), over a chain of 4,096-byte pages whose next page number
// sits at byte 7. Pages are unscrambled as they are reached; a chain that
// loops, leaves the file or holds a length past a page is a broken
// structure: Read then gives false.
class TOldTextParamsReader {
public:
    TOldTextParamsReader(std::vector<uint8_t>& Index, bool Encrypted) : FIndex(Index), FEncrypted(Encrypted) {}

    // Words are added to StopWords while the chain is being read, so after false the list and the
    // sets may be partly filled and must not be used. UpgradeTable raises in that case.
    bool Read(int32_t First, platform::TStringList& StopWords, vorkellb::TVORKELCharSet& SpaceChars,
              vorkellb::TVORKELCharSet& IncludeChars) {
        // A private exception type leaves the nested helpers from any depth without a result check
        // at each step. Other exceptions, such as lack of memory, pass through to the caller.
        try {
            ReadAll(First, StopWords, SpaceChars, IncludeChars);
            return true;
        } catch (const TBroken&) {
            return false;
        }
    }

private:
    struct TBroken {};
    static constexpr std::size_t PageSize = 4096;
    // The bytes a page offers behind its header. FOffset counts within this area, not from the
    // start of the page.
    static constexpr int32_t Area = static_cast<int32_t>(PageSize - vorkelcn::PageHeaderSize);

    void ReadAll(int32_t First, platform::TStringList& StopWords, vorkellb::TVORKELCharSet& SpaceChars,
                 vorkellb::TVORKELCharSet& IncludeChars) {
        // Must come before the first read: FPage starts at 0, which is the file header and not a
        // text page.
        Enter(First);
        const int32_t count = ReadLength(std::numeric_limits<int32_t>::max());
        const std::size_t pages = FIndex.size() / PageSize;
        // Each word takes at least the 4 bytes of its length, so no file can hold more words than
        // its pages have 4-byte places. A wild count is refused here, before any word is added.
        if (static_cast<std::size_t>(count) > pages * (Area / 4)) Broken();
        std::string word;
        for (int32_t i = 0; i < count; ++i) {
            // A length and its text are each kept whole within one page, so room is asked for
            // twice: a length may be the last thing on one page and its text the first on the
            // next. The limit of Area guarantees that the text fits once a new page is entered.
            const int32_t length = ReadLength(Area);
            Room(length);
            word.assign(reinterpret_cast<const char*>(At()), static_cast<std::size_t>(length));
            FOffset += length;
            StopWords.Add(word);
        }
        for (vorkellb::TVORKELCharSet* set : {&SpaceChars, &IncludeChars}) {
            const int32_t length = ReadLength(Area);
            Room(length);
            // A stored set shorter than the current one leaves the remaining bytes as the caller
            // passed them. A longer one is cut, but FOffset still passes over its full stored
            // length, so that the next item is found.
            std::memcpy(set->Bytes.data(), At(), std::min<std::size_t>(static_cast<std::size_t>(length), set->Bytes.size()));
            FOffset += length;
        }
    }

    [[noreturn]] static void Broken() { throw TBroken{}; }
    const uint8_t* At() const { return FIndex.data() + FPage * PageSize + vorkelcn::PageHeaderSize + FOffset; }

    // Makes a page the current one: checks the number, notes the visit, unscrambles the page and
    // starts at its first data byte. In a file of five whole pages the numbers 1 to 4 are
    // accepted; a partial page at the end does not count.
    void Enter(int32_t Number) {
        // Page 0 is the header; a page must lie whole inside the file.
        if (Number <= 0 || static_cast<std::size_t>(Number) >= FIndex.size() / PageSize) Broken();
        // Besides ending a chain that loops, this keeps a page from being unscrambled twice, which
        // would spoil its bytes. It therefore has to stay ahead of the Unscramble call.
        if (!FVisited.insert(Number).second) Broken();
        FPage = static_cast<std::size_t>(Number);
        if (FEncrypted) Unscramble(FIndex, FPage * PageSize, PageSize, false);
        FOffset = 0;
    }
    // Moves to the next page when Count bytes do not fit the rest of this one.
    void Room(int32_t Count) {
        // An item that fills the page exactly stays on it. One step to the next page is enough,
        // since callers never ask for more than Area bytes; what is left of the old page is
        // skipped.
        if (FOffset + Count <= Area) return;
        Enter(platform::ReadLE<int32_t>(FIndex.data(), FPage * PageSize + vorkelcn::PageHeaderOffset::RightNumber));
    }
    // Reads a 4-byte little-endian number and refuses negative values, so callers can cast the
    // result to an unsigned size without a check of their own.
    int32_t ReadLength(int32_t Limit) {
        Room(4);
        const int32_t value = platform::ReadLE<int32_t>(At(), 0);
        FOffset += 4;
        if (value < 0 || value > Limit) Broken();
        return value;
    }

    // The caller's buffer, changed in place while pages are unscrambled. It has to outlive the
    // reader and must not be resized meanwhile.
    std::vector<uint8_t>& FIndex;
    bool FEncrypted;
    std::size_t FPage = 0;
    int32_t FOffset = 0;
    std::set<int32_t> FVisited;
};

// One old file read whole: old tables are small enough, and every later
// check works on the bytes in hand.
std::vector<uint8_t> ReadWholeFile(const std::string& Name, bool InMemory) {
    TVORKELEngineFile file;
    file.SetFileName(Name);
    file.SetInMemory(InMemory);
    file.SetExclusive(true);
    file.OpenFile();
    TVORKELEngineFileLock lock(file);
    const int64_t size = file.GetSize();
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::max<int64_t>(size, 0)));
    file.Seek(0, 0);
    if (!bytes.empty()) file.Read(bytes.data(), static_cast<int32_t>(bytes.size()), false);
    return bytes;
}

// One old field: the new definition and where its value lies in the old record.
struct TOldField {
    TVORKELFieldDefinition Definition;
    // Counted from the first byte of the old record. The first nine bytes belong to the record
    // itself (status at 0, record ID at 5), so a valid offset is at least 9.
    uint16_t OldOffset = 0;
    // Needed only for BCD values of versions below 5, where the stored integer has to be turned
    // into a BCD with this scale.
    uint8_t OldScale = 0;
};

// Only the letters a to z are folded, so the comparison ignores case without depending on the
// locale in force.
bool IsReservedFieldName(const std::string& Name) {
    std::string upper = Name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper == "RECORDID" || upper == "RECORDHASH";
}

}  // namespace

// Turns a minimum, maximum or default text of a version below 5 into the form the engine now uses.
// Dates and times are read by locale, so the table's own locale settings must be in force during
// the call; UpgradeTable swaps them in around its field loop. The old keywords are matched
// exactly, in capitals.
std::string TVORKELCursor::ConvertOldDefaultValue(const std::string& Text, uint8_t DataType) {
    using namespace vorkelcn;
    if (Text.empty()) return Text;
    std::string out;
    int32_t day = 0;
    int32_t msecs = 0;
    vorkellb::TVORKELDayTime stamp;
    switch (DataType) {
        case dtDate:
            if (Text == "DATE") return "CURRENT_DATE";
            if (vorkellb::TryLocaleTextToDate(Text, day) && vorkellb::TryDayNumberToEngineStr(day, out)) return out;
            break;
        case dtTime:
            if (Text == "TIME") return "CURRENT_TIME";
            if (vorkellb::TryLocaleTextToTime(Text, msecs) && vorkellb::TryTimeOfDayToEngineStr(true, msecs, out)) {
                return out;
            }
            break;
        // The fullest form is tried first: date with time, then a date alone, then a time alone. A
        // failed attempt may leave something in out, which is why the fall-through at the end
        // returns Text and not out.
        case dtTimestamp:
            if (Text == "NOW") return "CURRENT_TIMESTAMP";
            if (Text == "DATE") return "CURRENT_DATE";
            if (Text == "TIME") return "CURRENT_TIME";
            if (vorkellb::TryLocaleTextToDateTime(Text, stamp) &&
                vorkellb::TryDayTimeToEngineStr(true, stamp, out)) {
                return out;
            }
            if (vorkellb::TryLocaleTextToDate(Text, day) && vorkellb::TryDayNumberToEngineStr(day, out)) return out;
            if (vorkellb::TryLocaleTextToTime(Text, msecs) && vorkellb::TryTimeOfDayToEngineStr(true, msecs, out)) {
                return out;
            }
            break;
        // Numbers are parsed and written again, so that the new table holds them in the engine's
        // own notation.
        case dtFloat: {
            double value = 0;
            if (vorkellb::TryEngineStrToFloat(Text, value)) return vorkellb::EngineFloatToStr(value);
            break;
        }
        case dtBcd: {
            vorkellb::Currency value{};
            if (vorkellb::TryEngineStrToCurr(Text, value)) return vorkellb::EngineCurrToStr(value);
            break;
        }
        default:
            return Text;
    }
    // A text the old locale does not read stays as it was; the new table's
    // checks judge it.
    return Text;
}

// Works on a closed table of this cursor. A remote table hands the whole job on before any local
// check. Locally the order is: read and check the old structures, build the copy, close it, swap
// the files, repair. Up to the swap the old files are only read, so a new check belongs before it.
// SendProgress and SendLog are passed on to the remote call and to the closing repair.
void TVORKELCursor::UpgradeTable(bool SendProgress, bool SendLog) {
    using namespace vorkelcn;
    CheckNotReset();
    if (GetIsRemote()) return RemoteUpgradeTable(SendProgress, SendLog);
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();

    TVORKELEngineManager& manager = GetEngineManager();
    TVORKELDatabaseManager& database = *FDatabaseManager;
    const bool memory = database.InMemory();
    const std::string base = database.Directory() + FTableName;
    const std::string tableName = FTableName;

    // ---- the old data file --------------------------------------------------------------
    std::vector<uint8_t> data =
        ReadWholeFile(vorkellb::ForceFileExtension(base, manager.DataExtension(), manager.DataExtension()), memory);
    // All header offsets read below lie under 127, so this single test covers them.
    if (data.size() < OldHeaderSize) RaiseCursorError(VORKEL_BADSIGNATURE);
    // The version, the counts and the encryption flag at byte 86 are stored plain, even in an
    // encrypted table. They can be read before the password is known and decide how everything
    // else is read.
    const uint8_t version = data[8];
    if (version == UpgradeCurrentVersion) {
        DoLog(tableName + " is already at the highest " + "table version of " + UpgradeVersionText +
              ", upgrade aborted");
        return;
    }
    if (version > UpgradeCurrentVersion) {
        DoLog(tableName + " is already at a higher " + "table version then the current engine version" +
              ", upgrade aborted");
        return;
    }
    DoLog("Upgrade of table " + tableName + " to version " + UpgradeVersionText + " started at " + NowText());

    const uint32_t oldBlockSize = platform::ReadLE<uint32_t>(data.data(), 4);
    // The number after the last record slot, deleted slots included: a value of 101 means 100
    // slots.
    const int32_t nextEnding = platform::ReadLE<int32_t>(data.data(), 13);
    const int32_t lastID = platform::ReadLE<int32_t>(data.data(), 17);
    const uint16_t oldRecordLength = platform::ReadLE<uint16_t>(data.data(), 21);
    const uint16_t fieldCount = platform::ReadLE<uint16_t>(data.data(), 23);
    const uint16_t blobFieldCount = platform::ReadLE<uint16_t>(data.data(), 25);
    const bool encrypted = data[86] != 0;
    const auto localeID = static_cast<int32_t>(
        vorkellb::MakeLocaleID(platform::ReadLE<uint16_t>(data.data(), 103), platform::ReadLE<uint16_t>(data.data(), 105)));
    const uint16_t userMajor = platform::ReadLE<uint16_t>(data.data(), 107);
    const uint16_t userMinor = platform::ReadLE<uint16_t>(data.data(), 109);

    // ---- the password -------------------------------------------------------------------
    std::string password;
    // The stored password is decoded first and the session has to know it before the description,
    // fields or records are decoded. Sixteen bytes are the length byte and 15 characters; the 51
    // bytes at 35 are the length byte and 50 characters.
    if (encrypted) {
        Unscramble(data, 87, 16, true);
        if (!ReadShortText(data, 87, 15, password)) RaiseCursorError(VORKEL_BADSIGNATURE);
        TVORKELSessionManager* session = GetSessionManager();
        // Asks again until the session holds the right password. A refused request ends the
        // upgrade, with nothing written yet.
        while (!session->CheckForPassword(password)) {
            if (!session->AskForPassword()) RaiseCursorError(VORKEL_NOTSUFFTABLERIGHTS);
        }
        Unscramble(data, 35, 51, true);
    }
    std::string description;
    if (!ReadShortText(data, 35, 50, description)) RaiseCursorError(VORKEL_BADSIGNATURE);

    // ---- the structure's checks ------------------------------------------------------------
    const std::size_t fieldSize = version <= 2 ? 265 : 768;
    const std::size_t recordsStart = OldHeaderSize + fieldSize * fieldCount;
    // These bounds carry the code below: nine bytes are the fixed front of a record, a next number
    // under 1 would give a negative count, and the BLOB block size becomes a divisor and must
    // leave room for data behind the block header.
    if (fieldCount == 0 || recordsStart > data.size() || oldRecordLength < 9 || nextEnding < 1 ||
        (blobFieldCount > 0 && oldBlockSize <= OldBlockHeaderSize)) {
        RaiseCursorError(VORKEL_BADSIGNATURE);
    }
    const int64_t recordCount = nextEnding - 1;
    // The product is formed in 64 bits, since a record count times a record length can pass 32
    // bits. Bytes beyond the last slot are accepted.
    if (recordsStart + static_cast<uint64_t>(recordCount) * oldRecordLength > data.size()) {
        RaiseCursorError(VORKEL_BADSIGNATURE);
    }

    // ---- field definitions ------------------------------------------------------------------
    std::vector<TOldField> fields(fieldCount);
    {
        TStepProgress step(*this, "Upgrading field definitions for " + tableName);
        // Dates and times in the old limits and defaults were written in the table's locale, so
        // its settings have to be in force while ConvertOldDefaultValue reads them. The enclosing
        // block limits the swap to this loop.
        TVORKELLocaleSettingsSwap swap(manager, localeID);
        for (uint16_t i = 0; i < fieldCount; ++i) {
            const std::size_t at = OldHeaderSize + fieldSize * i;
            if (encrypted) Unscramble(data, at, fieldSize, false);
            // From version 3 on, the scale has a byte of its own at 89 and what follows sits two
            // bytes later: the record offset moves from 88 to 90, the required flag from 90 to 92,
            // the minimum from 92 to 94.
            const std::size_t shift = version <= 2 ? 0 : 2;
            TOldField& old = fields[i];
            TVORKELFieldDefinition& field = old.Definition;
            field.FieldNum = static_cast<uint16_t>(i + 1);
            std::string minimum, maximum, defaultText;
            // A text of capacity 50 takes 51 bytes, which is why minimum, maximum and default
            // stand at 92, 143 and 194 before the shift.
            if (!ReadShortText(data, at + 2, 30, field.FieldName) ||
                !ReadShortText(data, at + 33, 50, field.Description) ||
                !ReadShortText(data, at + 92 + shift, 50, minimum) ||
                !ReadShortText(data, at + 143 + shift, 50, maximum) ||
                !ReadShortText(data, at + 194 + shift, 50, defaultText)) {
                RaiseCursorError(VORKEL_BADSIGNATURE);
            }
            field.DataType = data[at + 84];
            field.SubType = data[at + 85];
            field.Length = data[at + 86];
            field.Decimals = data[at + 87];
            old.OldScale = version <= 2 ? data[at + 87] : data[at + 89];
            old.OldOffset = platform::ReadLE<uint16_t>(data.data(), at + 88 + shift);
            field.Required = data[at + 90 + shift] != 0;
            // Byte 93 is read as the character case only from version 4 on; for older tables the
            // definition keeps its initial value.
            if (version >= 4) field.CharCase = static_cast<TFieldCharCase>(data[at + 93]);
            field.Compression = 0;
            // Subtypes outside none, memo and graphic are brought down to a plain BLOB. The
            // content is copied byte by byte either way.
            if (field.DataType == dtBlob && field.SubType != stNone && field.SubType != stMemo &&
                field.SubType != stGraphic) {
                field.SubType = stNone;
            }
            // Version 5 texts are taken over unchanged; only older ones go through the locale
            // conversion.
            if (version < 5) {
                minimum = ConvertOldDefaultValue(minimum, field.DataType);
                maximum = ConvertOldDefaultValue(maximum, field.DataType);
                defaultText = ConvertOldDefaultValue(defaultText, field.DataType);
            }
            field.Minimum = minimum;
            field.Maximum = maximum;
            field.Default = defaultText;
            if (IsReservedFieldName(field.FieldName)) {
                // RecordID becomes _RecordID, cut to the longest allowed name. Index definitions
                // hold their key fields as numbers, so they need no change after a rename.
                const std::string renamed = ("_" + field.FieldName).substr(0, MaxFieldNameLength);
                DoLog("Field name '" + field.FieldName + "'" + " is a reserved field name and has been changed to " +
                      "'" + renamed + "'");
                field.FieldName = renamed;
            }
            // The type, subtype and length have to be final here, because the bounds check below
            // works with the resulting DataSize.
            SetFieldDataSize(field);
            SetFieldDataDecimals(field);
            // The old value must lie inside the old record.
            std::size_t oldSize = field.DataSize;
            // Where the old stored size differs from the new one it is set by hand: a BCD was an
            // 8-byte integer before version 5, a BLOB reference took 8 bytes in version 4 and 4
            // bytes before that.
            if (field.DataType == dtBcd && version < 5) oldSize = 8;
            if (field.DataType == dtBlob && version < 5) oldSize = version == 4 ? 8 : 4;
            // An AUTOINC value has no null flag in the old layout.
            const std::size_t flag = field.DataType == dtInteger && field.SubType == stAutoInc ? 0 : 1;
            // A 4-byte integer at offset 9 needs its null flag and 4 bytes, so the record must be
            // at least 14 bytes long. The record loop relies on this and reads field values
            // without further checks.
            if (old.OldOffset < 9 || old.OldOffset + flag + oldSize > oldRecordLength) {
                RaiseCursorError(VORKEL_BADSIGNATURE);
            }
            step.Report(i + 1, fieldCount);
        }
        step.Finish();
    }
    DoLog("Field definitions of " + tableName + " upgraded to " + "latest table version " + UpgradeVersionText);

    // ---- index definitions ---------------------------------------------------------------------
    std::array<TVORKELIndexDefinition, IndexDefinitionPositions> indexes{};
    uint8_t indexCount = 0;
    const std::string indexName =
        vorkellb::ForceFileExtension(base, manager.DataExtension(), manager.IndexExtension());
    // A table without an index file is converted too; it simply gets no index definitions from
    // here.
    const bool hasIndexFile = manager.FileRegistry().FileExists(indexName, memory, false);
    // Version 5 keeps its own full-text parameters; every other table gets
    // the defaults.
    platform::TStringList textStopWords;
    vorkellb::TVORKELCharSet textSpaceChars;
    vorkellb::TVORKELCharSet textIncludeChars;
    bool hasTextParams = false;
    if (hasIndexFile) {
        std::vector<uint8_t> index = ReadWholeFile(indexName, memory);
        const std::size_t headerSize = version <= 2 ? 2560 : 4096;
        const std::size_t definitionSize = version <= 2 ? 76 : 120;
        if (index.size() < headerSize) RaiseCursorError(VORKEL_BADSIGNATURE);
        // Decodes the header once as a whole. For version 3 and later this is exactly page 0,
        // which the text parameter reader refuses to enter, so it is not decoded again.
        if (encrypted) Unscramble(index, 0, headerSize, false);
        indexCount = index[13];
        // The count leaves out the primary index, so up to 31 definitions are read. With 30 they
        // end at 14 + 76 * 31 = 2370 in the old layout and at 14 + 120 * 31 = 3734 in the newer
        // one, both inside the header already checked.
        if (indexCount > 30) RaiseCursorError(VORKEL_BADSIGNATURE);
        const bool noPrimary = version >= 3 && index[3978] != 0;
        for (uint8_t position = 0; position <= indexCount; ++position) {
            // The flag exists from version 3 on. The slot of a missing primary index is still
            // there but must not be read, since its key field count need not pass the check below.
            if (position == 0 && noPrimary) continue;
            const std::size_t at = 14 + definitionSize * position;
            TVORKELIndexDefinition& definition = indexes[position];
            // The key size grew from one byte to two with version 3, which moves the flags behind
            // it by one: descending from 32 to 33, case from 33 to 34, unique from 34 to 35.
            const std::size_t shift = version <= 2 ? 0 : 1;
            if (!ReadShortText(index, at, 30, definition.IndexName)) RaiseCursorError(VORKEL_BADSIGNATURE);
            definition.KeySize = version <= 2 ? index[at + 31] : platform::ReadLE<uint16_t>(index.data(), at + 31);
            definition.KeyDescending = index[at + 32 + shift] != 0;
            definition.KeyCaseInsensitive = index[at + 33 + shift] != 0;
            definition.KeyUnique = index[at + 34 + shift] != 0;
            if (version >= 3) definition.KeyCompressionType = static_cast<TIndexCompression>(index[at + 36]);
            definition.KeyFieldCount = index[at + (version <= 2 ? 35 : 37)];
            if (definition.KeyFieldCount == 0 || definition.KeyFieldCount > 16) RaiseCursorError(VORKEL_BADSIGNATURE);
            const std::size_t keys = at + (version <= 2 ? 36 : 54);
            for (uint8_t k = 0; k < definition.KeyFieldCount; ++k) {
                definition.KeyFields[k] = static_cast<int16_t>(platform::ReadLE<uint16_t>(index.data(), keys + 2 * k));
                // The old format knows one direction for the whole index, the new one a direction
                // for each key field, so the single flag is copied to all of them.
                definition.KeyDescendingFields[k] = definition.KeyDescending;
            }
        }
        TVORKELIndexDefinition& text = indexes[TextIndexPosition];
        text.IndexName = "Sys Text";
        if (version == 5) {
            const uint16_t textFields = platform::ReadLE<uint16_t>(index.data(), 3891);
            if (textFields > 16) RaiseCursorError(VORKEL_BADSIGNATURE);
            text.KeyFieldCount = static_cast<uint8_t>(textFields);
            for (uint16_t k = 0; k < textFields; ++k) {
                text.KeyFields[k] = static_cast<int16_t>(platform::ReadLE<uint16_t>(index.data(), 3908 + 2 * k));
            }
            const int32_t firstTextPage = platform::ReadLE<int32_t>(index.data(), 3950);
            // Page 0 means that the table has no stored parameters; hasTextParams then stays false
            // and creation uses its defaults.
            if (firstTextPage != 0) {
                if (!TOldTextParamsReader(index, encrypted)
                         .Read(firstTextPage, textStopWords, textSpaceChars, textIncludeChars)) {
                    RaiseCursorError(VORKEL_BADSIGNATURE);
                }
                hasTextParams = true;
            }
        }
    }
    TStepProgress(*this, "Upgrading index definitions for " + tableName).Finish();
    DoLog("Index definitions of " + tableName + " upgraded to " + "latest table version " + UpgradeVersionText);

    // ---- the old BLOB file ---------------------------------------------------------------------
    std::vector<uint8_t> blobs;
    // The BLOB file is opened only when the header counts BLOB fields. Without it blobs stays
    // empty, blockCount is 0 and every non-empty reference is refused by readChain.
    if (blobFieldCount > 0) {
        blobs = ReadWholeFile(vorkellb::ForceFileExtension(base, manager.DataExtension(), manager.BlobExtension()),
                              memory);
        if (blobs.size() < OldBlobHeaderSize) RaiseCursorError(VORKEL_BADSIGNATURE);
        if (encrypted) Unscramble(blobs, 0, OldBlobHeaderSize, false);
        DoLog("BLOB header of " + tableName + " upgraded to " + "latest table version " + UpgradeVersionText);
    }
    // The block number of a reference (a byte offset before version 5).
    auto blockOf = [&](int64_t Reference) -> int64_t {
        if (version >= 5 || Reference == 0) return Reference;
        if (Reference < static_cast<int64_t>(OldBlobHeaderSize)) RaiseCursorError(VORKEL_BADSIGNATURE);
        return (Reference - static_cast<int64_t>(OldBlobHeaderSize)) / oldBlockSize + 1;
    };
    // Only whole blocks count: 5000 bytes with blocks of 512 give (5000 - 512) / 512 = 8.
    const int64_t blockCount =
        blobs.empty() ? 0 : static_cast<int64_t>((blobs.size() - OldBlobHeaderSize) / oldBlockSize);
    // Kept across all chains, because blocks are unscrambled in place and a block reached a second
    // time from another record must not be decoded again. Blocks are numbered from 1, hence the
    // extra element.
    std::vector<uint8_t> decoded(blockCount + 1, 0);
    int64_t blockTotal = 0;
    // The bytes of a chain, each block checked before it is used; a chain
    // that loops or leaves the file is a broken structure.
    auto readChain = [&](int64_t First, std::string& Value) {
        Value.clear();
        // Fresh for each chain: it finds loops within one value, while decoded above lasts for the
        // whole run.
        std::vector<bool> seen(static_cast<std::size_t>(blockCount) + 1, false);
        int64_t block = blockOf(First);
        while (block != 0) {
            // The range test has to stand before seen[block], which it protects from an index out
            // of bounds.
            if (block < 1 || block > blockCount || seen[block]) RaiseCursorError(VORKEL_BADSIGNATURE);
            seen[block] = true;
            ++blockTotal;
            const std::size_t at = OldBlobHeaderSize + static_cast<std::size_t>(block - 1) * oldBlockSize;
            if (encrypted && decoded[block] == 0) {
                // Block header and data were scrambled as two separate runs, so they must be
                // decoded with two calls and not one.
                Unscramble(blobs, at, OldBlockHeaderSize, false);
                Unscramble(blobs, at + OldBlockHeaderSize, oldBlockSize - OldBlockHeaderSize, false);
                decoded[block] = 1;
            }
            const uint16_t used = platform::ReadLE<uint16_t>(blobs.data(), at + OldBlockUsedOffset);
            if (used > oldBlockSize - OldBlockHeaderSize) RaiseCursorError(VORKEL_BADSIGNATURE);
            Value.append(reinterpret_cast<const char*>(blobs.data() + at + OldBlockHeaderSize), used);
            // The link has the same form as a field's reference, a byte offset before version 5,
            // so it goes through blockOf as well.
            block = blockOf(platform::ReadLE<int32_t>(blobs.data(), at + 4));
        }
    };

    // ---- the new table, built whole in the work directory --------------------------------------
    TWorkDatabase work(*this);
    auto target = std::make_unique<TVORKELCursor>(work.Get(), false);
    target->SetTableName(work.Get()->GetTempTableName());
    target->SetErrorTableName(FTableName);
    target->SetExclusive(true);
    // The pointers lead into fields and indexes, which must not be resized or moved until creation
    // is done.
    std::vector<pVORKELFieldDefinition> fieldPointers;
    for (TOldField& field : fields) fieldPointers.push_back(&field.Definition);
    std::array<pVORKELIndexDefinition, IndexDefinitionPositions> indexPointers{};
    for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];
    // At least 64 bytes, rounded up to a multiple of 8: 100 becomes 104, and 20 becomes 64.
    const int32_t blockSize = static_cast<int32_t>((std::max<uint32_t>(oldBlockSize, 64) + 7) / 8 * 8);
    target->CreateTable(localeID, userMajor, userMinor, encrypted, password, description, UpgradeIndexPageSize,
                        blockSize, 0, hasTextParams ? &textStopWords : nullptr, textSpaceChars, textIncludeChars, true, fieldCount, fieldPointers.data(), indexCount,
                        indexPointers.data(), true);
    int64_t converted = 0;
    try {
        // Creation reads an empty set as "the defaults"; the old table's own
        // sets stand as they are, empty ones included.
        if (hasTextParams) {
            target->SetTextIndexParams(&textStopWords, textSpaceChars, textIncludeChars);
            target->WriteTextIndexParams();
        }
        // The old record IDs are written with PutRecordID and have to survive the append, so the
        // new table must not give out its own. Triggers stay out, as the records are copied and
        // not newly entered.
        target->SetSuppressRecordIDs(true);
        target->SetSuppressTriggers(true);
        TStepProgress step(*this, "Upgrading records for " + tableName);
        std::vector<uint8_t> record(target->GetRecordSize());
        std::vector<uint8_t> value;
        std::string blob;
        int32_t lastAutoInc = 0;
        // A stored (non-NULL, non-BLOB) old value into `value` in the new
        // layout: old BCD fields of versions below 5 held a scaled integer.
        auto convertValue = [&](const TOldField& Old, const uint8_t* Source) {
            const TVORKELFieldDefinition& field = Old.Definition;
            value.assign(static_cast<std::size_t>(field.DataSize) + 1, 0);
            if (field.DataType == dtBcd && version < 5) {
                const auto legacy = static_cast<int64_t>(platform::ReadLE<uint64_t>(Source, 1));
                vorkellb::CurrencyToBcd(Old.OldScale, value.data(), vorkellb::DecodeLegacyBcdToCurrency(legacy));
            } else {
                std::memcpy(value.data(), Source + 1, field.DataSize);
            }
        };
        // A deleted slot keeps its number and its values, so that a repair
        // that recovers deleted records can still bring it back. It stays
        // out of the free chain until the closing repair makes the chain
        // anew: appends here must take the next slot at the end, so that
        // every record keeps its number. Its BLOBs come over empty, as a
        // delete leaves them.
        auto keepDeletedSlot = [&](const uint8_t* Image) {
            TVORKELRecord* slot = nullptr;
            target->NewRecord(slot);
            const std::size_t size = target->GetPhysicalRecordSize();
            std::memset(slot->Buffer(), 0, size);
            std::memcpy(slot->Buffer(), Image, std::min(size, record.size()));
            // The hash is taken from the slot's buffer, so the image has to be copied in first.
            PutRecordHash(target->CalcRecordHash(slot->Buffer()), slot->Buffer());
            PutRecordStatus(rsFree, slot->Buffer());
            slot->SetNextFreeNumber(0);
            slot->SetIsDirty(true);
            target->PutRecord(slot);
        };
        for (int64_t number = 1; number <= recordCount; ++number) {
            const std::size_t at = recordsStart + static_cast<std::size_t>(number - 1) * oldRecordLength;
            // Each record was scrambled as a run of its own and is decoded only here, so nothing
            // may look into a record of an encrypted table before this point.
            if (encrypted) Unscramble(data, at, oldRecordLength, false);
            step.Report(number, recordCount);
            // The first byte is the record's status: 0 is a live record, any other value a deleted
            // slot.
            const bool live = data[at] == 0;
            if (!live) {
                // A deleted slot's values may be anything; one that does not
                // convert stays as an empty slot.
                try {
                    target->InitRecord(record.data());
                    for (const TOldField& old : fields) {
                        const TVORKELFieldDefinition& field = old.Definition;
                        const uint8_t* source = data.data() + at + old.OldOffset;
                        // AUTOINC must be told apart before the null test. It has no flag, so
                        // source[0] is the low byte of the number, and a value of 256 would pass
                        // for NULL.
                        const bool autoInc = field.DataType == dtInteger && field.SubType == stAutoInc;
                        if (field.DataType == dtBlob || (!autoInc && source[0] == 0)) {
                            target->PutField(field.FieldNum, record.data(), nullptr, false, false);
                            continue;
                        }
                        if (autoInc) {
                            value.assign(static_cast<std::size_t>(field.DataSize) + 1, 0);
                            std::memcpy(value.data(), source, 4);
                        } else {
                            convertValue(old, source);
                        }
                        target->PutField(field.FieldNum, record.data(), value.data(), false, false);
                    }
                } catch (const std::exception&) {
                    std::fill(record.begin(), record.end(), 0);
                }
                // Set after the catch, so that even a slot emptied there keeps its old record ID.
                TVORKELCursor::PutRecordID(platform::ReadLE<int32_t>(data.data(), at + 5), record.data());
                keepDeletedSlot(record.data());
                continue;
            }
            target->InitRecord(record.data());
            for (const TOldField& old : fields) {
                const TVORKELFieldDefinition& field = old.Definition;
                const uint8_t* source = data.data() + at + old.OldOffset;
                if (field.DataType == dtInteger && field.SubType == stAutoInc) {
                    const int32_t autoInc = platform::ReadLE<int32_t>(source, 0);
                    // Only live records count here; the result feeds the table's last AUTOINC
                    // value after the loop.
                    lastAutoInc = std::max(lastAutoInc, autoInc);
                    target->PutField(field.FieldNum, record.data(), &autoInc, false, false);
                    continue;
                }
                if (source[0] == 0) {
                    target->PutField(field.FieldNum, record.data(), nullptr, false, false);
                    continue;
                }
                if (field.DataType == dtBlob) {
                    // The chain is read and checked completely before the new BLOB is opened, so a
                    // broken chain raises before anything of this value is written.
                    readChain(platform::ReadLE<int32_t>(source, 1), blob);
                    int32_t size = 0;
                    target->OpenBlob(field.FieldNum, record.data(), 2, false, false, size);
                    target->PutBlob(field.FieldNum, record.data(), 0, blob.data(), static_cast<int64_t>(blob.size()),
                                    false);
                    continue;
                }
                convertValue(old, source);
                target->PutField(field.FieldNum, record.data(), value.data(), false, false);
            }
            TVORKELCursor::PutRecordID(platform::ReadLE<int32_t>(data.data(), at + 5), record.data());
            // The BLOB handles opened above belong to this record buffer, which the next record
            // reuses. They have to be released whether the append succeeds or fails.
            try {
                target->AppendRecord(record.data(), false, true, true, true, false);
            } catch (...) {
                target->ReleaseBlobHandles(record.data(), false);
                throw;
            }
            target->ReleaseBlobHandles(record.data(), false);
            ++converted;
        }
        step.Finish();
        // Takes the larger value, so that numbers already used are not given out again: with 50 in
        // the old header and 47 as the highest copied ID, the counter stays at 50.
        target->SetLastRecordID(std::max(lastID, target->GetLastRecordID()));
        target->SetLastAutoIncID(std::max(lastAutoInc, target->GetLastAutoIncID()));
        // Closes inside the try, so that an error while closing also leads to the clean-up. The
        // new files must be closed before the swap moves them.
        target->CloseCursor(true);
    } catch (...) {
        try {
            target->CloseCursor(true);
            target->DeleteTable();
        } catch (...) {
            // The conversion's own failure is the one to report.
        }
        throw;
    }
    DoLog(std::to_string(converted) + " records of " + tableName + " upgraded to " + "latest table version " +
          UpgradeVersionText);
    if (blobFieldCount > 0) {
        // The blocks were already copied together with their records; this step only reports that
        // part of the work as done.
        TStepProgress step(*this, "Upgrading BLOB blocks for " + tableName);
        step.Finish();
        DoLog(std::to_string(blockTotal) + " BLOB blocks of " + tableName + " upgraded to " +
              "latest table version " + UpgradeVersionText);
    }

    // ---- the swap: old files aside, new ones in, all together ----------------------------------
    TVORKELFileRegistry& files = manager.FileRegistry();
    // The two arrays are paired by position, and moved stores these positions, so their order must
    // stay the same in both.
    const std::array<const std::string*, 3> normal{&manager.DataExtension(), &manager.IndexExtension(),
                                                   &manager.BlobExtension()};
    const std::array<const std::string*, 3> upgrade{&manager.DataUpgradeExtension(), &manager.IndexUpgradeExtension(),
                                                    &manager.BlobUpgradeExtension()};
    std::vector<std::size_t> moved;
    try {
        for (std::size_t i = 0; i < normal.size(); ++i) {
            const std::string from = base + *normal[i];
            // A table may have no index or BLOB file. Such a position is not noted in moved, and
            // the way back leaves it alone.
            if (!files.FileExists(from, memory, false)) continue;
            const std::string to = base + *upgrade[i];
            // Files kept from an earlier upgrade of this table give way to the present ones, so
            // only the latest old state is preserved on disk.
            if (!memory && files.FileExists(to, memory, false)) files.DeleteFile(to, memory);
            if (files.RenameFile(from, memory, to) != 0) RaiseCursorError(VORKEL_BADSIGNATURE);
            // Noted only after the rename has worked, so that the way back touches just the files
            // that were really moved.
            moved.push_back(i);
        }
        // Runs once all old files are aside and their names are free. A failure here falls into
        // the same catch as a failed rename.
        target->InternalRestoreTable(FDatabaseManager, FTableName);
    } catch (...) {
        for (std::size_t i : moved) {
            // Each file has its own try, so that one that cannot be put back does not keep the
            // others from returning.
            try {
                files.RenameFile(base + *upgrade[i], memory, base + *normal[i]);
            } catch (...) {
                // Put back as far as it goes.
            }
        }
        try {
            target->DeleteTable();
        } catch (...) {
        }
        throw;
    }
    // Lets go of the cursor on the new table before the repair below works on the table under its
    // real name.
    target.reset();

    // Stands outside the swap's try: when the repair raises, the new table stays in place and this
    // function does not bring the old files back from their upgrade extensions. The repair also
    // builds the free chain that keepDeletedSlot left out, so it is a part of the conversion and
    // cannot be dropped.
    RepairTable(false, true, SendProgress, SendLog, false, false);
    DoLog("Upgrade of table " + tableName + " to version " + UpgradeVersionText + " completed at " + NowText());
}

}  // namespace vorkelen
