// The remote branches of CreateTable and AlterTable: the whole definition
// travels in one request (header values, full-text parameters, the 768-byte
// field definitions and the index definitions of positions 0 to the count
// and 31). The cursor's own checks have run before; the server creates or
// alters its table.
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {

namespace {

// The slot of the full-text index. PackDefinitions stops its running positions before this one and
// packs it separately, so it travels exactly once whatever the index count is.
constexpr uint8_t kTextIndexPosition = 31;

// Packs the number of stop words, the words, then the two character sets as text. A null list and
// an empty one stay distinct on the wire: the first sends -1, the second 0, and neither is
// followed by any words.
void PackTextIndexParams(TVORKELRemoteWire& Wire, const platform::TStringList* StopWords,
                         const vorkellb::TVORKELCharSet& SpaceChars, const vorkellb::TVORKELCharSet& IncludeChars) {
    // -1: no stop words.
    Wire.PackValue<int32_t>(StopWords == nullptr ? -1 : StopWords->Count());
    if (StopWords != nullptr)
        for (int i = 0; i < StopWords->Count(); ++i) Wire.PackString(StopWords->Get(i));
    Wire.PackString(vorkellb::CharSetToText(SpaceChars));
    Wire.PackString(vorkellb::CharSetToText(IncludeChars));
}

// The field count and definitions, the index count and the definitions of
// positions 0 to the count and 31 (an empty entry travels as zeros).
void PackDefinitions(TVORKELRemoteWire& Wire, uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                     uint8_t IndexCount, vorkelcn::pVORKELIndexDefinition* IndexDefinitions) {
    // One buffer serves fields and indexes alike, so an index image travels with the same size as
    // a field image.
    std::vector<uint8_t> image(vorkelcn::FieldDefinitionSize, 0);
    Wire.PackValue<uint16_t>(FieldCount);
    for (uint16_t i = 0; i < FieldCount; ++i) {
        // Cleared before each image, so that any byte WriteImage does not set goes out as zero and
        // not as a leftover of the previous definition.
        std::fill(image.begin(), image.end(), 0);
        // Field entries are dereferenced without a test, unlike index entries: the caller must
        // supply FieldCount non-null pointers.
        FieldDefinitions[i]->WriteImage(image.data());
        Wire.Pack(image.data(), static_cast<int32_t>(image.size()));
    }
    Wire.PackValue<uint8_t>(IndexCount);
    // Packs one index slot. A missing array or entry still sends a full image, so the number of
    // images follows from IndexCount alone and later items keep their place. When the array is
    // given, it must reach slot 31, because that slot is read even if IndexCount is 0.
    auto index = [&](uint8_t Position) {
        std::fill(image.begin(), image.end(), 0);
        if (IndexDefinitions != nullptr && IndexDefinitions[Position] != nullptr)
            IndexDefinitions[Position]->WriteImage(image.data());
        Wire.Pack(image.data(), static_cast<int32_t>(image.size()));
    };
    // The count does not include position 0, hence the <=: an IndexCount of 2 sends positions 0, 1
    // and 2, then 31, four images in all. The second condition caps the run at position 30, which
    // also ends the loop for counts too large for the slots.
    for (uint8_t position = 0; position <= IndexCount && position < kTextIndexPosition; ++position) index(position);
    index(kTextIndexPosition);
}

// The table's options as creation and alteration both send them, in order.
void PackTableOptions(TVORKELRemoteWire& Wire, int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion,
                      bool Encrypted, const std::string& Password, const std::string& Description,
                      int32_t IndexPageSize, int32_t BlobBlockSize, int32_t LastAutoIncValue,
                      const platform::TStringList* StopWords, const vorkellb::TVORKELCharSet& SpaceChars,
                      const vorkellb::TVORKELCharSet& IncludeChars) {
    // The order and the widths here are part of the request's format. A change affects creation
    // and alteration together, and the server has to read the items the same way.
    Wire.PackValue<int32_t>(LocaleID);
    Wire.PackValue<uint16_t>(UserMajorVersion);
    Wire.PackValue<uint16_t>(UserMinorVersion);
    Wire.PackBoolean(Encrypted);
    Wire.PackString(Password);
    Wire.PackString(Description);
    Wire.PackValue<int32_t>(IndexPageSize);
    Wire.PackValue<int32_t>(BlobBlockSize);
    Wire.PackValue<int32_t>(LastAutoIncValue);
    PackTextIndexParams(Wire, StopWords, SpaceChars, IncludeChars);
}

}  // namespace

// Sends the table name and the temporary flag ahead of the shared options, then ReplaceExisting
// and the definitions. Nothing is unpacked from the reply, so creation by itself changes none of
// this cursor's fields here; they are filled when the table is opened.
void TVORKELCursor::RemoteCreateTable(int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion,
                                      bool Encrypted, const std::string& Password, const std::string& Description,
                                      int32_t IndexPageSize, int32_t BlobBlockSize, int32_t LastAutoIncValue,
                                      const platform::TStringList* TextIndexStopWords,
                                      const vorkellb::TVORKELCharSet& TextIndexSpaceChars,
                                      const vorkellb::TVORKELCharSet& TextIndexIncludeChars, bool ReplaceExisting,
                                      uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                                      uint8_t IndexCount, vorkelcn::pVORKELIndexDefinition* IndexDefinitions,
                                      bool KeepOpen) {
    {
        // The frame lives in a block of its own so that it is destroyed before OpenCursor runs,
        // because opening a remote cursor builds another frame for its own request.
        TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_CREATETABLE);
        TVORKELRemoteWire& wire = frame.Wire();
        wire.PackString(FTableName);
        wire.PackBoolean(FTemporary);
        PackTableOptions(wire, LocaleID, UserMajorVersion, UserMinorVersion, Encrypted, Password, Description,
                         IndexPageSize, BlobBlockSize, LastAutoIncValue, TextIndexStopWords, TextIndexSpaceChars,
                         TextIndexIncludeChars);
        wire.PackBoolean(ReplaceExisting);
        PackDefinitions(wire, FieldCount, FieldDefinitions, IndexCount, IndexDefinitions);
        frame.Exchange();
    }
    // Reached only when the exchange did not throw, so a failed creation is not followed by an
    // attempt to open the table.
    if (KeepOpen) OpenCursor(false, false);
}

