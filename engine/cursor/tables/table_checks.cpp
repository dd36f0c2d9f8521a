// The checks of a new table's definition: the table's own values, then each
// field (completing its sizes and record offset), then each index (completing
// its key size and count). Each check raises the first fault it finds,
// naming the field or index, before anything is written.
#include <algorithm>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/tables/table_file_header.h"

namespace vorkelen {

using vorkelcn::pVORKELFieldDefinition;
using vorkelcn::pVORKELIndexDefinition;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

namespace {

// Compared with the password's size in bytes after TrimBlanks.
constexpr std::size_t MaxPasswordLength = 128;
// The primary index is not counted: with IndexCount 30 the checks walk 31 entries, positions 0 to
// 30.
constexpr uint8_t MaxSecondaryIndexCount = 30;
// Bytes of a page that are not keys, before the page holds three keys.
constexpr int32_t PageOverheadForKeys = 13;
// Applies together with the limit derived from the page size, and the smaller of the two decides.
constexpr int32_t MaxKeySize = 4106;
// Stored fields start right after the record's prefix bytes.
constexpr uint16_t FirstFieldOffset = vorkelcn::RecordPrefixSize;
// The primary entry's own name is cleared during the check, so errors need this one to say which
// index they mean.
constexpr char PrimaryIndexErrorName[] = "Primary";
constexpr char TextIndexName[] = "Sys Text";
// Written into the text index definition whatever fields it lists, unlike the other indexes, whose
// size is summed from their key parts.
constexpr uint16_t TextIndexKeySize = 68;

bool IsAsciiLetter(unsigned char Ch) { return (Ch >= 'A' && Ch <= 'Z') || (Ch >= 'a' && Ch <= 'z'); }

// A field or index name starts with a letter, "_" or a byte 128 to 254.
bool StartsLikeAName(const std::string& Name) {
    if (Name.empty()) return false;
    // Where plain char is signed, bytes from 128 up would be negative and the range test below
    // could not match them.
    const auto first = static_cast<unsigned char>(Name[0]);
    return IsAsciiLetter(first) || first == '_' || (first >= 128 && first <= 254);
}

// Both sides are trimmed here because the index check compares an entry with later ones that it
// has not trimmed yet.
bool SameName(const std::string& A, const std::string& B) {
    return vorkellb::CompareAnsiTextNoCase(TrimBlanks(A), TrimBlanks(B)) == 0;
}

// These are the types whose Length comes from the definition and is range-checked; for the others
// the field check sets Length to 0.
bool IsSizedType(uint8_t DataType) {
    return DataType == vorkelcn::dtString || DataType == vorkelcn::dtBytes || DataType == vorkelcn::dtVarBytes;
}

// Returns the first match, or null when no field has the number; empty entries in the array are
// passed over. The result points into the caller's definitions and is not a copy.
const TVORKELFieldDefinition* FindFieldByNumber(uint16_t FieldCount, const pVORKELFieldDefinition* Fields,
                                                int32_t FieldNum) {
    for (uint16_t i = 0; i < FieldCount; ++i) {
        if (Fields[i] != nullptr && Fields[i]->FieldNum == FieldNum) return Fields[i];
    }
    return nullptr;
}

// The key bytes (flag byte included) of one key-field entry; 0 for an
// entry that names no field of the definition.
int32_t KeyPartSize(uint16_t FieldCount, const pVORKELFieldDefinition* Fields, int16_t Entry) {
    // The record ID and record hash are no entries of the field list, so their sizes are fixed
    // constants and must be settled before the lookup.
    if (Entry == vorkelcn::RecordIDFieldNum) return vorkelcn::RecordIDKeyPartSize;
    if (Entry == vorkelcn::RecordHashFieldNum) return vorkelcn::RecordHashKeyPartSize;
    const TVORKELFieldDefinition* field = FindFieldByNumber(FieldCount, Fields, Entry);
    if (field == nullptr) return 0;
    // The extra byte is the flag byte, which also sets a found field apart from the 0 of an
    // unknown one.
    return vorkelcn::KeySizeOfType(field->DataType, field->DataSize) + 1;
}

// The primary index without key fields is the record-ID index.
void MakeRecordIDPrimary(TVORKELIndexDefinition& Definition) {
    Definition.KeyDescending = false;
    Definition.KeyCaseInsensitive = false;
    // Only the first entry was tested for 0 by the callers, so the rest is wiped too: key fields
    // {0, 5} become the record ID alone instead of failing the gap check.
    Definition.KeyFields.fill(0);
    Definition.KeyFields[0] = vorkelcn::RecordIDFieldNum;
    Definition.KeyFieldCount = 1;
    // CheckIndexDefinitions arrives at the same count and size again from the single entry, so the
    // two must stay in step.
    Definition.KeySize = vorkelcn::RecordIDKeyPartSize;
    Definition.KeyDescendingFields.fill(false);
    Definition.KeyCompressionType = vorkelcn::icNone;
    Definition.NoKeyStatistics = false;
}

}  // namespace

// Runs from the single values to the fields and then the indexes. The last two cannot be swapped:
// key sizes are computed from each field's DataSize, which the field check fills in. The
// definitions are changed in place, so after an error some of them may already be trimmed or
// completed.
void TVORKELCursor::CheckTableDefinition(int32_t LocaleID, bool Encrypted, const std::string& Password,
                                         int32_t IndexPageSize, int32_t BlobBlockSize, uint16_t FieldCount,
                                         pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                                         pVORKELIndexDefinition* IndexDefinitions) {
    if (Encrypted) {
        // Trimmed for this test only, so a password of nothing but blanks counts as empty; the
        // caller's string stays as it was.
        const std::string password = TrimBlanks(Password);
        if (password.empty() || password.size() > MaxPasswordLength) {
            RaiseCursorError(vorkelcn::VORKEL_INVALIDPASSWORD);
        }
    }
    // Locale 0 is accepted without asking the engine manager.
    if (LocaleID != 0 && !GetEngineManager().IsValidLocale(LocaleID)) {
        RaiseCursorError(vorkelcn::VORKEL_CANNOTLOADLDDRV);
    }
    if (FieldCount < 1 || FieldCount > vorkelcn::MaxTableFields) RaiseCursorError(vorkelcn::VORKEL_FLDLIMIT);
    if (IndexPageSize < MinIndexPageSize || IndexPageSize > MaxIndexPageSize) {
        RaiseCursorError(vorkelcn::VORKEL_INDEXLIMIT);
    }
    if (IndexCount > MaxSecondaryIndexCount) RaiseCursorError(vorkelcn::VORKEL_INDEXLIMIT);
    if (BlobBlockSize < MinBlobBlockSize || BlobBlockSize > MaxBlobBlockSize) {
        RaiseCursorError(vorkelcn::VORKEL_BLOBLIMIT);
    }
    // A new table gets its record offsets assigned and may not hold expression fields.
    // SetFieldMapping calls the same check with both flags reversed.
    CheckFieldDefinitions(FieldCount, FieldDefinitions, true, false);
    CheckIndexDefinitions(IndexPageSize, FieldCount, FieldDefinitions, IndexCount, IndexDefinitions);
}

// Every one of the FieldCount entries must point to a definition, as they are used without a null
// test. The definitions are completed in place: name, Length, Decimals, data size and, if asked
// for, Offset.
void TVORKELCursor::CheckFieldDefinitions(uint16_t FieldCount, pVORKELFieldDefinition* FieldDefinitions,
                                          bool AssignOffsets, bool AllowExpressions) {
    // Trimmed and cut first, so that every comparison sees the final names.
    for (uint16_t i = 0; i < FieldCount; ++i) {
        TVORKELFieldDefinition& field = *FieldDefinitions[i];
        // Names that differ only beyond the length limit become equal here and are then refused as
        // duplicates.
        field.FieldName = vorkellb::CutTextAtChar(TrimBlanks(field.FieldName), vorkelcn::MaxFieldNameLength);
    }
    // Kept in 32 bits so that the sum can pass the record limit and be compared before it is
    // narrowed to the 16-bit Offset.
    int32_t offset = FirstFieldOffset;
    for (uint16_t i = 0; i < FieldCount; ++i) {
        TVORKELFieldDefinition& field = *FieldDefinitions[i];
        const std::string& name = field.FieldName;
        bool badName = name.empty() || vorkellb::CompareAnsiTextNoCase(name, "RecordID") == 0 ||
                       vorkellb::CompareAnsiTextNoCase(name, "RecordHash") == 0 || !StartsLikeAName(name);
        // Compares with all other fields, not just later ones, so the error comes up at the first
        // field of a clashing pair.
        for (uint16_t j = 0; j < FieldCount && !badName; ++j) {
            if (j != i && SameName(name, FieldDefinitions[j]->FieldName)) badName = true;
        }
        if (badName) RaiseCursorError(vorkelcn::VORKEL_INVALIDFIELDNAME, name);

        // Field numbers must be unique, except that several fields may carry the stored record ID
        // or record hash number.
        const bool pseudo = field.FieldNum == vorkelcn::RecordIDStoredFieldNum ||
                            field.FieldNum == vorkelcn::RecordHashStoredFieldNum;
        for (uint16_t j = 0; j < FieldCount && !pseudo; ++j) {
            if (j != i && FieldDefinitions[j]->FieldNum == field.FieldNum) {
                RaiseCursorError(vorkelcn::VORKEL_INVALIDFLDTYPE, name);
            }
        }
        if (field.DataType == vorkelcn::dtUnknown) RaiseCursorError(vorkelcn::VORKEL_INVALIDFLDTYPE, name);
        if (IsSizedType(field.DataType)) {
            const uint16_t limit =
                field.SubType == vorkelcn::stWideChar ? vorkelcn::MaxWideCharLength : vorkelcn::MaxFieldLength;
            if (field.Length < 1 || field.Length > limit) RaiseCursorError(vorkelcn::VORKEL_INVALIDFLDTYPE, name);
        } else {
            // A Length given for a type of fixed or open size is dropped without an error.
            field.Length = 0;
        }
        for (const std::string* text : {&field.Default, &field.Minimum, &field.Maximum}) {
            if (!IsValidDefaultValue(*text, field.DataType)) {
                RaiseCursorError(vorkelcn::VORKEL_INVALIDVCHKSTRUCT, name);
            }
        }
        // Level 0 is fine for every type; levels 1 to 9 are for BLOB fields only.
        if (field.Compression != 0 && (field.DataType != vorkelcn::dtBlob || field.Compression > 9)) {
            RaiseCursorError(vorkelcn::VORKEL_INVALIDFLDTYPE, name);
        }
        if (field.ExpressionField && !AllowExpressions) RaiseCursorError(vorkelcn::VORKEL_INVALIDFLDTYPE, name);
        // Cleared before the size and decimals are derived below, so a stray value on another type
        // does not linger.
        if (field.DataType != vorkelcn::dtBcd) field.Decimals = 0;
        SetFieldDataSize(field);
        SetFieldDataDecimals(field);
        if (AssignOffsets && !field.ExpressionField) {
            // The offset is 16 bits: a record that would pass the longest
            // slot is refused here rather than wrapping.
            if (offset + field.DataSize + 1 > vorkelcn::MaxRecordLength) {
                RaiseCursorError(vorkelcn::VORKEL_RECTOOBIG);
            }
            field.Offset = static_cast<uint16_t>(offset);
            // Each slot takes one byte more than its data: after a field with DataSize 4 the next
            // one starts 5 bytes further on.
            offset += field.DataSize + 1;
        }
    }
}

void TVORKELCursor::CheckIndexDefinitions(int32_t IndexPageSize, uint16_t FieldCount,
                                          pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                                          pVORKELIndexDefinition* IndexDefinitions) {
    // A page must hold three keys. For 4096 bytes this gives (4096 - 13) / 3 = 1361, which is
    // stricter than MaxKeySize; for 16384 it gives 5457, so there MaxKeySize decides.
    const int32_t pageLimit = (IndexPageSize - PageOverheadForKeys) / 3;
    for (uint8_t position = 0; position <= IndexCount; ++position) {
        // The callers stand in an empty definition for a missing primary
        // entry; a missing secondary one has no key to check.
        if (IndexDefinitions[position] == nullptr) {
            RaiseCursorError(vorkelcn::VORKEL_INVALIDIDXDESC, {},
                             position == PrimaryIndexPosition ? PrimaryIndexErrorName : std::string());
        }
        TVORKELIndexDefinition& index = *IndexDefinitions[position];
        if (position == PrimaryIndexPosition) {
            index.IndexName.clear();
            index.KeyUnique = true;
            // A primary index without key fields is valid and becomes the record-ID index, whereas
            // a secondary one ends with key size 0 and is refused below.
            if (index.KeyFields[0] == 0) MakeRecordIDPrimary(index);
        } else {
            index.IndexName = vorkellb::CutTextAtChar(TrimBlanks(index.IndexName), vorkelcn::MaxIndexNameLength);
            if (!StartsLikeAName(index.IndexName)) {
                RaiseCursorError(vorkelcn::VORKEL_INVALIDINDEXNAME, {}, index.IndexName);
            }
            for (uint8_t other = 1; other <= IndexCount; ++other) {
                if (other != position && SameName(index.IndexName, IndexDefinitions[other]->IndexName)) {
                    RaiseCursorError(vorkelcn::VORKEL_INDEXEXISTS, {}, index.IndexName);
                }
            }
        }
        const std::string errorName = position == PrimaryIndexPosition ? PrimaryIndexErrorName : index.IndexName;
        int32_t keySize = 0;
        uint8_t keyCount = 0;
        bool ended = false;
        for (std::size_t k = 0; k < vorkelcn::MaxKeyFields; ++k) {
            const int16_t entry = index.KeyFields[k];
            if (entry == 0) {
                ended = true;
                continue;
            }
            // Key fields must stand without gaps. The loop goes on past the first 0 to find
            // strays: {3, 0, 5} fails on the 5.
            if (ended) RaiseCursorError(vorkelcn::VORKEL_INVALIDIDXDESC, std::to_string(entry), errorName);
            const int32_t part = KeyPartSize(FieldCount, FieldDefinitions, entry);
            if (part == 0) RaiseCursorError(vorkelcn::VORKEL_INVALIDIDXDESC, std::to_string(entry), errorName);
            // The record ID and hash entries have a key part but no definition, so a null field is
            // normal here and only skips the BLOB test.
            const TVORKELFieldDefinition* field =
                entry > 0 ? FindFieldByNumber(FieldCount, FieldDefinitions, entry) : nullptr;
            if (field != nullptr && field->DataType == vorkelcn::dtBlob) {
                RaiseCursorError(vorkelcn::VORKEL_SEARCHCOLREQD, field->FieldName, errorName);
            }
            keySize += part;
            ++keyCount;
        }
        if (keySize < 1 || keySize > MaxKeySize || keySize > pageLimit) {
            RaiseCursorError(vorkelcn::VORKEL_INVALIDKEY, {}, errorName);
        }
        // The limits above are tested on the key parts alone; a non-unique index then gets 4 more
        // bytes, so parts of 21 bytes are stored as KeySize 25.
        if (!index.KeyUnique) keySize += 4;
        index.KeyFieldCount = keyCount;
        index.KeySize = static_cast<uint16_t>(keySize);
    }

    // The text index has its own fixed position and must be present. Its name, key size,
    // compression and statistics flag are overwritten; only its field list is taken from the
    // caller, and that list may be empty.
    TVORKELIndexDefinition& text = *IndexDefinitions[TextIndexPosition];
    text.IndexName = TextIndexName;
    text.KeySize = TextIndexKeySize;
    text.KeyCompressionType = vorkelcn::icFull;
    text.NoKeyStatistics = true;
    uint8_t textCount = 0;
    bool ended = false;
    for (std::size_t k = 0; k < vorkelcn::MaxKeyFields; ++k) {
        const int16_t entry = text.KeyFields[k];
        if (entry == 0) {
            ended = true;
            continue;
        }
        if (ended) RaiseCursorError(vorkelcn::VORKEL_INVALIDIDXDESC, std::to_string(entry), text.IndexName);
        const TVORKELFieldDefinition* field = FindFieldByNumber(FieldCount, FieldDefinitions, entry);
        // The record ID and hash have no place in a text index, so there is no special case for
        // them as in KeyPartSize. A null field has to be stopped here, before its type is read
        // below.
        if (entry < 0 || field == nullptr) {
            RaiseCursorError(vorkelcn::VORKEL_INVALIDIDXDESC, std::to_string(entry), text.IndexName);
        }
        // Memo BLOBs are allowed here although the ordinary indexes refuse every BLOB field.
        const bool memo = field->DataType == vorkelcn::dtBlob && field->SubType == vorkelcn::stMemo;
        if (field->DataType != vorkelcn::dtString && !memo) {
            RaiseCursorError(vorkelcn::VORKEL_SEARCHCOLREQD, field->FieldName, text.IndexName);
        }
        ++textCount;
    }
    text.KeyFieldCount = textCount;
}

// Picks an index page size of 4096, 8192 or 16384 from the widest key among the primary and
// secondary indexes. It checks nothing: an entry naming an unknown field adds 0 bytes. Field data
// sizes should be filled in beforehand, since key sizes are computed from them.
int32_t TVORKELCursor::GetMaxPageSize(uint16_t FieldCount, pVORKELFieldDefinition* FieldDefinitions,
                                      uint8_t IndexCount, pVORKELIndexDefinition* IndexDefinitions) {
    int32_t largest = 0;
    for (uint8_t position = 0; position <= IndexCount; ++position) {
        TVORKELIndexDefinition* index = IndexDefinitions[position];
        if (index == nullptr) continue;
        // The same normalising as in CheckIndexDefinitions, so that an empty primary index is
        // measured as a record-ID key even if that check has not run yet.
        if (position == PrimaryIndexPosition) {
            index->IndexName.clear();
            index->KeyUnique = true;
            if (index->KeyFields[0] == 0) MakeRecordIDPrimary(*index);
        }
        int32_t size = 0;
        for (std::size_t k = 0; k < vorkelcn::MaxKeyFields && index->KeyFields[k] != 0; ++k) {
            size += KeyPartSize(FieldCount, FieldDefinitions, index->KeyFields[k]);
        }
        // These bytes can tip the choice: non-unique parts of 253 bytes make 257, which moves the
        // result from 4096 to 8192.
        if (!index->KeyUnique) size += 4;
        largest = std::max(largest, size);
    }
    // The bounds are inclusive: 256 still gives 4096 and 512 still gives 8192, while 513 gives
    // 16384. Wider keys also get 16384, and CheckIndexDefinitions is what refuses those that are
    // too long.
    if (largest <= 256) return 4096;
    if (largest <= 512) return 8192;
    return 16384;
}

}  // namespace vorkelen
