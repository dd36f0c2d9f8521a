// Gathering of full-text keys for a build over stored records (an altered
// full-text index, a repair): while a TTextKeyGathering lives, the cursor's
// BuildTextIndexKeys collects each word key in memory instead of inserting
// it. Write then puts the keys in index order and writes the tree
// bottom-up into the empty full-text index; keys past the memory limit of
// the bulk build, or an index that already holds keys, get them inserted
// in index order instead. Each distinct word is held once: the words are
// put in index order among themselves, and the keys sorted by their word's
// place, record ID and record number, so that the collation runs once per
// pair of words instead of once per pair of keys. Used inside the cursor only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

// Makes the full-text index the active one and switches back on every path.
class TTextIndexScope {
public:
    explicit TTextIndexScope(TVORKELCursor& Cursor) : FCursor(Cursor), FSaved(Cursor.GetIndexPos()) {
        if (FSaved != TextIndexPosition) FCursor.SelectIndexPosition(TextIndexPosition);
    }
    ~TTextIndexScope() {
        if (FSaved == TextIndexPosition) return;
        try {
            FCursor.SelectIndexPosition(FSaved);
        } catch (...) {
            // No index was chosen before: nothing to go back to.
        }
    }
    TTextIndexScope(const TTextIndexScope&) = delete;
    TTextIndexScope& operator=(const TTextIndexScope&) = delete;

private:
    TVORKELCursor& FCursor;
    uint8_t FSaved;
};

class TTextKeyGathering {
public:
    // MaxKeys: the keys held before they are inserted in order; 0 takes
    // what the bulk build's memory limit allows for full-text keys.
    explicit TTextKeyGathering(TVORKELCursor& Cursor, std::size_t MaxKeys = 0);
    ~TTextKeyGathering();
    TTextKeyGathering(const TTextKeyGathering&) = delete;
    TTextKeyGathering& operator=(const TTextKeyGathering&) = delete;

    // The gathering that takes Cursor's word keys, or none.
    static TTextKeyGathering* Of(const TVORKELCursor* Cursor);

    void Add(const uint8_t* Key, int32_t RecordNumber);
    // The number of keys held; Truncate gives up those after Count (the
    // keys of a record that failed halfway), unless they went in already.
    std::size_t Count() const { return FHeld.size(); }
    void Truncate(std::size_t Count);
    // Gives up the held keys of the records Numbers (sorted).
    void Forget(const std::vector<int32_t>& Numbers);
    // Writes the held keys into the full-text index and ends the gathering.
    void Write();

private:
    // A held key: its word (the key's flag, field number and word bytes,
    // by its place in FWordText), the record ID as stored (big-endian, sign
    // bit inverted) and the record number it points at.
    struct THeldKey {
        uint32_t Word;
        uint32_t RecordID;
        int32_t Number;
    };

    void InsertHeld();
    // The held keys in index order.
    std::vector<THeldKey> SortedKeys() const;
    // The whole key of Held into Key (TextIndexKeySize bytes).
    void KeyOf(const THeldKey& Held, uint8_t* Key) const;
    void ClearHeld();

    TVORKELCursor& FCursor;
    std::size_t FMaxKeys;
    TTextKeyGathering* FOuter;
    std::vector<THeldKey> FHeld;
    // The number of the word Word, a new one when it is not held yet.
    uint32_t WordNumber(std::string_view Word);
    void GrowWordSlots();

    // The distinct words, by number: their bytes without the zero padding.
    std::vector<std::string> FWordText;
    // Open addressing over the words: each slot holds a word's number + 1,
    // or 0 when empty; the slot count is a power of two, at most half used.
    std::vector<uint32_t> FWordSlots;
    std::size_t FTruncateFloor = 0;
    bool FActive = true;
};

}  // namespace vorkelen
