// The keys of the full-text index (index position 31): one key per distinct
// word that is not a stop word, per indexed field and record. A key is the
// field number (its new position while the structure is altered), the word
// upper-cased with the table's locale and the record ID; it points at the
// physical record number.
//
// String fields give their value; memo fields give the values of the changed
// BLOB buffers of the field (as read for the words that go, as written for
// the words that come). Every text passes the text filter first.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/fulltext/text_gather.h"
#include "engine/cursor/fulltext/text_words.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/text/collation.h"
#include "platform/core/text.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

// One text of one field: borrowed bytes.
struct TFieldText {
    const char* Text = nullptr;
    int32_t Size = 0;
};

TFieldText StringFieldText(const TVORKELFieldDefinition& Definition, const uint8_t* RecordBuffer) {
    if (RecordBuffer[Definition.Offset] == 0) return {};
    const char* text = reinterpret_cast<const char*>(RecordBuffer + Definition.Offset + 1);
    return {text, static_cast<int32_t>(strnlen(text, Definition.DataSize))};
}

bool IsMemoField(const TVORKELFieldDefinition& Definition) {
    return Definition.DataType == vorkelcn::dtBlob && Definition.SubType == vorkelcn::stMemo;
}

}  // namespace

// ---- Helpers of this file (members, for the cursor's state) ----------------------------------

namespace {

// The changed BLOB buffers (not private copies) that belong to the field.
std::vector<TVORKELBlobBuffer*> ChangedBuffersOfField(vorkellb::TVORKELHandleObjects* Registry, uint16_t FieldNum,
                                                      bool ResultSet) {
    std::vector<TVORKELBlobBuffer*> result;
    if (Registry == nullptr) return result;
    int32_t handle = 0;
    vorkellb::TVORKELHandleObject* object = nullptr;
    while (Registry->NextObject(handle, object)) {
        auto* buffer = dynamic_cast<TVORKELBlobBuffer*>(object);
        if (buffer == nullptr || !buffer->IsDirty() || buffer->OpenMode() == 3) continue;
        const TVORKELFieldDefinition* definition = buffer->FieldDefinition();
        if (definition == nullptr) continue;
        const uint16_t number = ResultSet ? definition->OriginFieldNum : definition->FieldNum;
        if (number == FieldNum) result.push_back(buffer);
    }
    return result;
}

const char* Chars(const uint8_t* Bytes) { return reinterpret_cast<const char*>(Bytes); }

}  // namespace

// ---- Keys of one text ----------------------------------------------------------------------------

namespace {

// The key's field number: the field's position in the new structure while
// it is altered.
uint16_t KeyFieldNumber(TVORKELCursor& Cursor, uint16_t FieldNum) {
    if (!Cursor.GetAlteringStructure()) return FieldNum;
    for (uint16_t position = 1; position <= Cursor.GetFieldCount(); ++position) {
        if (Cursor.GetFieldDefinitionByPos(position)->FieldNum == FieldNum) return position;
    }
    return FieldNum;
}

void BuildWordKey(TVORKELCursor& Cursor, uint16_t KeyField, const std::string& Word, int32_t RecordID,
                  int32_t LocaleID, uint8_t* Key) {
    std::array<char, fulltext::MaxTextWordLength + 1> upper{};
    std::memcpy(upper.data(), Word.data(), std::min<std::size_t>(Word.size(), fulltext::MaxTextWordLength));
    vorkellb::UpperCaseWithLocale(static_cast<uint32_t>(LocaleID), upper.data());
    static_cast<void>(Cursor);
    TVORKELCursor::BuildTextIndexKey(KeyField, upper.data(), RecordID, Key);
}

}  // namespace

