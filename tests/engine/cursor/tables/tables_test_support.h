// Helpers of the table creation tests: a table definition as callers hand it
// to a cursor (fields, 32 index positions, sizes, password), created through
// the cursor, and the files of a table in the scratch folder.
#pragma once

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/cursor/cursor_test_support.h"

namespace tables_test {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using cursor_test::PatchFile;
using table_test::ErrorCodeOf;

// Holds everything a table creation needs in one value that tests can spoil at will, and passes it
// on to a cursor. Nothing is checked or trimmed here, so a wrong name or key field reaches the
// engine as the test wrote it. CreateThrough hands over pointers into the definition, and
// therefore the engine's corrections and computed sizes can be read back from it. The file helpers
// show what creation, deletion and renaming left on disk.
struct TDefinition {
    std::vector<TVORKELFieldDefinition> Fields;
    // Position 0 is the primary index, the added ones follow from 1, and 31 is the full-text
    // index.
    std::array<TVORKELIndexDefinition, 32> Indexes{};
    // Counts the added indexes only, not the primary or the full-text one.
    uint8_t IndexCount = 0;
    int32_t PageSize = 4096;
    int32_t BlockSize = 512;
    int32_t LocaleID = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description = "test table";

    // Numbers the fields 1 to n.
    TDefinition& Add(TVORKELFieldDefinition Field) {
        // Overwrites any number the caller set. A test that wants a wrong number changes it after
        // adding.
        Field.FieldNum = static_cast<uint16_t>(Fields.size() + 1);
        Fields.push_back(std::move(Field));
        return *this;
    }
    TDefinition& AddIndex(const std::string& Name, std::vector<int16_t> KeyFields, bool Unique,
                          bool CaseInsensitive = false) {
        // Counted up first, so the first index goes to position 1. Up to 30 calls stay clear of
        // position 31.
        TVORKELIndexDefinition& index = Indexes[++IndexCount];
        index.IndexName = Name;
        index.KeyUnique = Unique;
        index.KeyCaseInsensitive = CaseInsensitive;
        // Positions not filled stay zero, which marks the end of the key.
        for (std::size_t i = 0; i < KeyFields.size(); ++i) index.KeyFields[i] = KeyFields[i];
        index.KeyFieldCount = static_cast<uint8_t>(KeyFields.size());
        return *this;
    }
};

// An INTEGER "ID", a VARCHAR(20) "Name", and with Memo a MEMO "Notes".
inline TDefinition BasicDefinition(bool Memo = false) {
    TDefinition definition;
    // No key field is set for the primary index, so creation makes one on the record ID.
    definition.Add(cursor_test::Field("ID", vorkelcn::dtInteger));
    definition.Add(cursor_test::Field("Name", vorkelcn::dtString, 0, 20));
    if (Memo) definition.Add(cursor_test::Field("Notes", vorkelcn::dtBlob, vorkelcn::stMemo));
    return definition;
}

inline void CreateThrough(TVORKELCursor& Cursor, TDefinition& Definition, bool ReplaceExisting = false,
                          bool KeepOpen = false, const platform::TStringList* StopWords = nullptr,
                          const vorkellb::TVORKELCharSet& SpaceChars = {},
                          const vorkellb::TVORKELCharSet& IncludeChars = {}) {
    // Pointers to the caller's own fields and indexes, valid as long as nothing is added to the
    // definition during the call.
    std::vector<vorkelcn::pVORKELFieldDefinition> fields;
    for (auto& field : Definition.Fields) fields.push_back(&field);
    std::array<vorkelcn::pVORKELIndexDefinition, 32> indexes{};
    // All 32 positions are passed, including unused ones.
    for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = &Definition.Indexes[i];
    Cursor.CreateTable(Definition.LocaleID, 1, 0, Definition.Encrypted, Definition.Password, Definition.Description,
                       Definition.PageSize, Definition.BlockSize, -1, StopWords, SpaceChars, IncludeChars,
                       ReplaceExisting, static_cast<uint16_t>(fields.size()), fields.data(), Definition.IndexCount,
                       indexes.data(), KeepOpen);
}

inline std::string ReadBytes(const std::string& Path) {
    // A file that cannot be opened gives an empty string and no error.
    std::ifstream file(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& Directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Directory)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory gives its entries in no fixed order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tables_test
