// The remote branch of importing and exporting delimited text: the server
// reads or writes its own file; the column definitions travel as 768-byte
// images (a skipped column as zeros).
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"

namespace vorkelen {

int32_t RemoteTransferTable(TVORKELCursor& Cursor, uint16_t Code, const std::string& FileName, char Delimiter,
                            uint16_t FieldCount, const vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                            const std::string& DateFormat, const std::string& TimeFormat, char DecSeparator,
                            bool Headers, bool SendProgress) {
    TVORKELRemoteCursorFrame frame(Cursor, Code);
    TVORKELRemoteWire& wire = frame.Wire();
    frame.PackPosition();
    wire.PackString(FileName);
    wire.PackValue<uint8_t>(static_cast<uint8_t>(Delimiter));
    wire.PackValue<uint16_t>(FieldCount);
    std::vector<uint8_t> image(vorkelcn::FieldDefinitionSize, 0);
    for (uint16_t i = 0; i < FieldCount; ++i) {
        std::fill(image.begin(), image.end(), 0);
        if (FieldDefinitions != nullptr && FieldDefinitions[i] != nullptr) FieldDefinitions[i]->WriteImage(image.data());
        wire.Pack(image.data(), static_cast<int32_t>(image.size()));
    }
    wire.PackString(DateFormat);
    wire.PackString(TimeFormat);
    wire.PackValue<uint8_t>(static_cast<uint8_t>(DecSeparator));
    wire.PackBoolean(Headers);
    wire.PackBoolean(SendProgress);
    frame.Exchange();
    frame.ApplyCursorInfo();
    return 0;
}

}  // namespace vorkelen