namespace {

// The words of a text as its keys hold them, for a table without a locale
// and without a token filter. Without a locale the word list's collation
// is the byte order of the upper-cased words, and two words are one entry
// exactly when their upper-cased forms are equal; so the upper-cased words,
// sorted and made distinct, are the keys' words in the order the word list
// gives them, without the list's strings and collation calls.
class TUpperWords {
public:
    // Splits Text with the cursor's parameters, as ForEachTextWord does
    // without partial words, each byte classed by one table look-up.
    void Split(const char* Text, int32_t Size, const vorkellb::TVORKELCharSet& Space,
               const vorkellb::TVORKELCharSet& Include) {
        const std::array<uint8_t, 256>& classes = ClassesOf(Space, Include);
        // A word and its terminating zero take no more room than its bytes
        // and the space character after it: room taken once.
        const auto size = static_cast<std::size_t>(std::max(Size, 0));
        FBytes.resize(size + size / 2 + 2);
        FSpans.clear();
        FSpans.reserve(size / 2 + 1);
        char* out = FBytes.data();
        constexpr auto maxLength = static_cast<std::size_t>(fulltext::MaxTextWordLength);
        std::size_t written = 0;
        std::size_t start = 0;
        std::size_t length = 0;
        // Once a character did not fit, the word takes nothing more.
        bool full = false;
        auto finish = [&] {
            if (length != 0) {
                out[written++] = '\0';
                UpperCaseInPlace(out + start);
                FSpans.push_back({start, length, LeadingBytes(out + start, length)});
            }
            start = written;
            length = 0;
            full = false;
        };
        int32_t j = 0;
        while (j < Size) {
            const char c = Text[j];
            const uint8_t kind = classes[static_cast<unsigned char>(c)];
            const std::size_t bytes = (kind & LeadClass) != 0 && j + 1 < Size && Text[j + 1] != 0 ? 2 : 1;
            if ((kind & SpaceClass) != 0) {
                finish();
            } else if ((kind & IncludeClass) != 0) {
                if (!full && length + bytes <= maxLength) {
                    out[written++] = c;
                    if (bytes == 2) out[written++] = Text[j + 1];
                    length += bytes;
                } else {
                    full = true;
                }
            }
            j += static_cast<int32_t>(bytes);
        }
        finish();
        // Words hold no zero byte, so their first eight bytes, zero-padded,
        // order them as their whole bytes do, and are all of a shorter word.
        const auto before = [&](const TSpan& L, const TSpan& R) {
            if (L.Leading != R.Leading) return L.Leading < R.Leading;
            if (L.Length <= 8 || R.Length <= 8) return L.Length < R.Length;
            return View(L) < View(R);
        };
        const auto same = [&](const TSpan& L, const TSpan& R) {
            return L.Leading == R.Leading && L.Length == R.Length && (L.Length <= 8 || View(L) == View(R));
        };
        std::sort(FSpans.begin(), FSpans.end(), before);
        FSpans.erase(std::unique(FSpans.begin(), FSpans.end(), same), FSpans.end());
    }
    std::size_t Count() const { return FSpans.size(); }
    // Word I, zero-terminated.
    const char* Word(std::size_t I) const { return FBytes.data() + FSpans[I].Start; }
    std::size_t Length(std::size_t I) const { return FSpans[I].Length; }

private:
    struct TSpan {
        std::size_t Start;
        std::size_t Length;
        // The word's first eight bytes as a big-endian number.
        uint64_t Leading;
    };
    static uint64_t LeadingBytes(const char* Word, std::size_t Length) {
        uint64_t result = 0;
        const std::size_t count = std::min<std::size_t>(Length, 8);
        for (std::size_t i = 0; i < 8; ++i) {
            result <<= 8;
            if (i < count) result |= static_cast<unsigned char>(Word[i]);
        }
        return result;
    }
    // The upper case without a locale (ASCII letters, never the second
    // byte of a double-byte character), here where a call per word costs
    // more than the mapping itself.
    static void UpperCaseInPlace(char* S) {
        for (char* p = S; *p != 0; ++p) {
            if (platform::IsCp932LeadByte(static_cast<unsigned char>(*p))) {
                if (p[1] == 0) break;
                ++p;
                continue;
            }
            if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
        }
    }
    std::string_view View(const TSpan& Span) const {
        return {FBytes.data() + Span.Start, Span.Length};
    }
    static constexpr uint8_t SpaceClass = 1;
    static constexpr uint8_t IncludeClass = 2;
    static constexpr uint8_t LeadClass = 4;
    // The class bits of every byte for Space and Include; the table of the
    // last sets asked for on this thread is kept, as a table's sets seldom
    // change between its texts.
    static const std::array<uint8_t, 256>& ClassesOf(const vorkellb::TVORKELCharSet& Space,
                                                     const vorkellb::TVORKELCharSet& Include) {
        struct TKept {
            vorkellb::TVORKELCharSet Space;
            vorkellb::TVORKELCharSet Include;
            std::array<uint8_t, 256> Classes{};
            bool Set = false;
        };
        thread_local TKept kept;
        if (kept.Set && kept.Space == Space && kept.Include == Include) return kept.Classes;
        for (int c = 0; c < 256; ++c) {
            const auto ch = static_cast<char>(c);
            uint8_t kind = 0;
            if (Space.Contains(ch)) kind |= SpaceClass;
            if (Include.Contains(ch)) kind |= IncludeClass;
            if (platform::IsCp932LeadByte(static_cast<unsigned char>(c))) kind |= LeadClass;
            kept.Classes[static_cast<std::size_t>(c)] = kind;
        }
        kept.Space = Space;
        kept.Include = Include;
        kept.Set = true;
        return kept.Classes;
    }
    std::string FBytes;
    std::vector<TSpan> FSpans;
};

// Whether the keys of a text may come from TUpperWords: no locale (the
// word list's and the stop words'), no token filter to ask per word, and
// no zero byte among the word characters (the list compares words as
// zero-terminated texts).
bool UpperWordsApply(int32_t LocaleID, const vorkellb::TVORKELLocaleStringList& StopWords,
                     const vorkellb::TVORKELCharSet& Include) {
    return LocaleID == 0 && StopWords.GetLocaleID() == 0 && !Include.Contains('\0') &&
           !GetEngineManager().Hooks().OnTextIndexTokenFilter;
}

}  // namespace