// Differs from creation in its items: no temporary flag follows the name, and three flags stand
// where creation sends ReplaceExisting. The cursor is not opened afterwards, and no reply items
// are read.
void TVORKELCursor::RemoteAlterTable(int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion,
                                     bool Encrypted, const std::string& Password, const std::string& Description,
                                     int32_t IndexPageSize, int32_t BlobBlockSize, int32_t LastAutoIncValue,
                                     const platform::TStringList* TextIndexStopWords,
                                     const vorkellb::TVORKELCharSet& TextIndexSpaceChars,
                                     const vorkellb::TVORKELCharSet& TextIndexIncludeChars, bool SuppressBackups,
                                     bool SendProgress, bool SendDataLost, uint16_t FieldCount,
                                     vorkelcn::pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                                     vorkelcn::pVORKELIndexDefinition* IndexDefinitions) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_ALTERTABLE);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackString(FTableName);
    PackTableOptions(wire, LocaleID, UserMajorVersion, UserMinorVersion, Encrypted, Password, Description,
                     IndexPageSize, BlobBlockSize, LastAutoIncValue, TextIndexStopWords, TextIndexSpaceChars,
                     TextIndexIncludeChars);
    // These flags must stay between the options and the definitions, in this order; being plain
    // booleans, two of them swapped would still unpack without an error.
    wire.PackBoolean(SuppressBackups);
    wire.PackBoolean(SendProgress);
    wire.PackBoolean(SendDataLost);
    PackDefinitions(wire, FieldCount, FieldDefinitions, IndexCount, IndexDefinitions);
    frame.Exchange();
}

}  // namespace vorkelen
