// The frame of one remote cursor request, and the reader of reply items.
//
// TVORKELRemoteCursorFrame runs one exchange of a cursor with the server:
// constructing it takes the session's request lock, checks the connection,
// sets the request code, starts the parameter area and packs the cursor's
// server-side ID (or, for REQUEST_CREATECURSOR, the database's); Exchange
// ends the pack, sends and receives with the cursor's callbacks served until
// a normal reply arrives, and raises the server's error. The destructor
// leaves the request lock on every path.
//
// TVORKELRemoteItems reads the items of a reply, either from the session's
// receive buffer or from the cursor's local copy of a read-ahead reply. Every
// length is checked against the reply's end and against the room of its
// destination: a damaged reply raises 15002 ("Error uncompressing data").
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/values/field_definition.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

class TVORKELCursor;

class TVORKELRemoteItems {
public:
    // Items of the reply in the session's receive buffer.
    explicit TVORKELRemoteItems(TVORKELRemoteWire& Wire) : FWire(&Wire) {}
    // Items of a local copy: Buffer holds the whole reply up to End; Pos is
    // the read position, advanced as items are read.
    TVORKELRemoteItems(const std::vector<uint8_t>& Buffer, int32_t End, int32_t& Pos)
        : FCopy(&Buffer), FEnd(End), FPos(&Pos) {}

    // Copies the next item into Buffer (Capacity bytes of room); its length.
    int32_t Unpack(void* Buffer, int32_t Capacity);
    void UnpackString(std::string& Text);
    std::vector<uint8_t> UnpackBytes(int32_t MaxSize);
    // An item of exactly the value's width.
    template <typename T>
    T Value() {
        uint8_t bytes[sizeof(T)] = {};
        if (Unpack(bytes, sizeof(T)) != static_cast<int32_t>(sizeof(T))) RaiseDamaged();
        if constexpr (std::is_same_v<T, bool>) {
            return bytes[0] != 0;
        } else {
            return platform::ReadLE<T>(bytes, 0);
        }
    }
    [[noreturn]] static void RaiseDamaged();

private:
    int32_t NextLength();

    TVORKELRemoteWire* FWire = nullptr;
    const std::vector<uint8_t>* FCopy = nullptr;
    int32_t FEnd = 0;
    int32_t* FPos = nullptr;
};

class TVORKELRemoteCursorFrame {
public:
    TVORKELRemoteCursorFrame(TVORKELCursor& Cursor, uint16_t Code);
    ~TVORKELRemoteCursorFrame();
    TVORKELRemoteCursorFrame(const TVORKELRemoteCursorFrame&) = delete;
    TVORKELRemoteCursorFrame& operator=(const TVORKELRemoteCursorFrame&) = delete;

    TVORKELRemoteWire& Wire() { return FSession.RemoteWire(); }
    TVORKELSessionManager& Session() { return FSession; }
    // The bookmark (BookmarkSize bytes), BOF and EOF.
    void PackPosition();
    // Sends the request and waits for its reply, serving the cursor's callbacks.
    void Exchange();
    TVORKELRemoteItems Items() { return TVORKELRemoteItems(Wire()); }
    // Reads the reply's cursor info into the cursor.
    void ApplyCursorInfo();

private:
    TVORKELCursor& FCursor;
    TVORKELSessionManager& FSession;
    uint16_t FCode;
    bool FLocked = false;
};

// ImportTable or ExportTable (Code REQUEST_IMPORTTABLE or
// REQUEST_EXPORTTABLE) run by the server on its file; the server does not
// say how many records went, so the result is 0 (remote_transfer.cpp).
int32_t RemoteTransferTable(TVORKELCursor& Cursor, uint16_t Code, const std::string& FileName, char Delimiter,
                            uint16_t FieldCount, const vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                            const std::string& DateFormat, const std::string& TimeFormat, char DecSeparator,
                            bool Headers, bool SendProgress);

// True for the requests after which the cursor keeps its last-request record.
bool RemoteRequestKeepsLastRequest(uint16_t Code);

}  // namespace vorkelen