void TVORKELCursor::AddWordKeys(uint16_t FieldNum, const std::string& FieldName, const char* Text, int32_t TextSize,
                                int32_t RecordID, int32_t RecordNumber) {
    std::string filtered;
    const std::string_view text = GetEngineManager().Hooks().TextIndexFilter(
        FTableName, FieldName, std::string_view(Text, Text != nullptr ? static_cast<std::size_t>(TextSize) : 0),
        filtered);
    vorkellb::TVORKELLocaleStringList& stopWords = GetTextStopWords();
    const uint16_t keyField = KeyFieldNumber(*this, FieldNum);
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    TTextKeyGathering* gathering = TTextKeyGathering::Of(this);
    // A build over the stored records gathers the keys and writes them at
    // its end; otherwise each goes into the index.
    std::optional<TTextIndexScope> scope;
    if (gathering == nullptr) scope.emplace(*this);
    auto put = [&] {
        if (gathering != nullptr) {
            gathering->Add(key.data(), RecordNumber);
        } else {
            InsertKey(key.data(), RecordNumber);
        }
    };
    const vorkellb::TVORKELCharSet& include = GetTextIncludeChars();
    if (UpperWordsApply(FLocaleID, stopWords, include)) {
        TUpperWords words;
        words.Split(text.data(), static_cast<int32_t>(text.size()), GetTextSpaceChars(), include);
        // Without a locale a stop word equals only words of its own length
        // whose first byte is its own upper-cased (a first byte is never
        // the second of a character): the list is searched for those alone.
        uint64_t stopLengths = 0;
        std::array<uint64_t, 4> stopFirsts{};
        for (int i = 0; i < stopWords.Count(); ++i) {
            const std::string stop = stopWords[i];
            const std::size_t length = std::strlen(stop.c_str());
            stopLengths |= length < 64 ? uint64_t{1} << length : uint64_t{1} << 63;
            auto first = static_cast<unsigned char>(stop[0]);
            if (first >= 'a' && first <= 'z') first = static_cast<unsigned char>(first - 'a' + 'A');
            stopFirsts[first >> 6] |= uint64_t{1} << (first & 63);
        }
        std::string word;
        for (std::size_t i = 0; i < words.Count(); ++i) {
            const std::size_t length = words.Length(i);
            const auto first = static_cast<unsigned char>(words.Word(i)[0]);
            if ((stopLengths >> std::min<std::size_t>(length, 63) & 1) != 0 &&
                (stopFirsts[first >> 6] >> (first & 63) & 1) != 0) {
                word.assign(words.Word(i), length);
                int index = 0;
                if (stopWords.Find(word, index)) continue;
            }
            BuildTextIndexKey(keyField, words.Word(i), RecordID, key.data());
            put();
        }
        return;
    }
    vorkellb::TVORKELLocaleStringList words;
    BuildFieldWordList(FieldName, text.data(), static_cast<int32_t>(text.size()), words, false, false);
    for (int i = 0; i < words.Count(); ++i) {
        int index = 0;
        if (stopWords.Find(words[i], index)) continue;
        BuildWordKey(*this, keyField, words[i], RecordID, FLocaleID, key.data());
        put();
    }
}

