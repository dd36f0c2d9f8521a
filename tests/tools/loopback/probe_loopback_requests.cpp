// The loopback server's answers: session settings, databases, and the cursor
// requests, run on a local engine (one session per client, cursors by ID).
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "tests/tools/loopback/probe_loopback_server.h"

namespace loopback {

using namespace vorkelen;

namespace {

// Added to the last-updated value of each cursor info, so 45000.5 is sent as 738594.5. The reader
// of the reply has to take off the same amount.
constexpr double kDateTimeBias = 693594.0;

// Raises an error for an item that is not exactly 4 bytes, so an ID or a count is not read from a
// truncated item.
int32_t I32(const Bytes& Item) {
    if (Item.size() != 4) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return platform::ReadLE<int32_t>(Item.data(), 0);
}
// An empty item is false, so a client may send a flag without a byte. A missing item is an error,
// raised by At.
bool Flag(const Bytes& Item) { return !Item.empty() && Item[0] != 0; }
std::string Str(const Bytes& Item) { return std::string(Item.begin(), Item.end()); }

// Returns a reference into the request's list, which lives in Serve until the reply has been sent.
// Handlers can therefore keep it without copying.
const Bytes& At(const std::vector<Bytes>& Items, std::size_t Index) {
    if (Index >= Items.size()) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return Items[Index];
}

// Puts the server's cursor where the client's is: items 1 to 3 are the
// client's bookmark, BOF and EOF.
void Realign(TVORKELCursor& Cursor, const std::vector<Bytes>& Items) {
    const Bytes& bookmark = At(Items, 1);
    // BOF is tested before EOF and wins if both are set. When neither is set and the bookmark's
    // size does not fit the cursor, the cursor stays where it is, and the request goes on from
    // there.
    if (Flag(At(Items, 2))) {
        Cursor.SetToBegin();
    } else if (Flag(At(Items, 3))) {
        Cursor.SetToEnd();
    } else if (bookmark.size() == Cursor.GetBookmarkSize()) {
        Cursor.SetToBookmark(bookmark.data(), true, false);
    }
}

// Builds a buffer of exactly the cursor's record size, as the cursor calls take a pointer without
// a length. A 40-byte item for a 64-byte record is filled up with 24 zeros, and a longer item is
// cut, where RecordFrom in the BLOB requests would refuse both.
Bytes RecordOf(TVORKELCursor& Cursor, const Bytes& Item) {
    Bytes record(Cursor.GetRecordSize(), 0);
    std::memcpy(record.data(), Item.data(), std::min(record.size(), Item.size()));
    return record;
}

}  // namespace

// The order matters: the cursors were created on the session's databases, so they are deleted
// before those databases are closed, and the session manager is still alive for the closing.
TServerSession::~TServerSession() {
    // Result cursors leave the map without being deleted here, so the loop below deletes only the
    // cursors that the map itself owns. Were they left in, it would delete them as well.
    for (const auto& [statement, id] : ResultCursorIDs) Cursors.erase(id);
    Statements.clear();
    for (auto& [id, cursor] : Cursors) delete cursor;
    Cursors.clear();
    for (auto& [id, database] : Databases) Manager->CloseDatabase(database, false);
}

TVORKELCursor& TServer::CursorOf(const Bytes& Item) {
    // Looks only in the current session, so an ID given out in another session is not found and
    // raises VORKEL_OSEBADF.
    auto found = Current->Cursors.find(I32(Item));
    if (found == Current->Cursors.end()) GetEngineManager().RaiseError(vorkelcn::VORKEL_OSEBADF);
    return *found->second;
}

// The items are positional, so their order and number must match what the client unpacks. Most
// cursor requests call this after the operation, since it reports the cursor's state at the moment
// of the call.
void TServer::PackCursorInfo(TReply& Reply, TVORKELCursor& Cursor) {
    Reply.Value<int32_t>(Cursor.GetRecordNumber());
    Reply.Value<int32_t>(Cursor.GetPhysicalRecordNumber());
    Reply.Value<int32_t>(Cursor.GetCursorRecordCount());
    Reply.Value<int32_t>(Cursor.GetPhysicalRecordsUsed());
    Reply.Value<int32_t>(Cursor.GetLastAutoIncID());
    Reply.Value<double>(Cursor.GetLastUpdated() + kDateTimeBias);
    Reply.Value<int32_t>(Cursor.GetTableManager()->GetRecordCount());
    Bytes bookmark(Cursor.GetBookmarkSize(), 0);
    // At BOF or EOF no bookmark is fetched, and zeros of the full bookmark size are sent instead.
    // The item's length therefore does not depend on the position.
    if (!Cursor.GetIsBOF() && !Cursor.GetIsEOF()) Cursor.GetBookmark(bookmark.data());
    Reply.Item(bookmark);
    Reply.Value<uint8_t>(Cursor.GetIsBOF() ? 1 : 0);
    Reply.Value<uint8_t>(Cursor.GetIsEOF() ? 1 : 0);
}

// Describes the table once, when a cursor is opened: the two read-only flags, the data header, the
// password if the version has it, the physical fields in order of position, the index header and
// the index definitions. Anything that changes as the cursor moves belongs in PackCursorInfo.
void TServer::PackStaticInfo(TReply& Reply, TVORKELCursor& Cursor) {
    Reply.Value<uint8_t>(Cursor.GetReadOnly() ? 1 : 0);
    Reply.Value<uint8_t>(Cursor.GetMarkedReadOnly() ? 1 : 0);
    // One scratch buffer serves all the images. It is zeroed before each new image so that bytes
    // of a longer one do not show up behind a shorter one. The headers send only its first 512
    // bytes, the definitions all 768.
    Bytes image(768, 0);
    vorkelcn::TVORKELDataHeader data;
    std::string password;
    Cursor.GetDataHeader(data, password);
    data.WriteImage(image.data());
    Reply.Item(image.data(), 512);
    // An extra item shifts all that follow, so it is sent only if the announced version is one
    // whose clients expect it.
    if (Version >= 41600) Reply.Text(password);
    for (uint16_t position = 1; position <= data.FieldCount; ++position) {
        std::fill(image.begin(), image.end(), 0);
        Cursor.GetPhysicalFieldDefinitionByPos(position)->WriteImage(image.data());
        Reply.Item(image);
    }
    vorkelcn::TVORKELIndexHeader index;
    Cursor.GetIndexHeader(index);
    std::fill(image.begin(), image.end(), 0);
    index.WriteImage(image.data());
    Reply.Item(image.data(), 512);
    auto definition = [&](uint8_t Position) {
        std::fill(image.begin(), image.end(), 0);
        // A position without a definition still sends 768 zero bytes, which keeps the number of
        // items as the client counts them.
        if (const auto* d = Cursor.GetIndexDefinition(Position)) d->WriteImage(image.data());
        Reply.Item(image);
    };
    // The upper bound is included. With an IndexCount of 2, positions 0, 1 and 2 are sent, then
    // position 31, which makes four definitions before the closing block of 512 zeros.
    for (uint8_t position = 0; position <= index.IndexCount; ++position) definition(position);
    definition(31);
    std::fill(image.begin(), image.end(), 0);
    Reply.Item(image.data(), 512);
}

// Lets HandleAdmin and HandleStatements try the request, then serves the codes that need no
// cursor, and then takes item 0 as a cursor ID for the rest. Success is a plain return, often with
// an empty reply. Failure leaves by exception, and Serve then replaces whatever was already
// packed.
void TServer::Handle(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply) {
    using namespace vorkelcn;
    TVORKELSessionManager& session = *Current->Manager;
    if (HandleAdmin(Code, Items, Reply) || HandleStatements(Code, Items, Reply)) return;
    switch (Code) {
        case REQUEST_LOGIN: {
            // A copy, because Decrypt works in place and the request's items are const.
            Bytes block = At(Items, 1);
            GetEngineManager().Hooks().Decrypt(Cipher, block.data(), static_cast<int32_t>(block.size()));
            // The block holds a length byte, the user name, another length byte and the password.
            // User "ann" with password "xy" gives 3, a, n, n, 2, x, y: the first check needs 3 + 2
            // = 5 bytes, the second 3 + 2 + 2 = 7. Bytes after the password are ignored, and an
            // empty block fails the first check.
            const std::size_t userLength = block.empty() ? 0 : block[0];
            if (block.size() < userLength + 2) GetEngineManager().RaiseError(VORKEL_REMOTEINVLOGIN);
            const std::string user(block.begin() + 1, block.begin() + 1 + static_cast<std::ptrdiff_t>(userLength));
            const std::size_t passwordLength = block[1 + userLength];
            if (block.size() < userLength + 2 + passwordLength) GetEngineManager().RaiseError(VORKEL_REMOTEINVLOGIN);
            const std::string password(block.begin() + 2 + static_cast<std::ptrdiff_t>(userLength),
                                       block.begin() + 2 + static_cast<std::ptrdiff_t>(userLength + passwordLength));
            // An empty UserName switches the comparison off, and a login of the right form is then
            // accepted whatever names it carries.
            if (!UserName.empty() && (user != UserName || password != UserPassword))
                GetEngineManager().RaiseError(VORKEL_REMOTEINVLOGIN, {.UserName = user});
            return;
        }
        case REQUEST_SESSIONPARAMS:
            session.SetForceBufferFlush(Flag(At(Items, 0)));
            session.SetStrictChangeDetection(Flag(At(Items, 1)));
            // Items 2 and 4 are taken as single bytes, with 0 for an empty item. Item 3 is not
            // read.
            session.SetLockRetries(At(Items, 2).empty() ? 0 : At(Items, 2)[0]);
            session.SetLockProtocol(At(Items, 4).empty() ? 0 : At(Items, 4)[0]);
            return;
        case REQUEST_ADDPASSWORD:
            session.AddPassword(Str(At(Items, 0)));
            return;
        case REQUEST_DELPASSWORD:
            session.DeletePassword(Str(At(Items, 0)));
            return;
        case REQUEST_DELALLPASSWORDS:
            session.DeleteAllPasswords();
            return;
        case REQUEST_OPENDATADIR: {
            // The client chooses the name, but the folder is the server's own Directory.
            TVORKELDatabaseManager* database = session.OpenDatabase(Str(At(Items, 0)), Directory, false, false, false);
            // Databases and cursors draw their IDs from the same counter, so one number does not
            // stand for both a database and a cursor created here.
            const int32_t id = NextObjectID++;
            Current->Databases[id] = database;
            Reply.Value<int32_t>(id);
            Reply.Value<uint8_t>(0);
            return;
        }
        case REQUEST_CLOSEDATADIR: {
            auto found = Current->Databases.find(I32(At(Items, 0)));
            // An unknown ID is passed over and still gets a successful reply, so closing the same
            // database twice does not fail.
            if (found != Current->Databases.end()) {
                session.CloseDatabase(found->second, false);
                Current->Databases.erase(found);
            }
            return;
        }
        case REQUEST_CREATECURSOR: {
            auto found = Current->Databases.find(I32(At(Items, 0)));
            if (found == Current->Databases.end()) GetEngineManager().RaiseError(VORKEL_OSEBADF);
            const int32_t id = NextObjectID++;
            // The map owns this pointer: REQUEST_FREECURSOR deletes it, or else the session's
            // destructor does.
            Current->Cursors[id] = new TVORKELCursor(found->second, false);
            Reply.Value<int32_t>(id);
            return;
        }
        case REQUEST_FREECURSOR: {
            auto found = Current->Cursors.find(I32(At(Items, 0)));
            // Unlike CursorOf, this accepts an ID that is no longer there, so a repeated free
            // succeeds.
            if (found != Current->Cursors.end()) {
                delete found->second;
                Current->Cursors.erase(found);
            }
            return;
        }
        default:
            break;
    }
    // From here on item 0 must be the ID of an open cursor, for the handlers tried in the default
    // branch as well. An unknown ID raises an error before any of them runs.
    TVORKELCursor& cursor = CursorOf(At(Items, 0));
    switch (Code) {
        case REQUEST_OPENCURSOR:
            // OpenCursor is not given the name or the two modes, so they have to be set on the
            // cursor first.
            cursor.SetTableName(Str(At(Items, 1)));
            cursor.SetExclusive(Flag(At(Items, 2)));
            cursor.SetReadOnly(Flag(At(Items, 3)));
            cursor.OpenCursor(false, false);
            PackStaticInfo(Reply, cursor);
            PackCursorInfo(Reply, cursor);
            Reply.Value<uint8_t>(cursor.GetIndexPos());
            return;
        case REQUEST_CLOSECURSOR:
            cursor.CloseCursor(true);
            return;
        case REQUEST_SETINDEXNAME:
            // Comes before the change of index, while the client's bookmark still belongs to the
            // index it was taken from. The cursor info packed afterwards carries a bookmark for
            // the new one.
            Realign(cursor, Items);
            cursor.SetIndexName(Str(At(Items, 4)));
            PackCursorInfo(Reply, cursor);
            return;
        case REQUEST_SETTOBEGIN:
            cursor.SetToBegin();
            PackCursorInfo(Reply, cursor);
            return;
        case REQUEST_SETTOEND:
            cursor.SetToEnd();
            PackCursorInfo(Reply, cursor);
            return;
        case REQUEST_SETTORECNO:
            cursor.SetToRecordNumber(I32(At(Items, 1)));
            PackCursorInfo(Reply, cursor);
            return;
        case REQUEST_GETCURRECORD: {
            Realign(cursor, Items);
            // Starts from the client's record, not from zeros, so that bytes the call leaves alone
            // go back as they came.
            Bytes record = RecordOf(cursor, At(Items, 4));
            const uint16_t status = cursor.GetCurrentRecord(record.data(), Flag(At(Items, 5)));
            Reply.Value<uint16_t>(status);
            PackCursorInfo(Reply, cursor);
            Reply.Item(record);
            return;
        }
        case REQUEST_CLONECURRECORD: {
            Realign(cursor, Items);
            Bytes record(cursor.GetRecordSize(), 0);
            const uint16_t status = cursor.CloneCurrentRecord(record.data());
            Reply.Value<uint16_t>(status);
            PackCursorInfo(Reply, cursor);
            Reply.Item(record);
            return;
        }
        case REQUEST_GETNEXTRECORD:
        case REQUEST_GETPRIORRECORD: {
            Realign(cursor, Items);
            // A count of 0 or less still reads one record.
            const int32_t count = std::max(I32(At(Items, 4)), 1);
            for (int32_t i = 0; i < count; ++i) {
                Bytes record(cursor.GetRecordSize(), 0);
                const uint16_t status = Code == REQUEST_GETNEXTRECORD ? cursor.GetNextRecord(record.data())
                                                                      : cursor.GetPriorRecord(record.data());
                Reply.Value<uint16_t>(status);
                PackCursorInfo(Reply, cursor);
                Reply.Item(record);
                // Leaves the loop only after the failing step was packed, so the client sees the
                // status that ended the run. If 5 records are asked for and the third read returns
                // a nonzero status, the reply holds three groups, each of status, cursor info and
                // record.
                if (status != 0) break;
            }
            return;
        }
        case REQUEST_APPENDRECORD: {
            Realign(cursor, Items);
            Bytes record = RecordOf(cursor, At(Items, 4));
            // The changed values must be in the cursor's BLOB buffers before AppendRecord posts
            // the record. Their count is at item 6, right after the single flag at 5.
            TakeDirtyBlobs(cursor, Items, 6);
            cursor.AppendRecord(record.data(), Flag(At(Items, 5)), true, false, false, false);
            PackCursorInfo(Reply, cursor);
            return;
        }
        case REQUEST_MODIFYRECORD: {
            Realign(cursor, Items);
            Bytes record = RecordOf(cursor, At(Items, 4));
            // The count is one place later than for an append, because a modify carries two flags,
            // at items 5 and 6.
            TakeDirtyBlobs(cursor, Items, 7);
            cursor.ModifyRecord(record.data(), Flag(At(Items, 5)), Flag(At(Items, 6)), false);
            PackCursorInfo(Reply, cursor);
            return;
        }
        case REQUEST_DELETERECORD: {
            Realign(cursor, Items);
            Bytes record = RecordOf(cursor, At(Items, 4));
            cursor.DeleteRecord(record.data(), Flag(At(Items, 5)));
            PackCursorInfo(Reply, cursor);
            return;
        }
        case REQUEST_CANCELRECORD:
            cursor.CancelRecord();
            return;
        case REQUEST_FLUSHBUFFERS:
            cursor.FlushBuffers(Flag(At(Items, 1)), Flag(At(Items, 2)), Flag(At(Items, 3)), Flag(At(Items, 4)),
                                Flag(At(Items, 5)));
            return;
        case REQUEST_FLUSHOSBUFFERS:
            cursor.FlushOSBuffers();
            return;
        case REQUEST_REFRESH:
            Realign(cursor, Items);
            cursor.Refresh();
            PackCursorInfo(Reply, cursor);
            return;
        case REQUEST_SETTOBOOKMARK: {
            const Bytes& bookmark = At(Items, 1);
            // Here the bookmark is the target itself, so a wrong size is an error. Realign, which
            // only restores a position, would skip it.
            if (bookmark.size() != cursor.GetBookmarkSize()) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            const bool result = cursor.SetToBookmark(bookmark.data(), Flag(At(Items, 2)), Flag(At(Items, 3)));
            Reply.Value<uint8_t>(result ? 1 : 0);
            PackCursorInfo(Reply, cursor);
            return;
        }
        case REQUEST_FIND: {
            Realign(cursor, Items);
            // Tells whether the client wants the found record. If not, the cursor gets a null
            // pointer and the reply has one item fewer.
            const bool wanted = Flag(At(Items, 8));
            Bytes record(cursor.GetRecordSize(), 0);
            const Bytes& key = At(Items, 4);
            // Find is given the key without a length, so a key of any other size has to be refused
            // first.
            if (key.size() != cursor.GetKeySize()) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            const bool found = cursor.Find(true, key.data(), I32(At(Items, 5)), Flag(At(Items, 6)),
                                           platform::ReadLE<uint16_t>(At(Items, 7).data(), 0),
                                           wanted ? record.data() : nullptr);
            Reply.Value<uint8_t>(found ? 1 : 0);
            PackCursorInfo(Reply, cursor);
            if (wanted) Reply.Item(record);
            return;
        }
        case REQUEST_LOCATE: {
            Realign(cursor, Items);
            const uint16_t count = platform::ReadLE<uint16_t>(At(Items, 4).data(), 0);
            std::vector<int16_t> fields(count);
            // The field numbers are packed as 16-bit values without gaps, so the third one is read
            // at offset 4.
            for (uint16_t i = 0; i < count; ++i) fields[i] = platform::ReadLE<int16_t>(At(Items, 5).data(), i * 2u);
            const Bytes wantedRecord = RecordOf(cursor, At(Items, 6));
            const bool wanted = Flag(At(Items, 9));
            // Kept apart from wantedRecord, which holds the values to look for, so the search does
            // not overwrite its own input.
            Bytes record(cursor.GetRecordSize(), 0);
            const bool found = cursor.Locate(count, fields.data(), wantedRecord.data(), Flag(At(Items, 7)),
                                             platform::ReadLE<uint16_t>(At(Items, 8).data(), 0),
                                             wanted ? record.data() : nullptr);
            Reply.Value<uint8_t>(found ? 1 : 0);
            PackCursorInfo(Reply, cursor);
            if (wanted) Reply.Item(record);
            return;
        }
        case REQUEST_SETRANGE: {
            Realign(cursor, Items);
            auto keyOrNull = [](const Bytes& Key) -> const uint8_t* {
                // A bound that is empty or holds only zero bytes is passed as null. std::all_of is
                // true for an empty range, so the empty case needs no test of its own.
                return std::all_of(Key.begin(), Key.end(), [](uint8_t B) { return B == 0; }) ? nullptr : Key.data();
            };
            cursor.SetRange(true, keyOrNull(At(Items, 4)), I32(At(Items, 5)), keyOrNull(At(Items, 6)),
                            I32(At(Items, 7)));
            PackCursorInfo(Reply, cursor);
            return;
        }
        case REQUEST_RESETRANGE:
            Realign(cursor, Items);
            cursor.ResetRange();
            PackCursorInfo(Reply, cursor);
            return;
        case REQUEST_TABLESIZE:
            Reply.Value<int64_t>(cursor.GetTableSize());
            return;
        default:
            // Each handler returns false for a code it does not serve, and the first that returns
            // true ends the chain.
            if (HandleTables(Code, Items, Reply) || HandleFilters(Code, Items, Reply) || HandleBlobs(Code, Items, Reply))
                return;
            if (HandleBlocks(Code, Items, Reply)) return;  // record blocks
            // An unknown code is answered with an error, since an empty reply would look like
            // success to the client.
            GetEngineManager().RaiseError(VORKEL_OSUNKNOWN, {.Message = "request not served"});
    }
}

}  // namespace loopback