void TVORKELCursor::AddTextIndexKeys(const uint8_t* RecordBuffer, int32_t RecordNumber) {
    const vorkelcn::TVORKELIndexDefinition* index = Table().GetIndexDefinition(TextIndexPosition);
    if (index == nullptr || index->KeyFieldCount == 0) return;
    TTextIndexScope scope(*this);
    const int32_t recordID = GetRecordID(RecordBuffer);
    for (uint8_t i = 0; i < index->KeyFieldCount && i < vorkelcn::MaxKeyFields; ++i) {
        const auto fieldNum = static_cast<uint16_t>(index->KeyFields[i]);
        const TVORKELFieldDefinition* definition = Table().GetFieldDefinitionByNumber(fieldNum);
        if (definition == nullptr) continue;
        if (definition->DataType == vorkelcn::dtString) {
            const TFieldText text = StringFieldText(*definition, RecordBuffer);
            if (text.Text != nullptr) AddWordKeys(fieldNum, definition->FieldName, text.Text, text.Size, recordID, RecordNumber);
        } else if (IsMemoField(*definition)) {
            for (TVORKELBlobBuffer* buffer : ChangedBuffersOfField(FBlobBuffers.get(), fieldNum, FResultSet)) {
                AddWordKeys(fieldNum, definition->FieldName, Chars(buffer->Buffer()), buffer->Size(), recordID,
                            RecordNumber);
            }
        }
    }
}

bool TVORKELCursor::UpdateTextIndexKeys(const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer,
                                        int32_t RecordNumber) {
    const vorkelcn::TVORKELIndexDefinition* index = Table().GetIndexDefinition(TextIndexPosition);
    if (index == nullptr || index->KeyFieldCount == 0) return false;
    TTextIndexScope scope(*this);
    const int32_t newID = GetRecordID(NewRecordBuffer);
    const int32_t oldID = GetRecordID(OldRecordBuffer);
    vorkellb::TVORKELLocaleStringList& stopWords = GetTextStopWords();
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    bool changed = false;

    auto updatePair = [&](uint16_t fieldNum, const std::string& fieldName, TFieldText oldText, TFieldText newText) {
        std::string oldFiltered;
        std::string newFiltered;
        auto& hooks = GetEngineManager().Hooks();
        const std::string_view oldView = hooks.TextIndexFilter(
            FTableName, fieldName, std::string_view(oldText.Text, oldText.Text ? oldText.Size : 0), oldFiltered);
        const std::string_view newView = hooks.TextIndexFilter(
            FTableName, fieldName, std::string_view(newText.Text, newText.Text ? newText.Size : 0), newFiltered);
        vorkellb::TVORKELLocaleStringList oldWords;
        vorkellb::TVORKELLocaleStringList newWords;
        BuildFieldWordList(fieldName, oldView.data(), static_cast<int32_t>(oldView.size()), oldWords, false, false);
        BuildFieldWordList(fieldName, newView.data(), static_cast<int32_t>(newView.size()), newWords, false, false);
        std::vector<bool> oldKept(static_cast<std::size_t>(oldWords.Count()), true);
        std::vector<bool> newKept(static_cast<std::size_t>(newWords.Count()), true);
        if (newID == oldID) {
            // Words in both texts keep their keys.
            for (int i = 0; i < newWords.Count(); ++i) {
                int j = 0;
                if (oldWords.Find(newWords[i], j) && oldWords[j].size() == newWords[i].size()) {
                    oldKept[static_cast<std::size_t>(j)] = false;
                    newKept[static_cast<std::size_t>(i)] = false;
                }
            }
        }
        const uint16_t keyField = KeyFieldNumber(*this, fieldNum);
        int index = 0;
        for (int j = 0; j < oldWords.Count(); ++j) {
            if (!oldKept[static_cast<std::size_t>(j)] || stopWords.Find(oldWords[j], index)) continue;
            BuildWordKey(*this, keyField, oldWords[j], oldID, FLocaleID, key.data());
            if (!KeyExists(key.data())) continue;
            DeleteKey(key.data());
            changed = true;
        }
        for (int i = 0; i < newWords.Count(); ++i) {
            if (!newKept[static_cast<std::size_t>(i)] || stopWords.Find(newWords[i], index)) continue;
            BuildWordKey(*this, keyField, newWords[i], newID, FLocaleID, key.data());
            InsertKey(key.data(), RecordNumber);
            changed = true;
        }
    };

    for (uint8_t i = 0; i < index->KeyFieldCount && i < vorkelcn::MaxKeyFields; ++i) {
        const auto fieldNum = static_cast<uint16_t>(index->KeyFields[i]);
        const TVORKELFieldDefinition* definition = Table().GetFieldDefinitionByNumber(fieldNum);
        if (definition == nullptr) continue;
        if (definition->DataType == vorkelcn::dtString) {
            const TFieldText oldText = StringFieldText(*definition, OldRecordBuffer);
            const TFieldText newText = StringFieldText(*definition, NewRecordBuffer);
            if (oldText.Text == nullptr && newText.Text == nullptr) continue;
            updatePair(fieldNum, definition->FieldName, oldText, newText);
        } else if (IsMemoField(*definition)) {
            for (TVORKELBlobBuffer* buffer : ChangedBuffersOfField(FBlobBuffers.get(), fieldNum, FResultSet)) {
                updatePair(fieldNum, definition->FieldName, {Chars(buffer->OldBuffer()), buffer->OldSize()},
                           {Chars(buffer->Buffer()), buffer->Size()});
            }
        }
    }
    return changed;
}

void TVORKELCursor::DeleteTextIndexKeys(const uint8_t* RecordBuffer) {
    const vorkelcn::TVORKELIndexDefinition* index = Table().GetIndexDefinition(TextIndexPosition);
    if (index == nullptr || index->KeyFieldCount == 0) return;
    TTextIndexScope scope(*this);
    const int32_t recordID = GetRecordID(RecordBuffer);
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};

    auto deleteWords = [&](uint16_t fieldNum, const std::string& fieldName, TFieldText text) {
        std::string filtered;
        const std::string_view view = GetEngineManager().Hooks().TextIndexFilter(
            FTableName, fieldName, std::string_view(text.Text, text.Text ? text.Size : 0), filtered);
        vorkellb::TVORKELLocaleStringList words;
        BuildFieldWordList(fieldName, view.data(), static_cast<int32_t>(view.size()), words, false, false);
        const uint16_t keyField = KeyFieldNumber(*this, fieldNum);
        for (int i = 0; i < words.Count(); ++i) {
            BuildWordKey(*this, keyField, words[i], recordID, FLocaleID, key.data());
            if (KeyExists(key.data())) DeleteKey(key.data());
        }
    };

    for (uint8_t i = 0; i < index->KeyFieldCount && i < vorkelcn::MaxKeyFields; ++i) {
        const auto fieldNum = static_cast<uint16_t>(index->KeyFields[i]);
        const TVORKELFieldDefinition* definition = Table().GetFieldDefinitionByNumber(fieldNum);
        if (definition == nullptr) continue;
        if (definition->DataType == vorkelcn::dtString) {
            const TFieldText text = StringFieldText(*definition, RecordBuffer);
            if (text.Text != nullptr) deleteWords(fieldNum, definition->FieldName, text);
        } else if (IsMemoField(*definition)) {
            for (TVORKELBlobBuffer* buffer : ChangedBuffersOfField(FBlobBuffers.get(), fieldNum, FResultSet)) {
                deleteWords(fieldNum, definition->FieldName, {Chars(buffer->OldBuffer()), buffer->OldSize()});
            }
        }
    }
}

// ---- Rebuild and verification of a stored record ----------------------------------------------------

namespace {

// Calls Action with each indexed field's text of a stored record; memo
// values are opened from their chains and closed again on every path.
template <typename TAction>
void ForEachStoredText(TVORKELCursor& Cursor, uint8_t* RecordBuffer, const TAction& Action) {
    TVORKELTableManager& table = *Cursor.GetTableManager();
    const vorkelcn::TVORKELIndexDefinition* index = table.GetIndexDefinition(TextIndexPosition);
    if (index == nullptr) return;
    for (uint8_t i = 0; i < index->KeyFieldCount && i < vorkelcn::MaxKeyFields; ++i) {
        const auto fieldNum = static_cast<uint16_t>(index->KeyFields[i]);
        const TVORKELFieldDefinition* definition = table.GetFieldDefinitionByNumber(fieldNum);
        if (definition == nullptr) continue;
        if (definition->DataType == vorkelcn::dtString) {
            const TFieldText text = StringFieldText(*definition, RecordBuffer);
            if (text.Text != nullptr && !Action(fieldNum, definition->FieldName, text)) return;
            continue;
        }
        if (!IsMemoField(*definition)) continue;
        uint16_t position = 0;
        for (uint16_t p = 1; p <= Cursor.GetPhysicalFieldCount(); ++p) {
            if (Cursor.GetPhysicalFieldDefinitionByPos(p)->FieldNum == fieldNum) position = p;
        }
        if (position == 0) continue;
        int32_t size = 0;
        Cursor.OpenBlob(position, RecordBuffer, 2, true, true, size);
        struct TFree {
            TVORKELCursor& Cursor;
            uint16_t Position;
            uint8_t* Record;
            ~TFree() {
                try {
                    Cursor.FreeBlob(Position, Record, true, true);
                } catch (...) {
                    // The buffer goes with the cursor's registry at the latest.
                }
            }
        } release{Cursor, position, RecordBuffer};
        const TVORKELBlobBuffer* buffer = Cursor.FindBlobBuffer(-blobfield::Value(*definition, RecordBuffer));
        if (!Action(fieldNum, definition->FieldName, TFieldText{Chars(buffer->Buffer()), buffer->Size()})) return;
    }
}

}  // namespace

void TVORKELCursor::BuildTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber) {
    const int32_t recordID = GetRecordID(RecordBuffer);
    ForEachStoredText(*this, RecordBuffer, [&](uint16_t fieldNum, const std::string& fieldName, TFieldText text) {
        AddWordKeys(fieldNum, fieldName, text.Text, text.Size, recordID, RecordNumber);
        return true;
    });
}

bool TVORKELCursor::VerifyTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber) {
    const int32_t recordID = GetRecordID(RecordBuffer);
    vorkellb::TVORKELLocaleStringList& stopWords = GetTextStopWords();
    TTextIndexScope scope(*this);
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    bool result = true;
    ForEachStoredText(*this, RecordBuffer, [&](uint16_t fieldNum, const std::string& fieldName, TFieldText text) {
        std::string filtered;
        const std::string_view view = GetEngineManager().Hooks().TextIndexFilter(
            FTableName, fieldName, std::string_view(text.Text, text.Text ? text.Size : 0), filtered);
        vorkellb::TVORKELLocaleStringList words;
        BuildFieldWordList(fieldName, view.data(), static_cast<int32_t>(view.size()), words, false, false);
        const uint16_t keyField = KeyFieldNumber(*this, fieldNum);
        int index = 0;
        for (int i = 0; i < words.Count(); ++i) {
            if (stopWords.Find(words[i], index)) continue;
            BuildWordKey(*this, keyField, words[i], recordID, FLocaleID, key.data());
            if (!VerifyKeyForRecord(key.data(), RecordNumber)) {
                result = false;
                return false;
            }
        }
        return true;
    });
    return result;
}

}  // namespace vorkelen
