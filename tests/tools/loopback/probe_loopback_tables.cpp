// The loopback server's answers to the table-level cursor requests:
// SetToCursor, locks and semaphores, whole-table operations on a closed
// cursor, copy and empty, full-text parameters, the table stream and the
// index requests. Each runs the same operation on the server's cursor.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/expr/tree/expr_packing.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/tables/index_file.h"
#include "tests/tools/loopback/probe_loopback_server.h"

namespace loopback {

using namespace vorkelen;

namespace {

// Bounds check for the positional item lists of this file. The lambdas named next in the handlers
// also go through it, so a list that ends too early raises VORKEL_UNCOMPRESS at the first item it
// lacks.
const Bytes& Item(const std::vector<Bytes>& Items, std::size_t Index) {
    if (Index >= Items.size()) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return Items[Index];
}
// Accepts exactly 4 bytes, so an item of another width, often the sign of a shifted item list,
// raises instead of being read as a number.
int32_t I32(const Bytes& Value) {
    if (Value.size() != 4) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return platform::ReadLE<int32_t>(Value.data(), 0);
}
// An empty item is false and any non-zero first byte is true; no length is enforced.
bool Flag(const Bytes& Value) { return !Value.empty() && Value[0] != 0; }
// The 2-byte counterpart of I32, used for the field counts and version numbers: the bytes 05 00
// give 5.
uint16_t U16(const Bytes& Value) {
    if (Value.size() != 2) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return platform::ReadLE<uint16_t>(Value.data(), 0);
}
// Copies by length, so zero bytes inside the item are kept and an empty item gives an empty
// string.
std::string Str(const Bytes& Value) { return std::string(Value.begin(), Value.end()); }

// Puts the server's cursor where the client's is: the bookmark, BOF and EOF
// at items First to First + 2.
void RealignAt(TVORKELCursor& Cursor, const std::vector<Bytes>& Items, std::size_t First) {
    // Fetched before the flags are tested, so the bookmark item must be present, if only as an
    // empty one, even when BOF or EOF decides the position.
    const Bytes& bookmark = Item(Items, First);
    // BOF is tested before EOF, so a client that reports both, as an empty table can, lands at the
    // beginning. With neither flag set and a bookmark of another length, the cursor stays where it
    // is.
    if (Flag(Item(Items, First + 1))) {
        Cursor.SetToBegin();
    } else if (Flag(Item(Items, First + 2))) {
        Cursor.SetToEnd();
    } else if (bookmark.size() == Cursor.GetBookmarkSize()) {
        Cursor.SetToBookmark(bookmark.data(), true, false);
        // The buffer is only a place for GetCurrentRecord to write to; its content is dropped when
        // the block ends.
        Bytes record(Cursor.GetRecordSize());
        Cursor.GetCurrentRecord(record.data(), false);
    }
}

// A closed server cursor on the named table, exclusive as the client's
// cursor was checked to be.
TVORKELCursor& Closed(TVORKELCursor& Cursor, const std::vector<Bytes>& Items, bool Exclusive) {
    // The table name comes from item 1, so callers find their own arguments from item 2 on.
    // Passing false for Exclusive leaves the cursor's setting as it was; it does not clear it. The
    // same cursor is returned so that the operation can be chained to the call.
    Cursor.SetTableName(Str(Item(Items, 1)));
    if (Exclusive) Cursor.SetExclusive(true);
    return Cursor;
}

}  // namespace

// Item 0 is the cursor ID for each code served here, and it is resolved before the switch, so even
// a code that ends in false has to carry it. Requests that depend on a position realign the cursor
// from items 1 to 3 first, which is why their own arguments start at item 4. Those that can move
// the cursor or change its state finish with PackCursorInfo.
bool TServer::HandleTables(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply) {
    using namespace vorkelcn;
    TVORKELCursor& cursor = CursorOf(Item(Items, 0));
    switch (Code) {
        // Two cursors are aligned before the call: the target from items 1 to 3, then the source,
        // whose ID is item 4, from items 5 to 7. The reply describes only the target.
        case REQUEST_SETTOCURSOR: {
            RealignAt(cursor, Items, 1);
            TVORKELCursor& source = CursorOf(Item(Items, 4));
            RealignAt(source, Items, 5);
            cursor.SetToCursor(source);
            PackCursorInfo(Reply, cursor);
            return true;
        }
        case REQUEST_LOCKTABLE:
            cursor.LockTable();
            PackCursorInfo(Reply, cursor);
            return true;
        case REQUEST_UNLOCKTABLE:
            cursor.UnlockTable();
            return true;
        case REQUEST_UNLOCKRECORD:
            RealignAt(cursor, Items, 1);
            cursor.UnlockRecord(I32(Item(Items, 4)));
            return true;
        case REQUEST_LOCKSEMAPHORE:
        // Both codes share one path because they differ only in the call. A refusal goes back as a
        // 0 byte in a normal reply, not as an error.
        case REQUEST_UNLOCKSEMAPHORE: {
            const int32_t slot = I32(Item(Items, 1));
            const bool done = Code == REQUEST_LOCKSEMAPHORE ? cursor.LockSemaphore(slot) : cursor.UnlockSemaphore(slot);
            Reply.Value<uint8_t>(done ? 1 : 0);
            return true;
        }
        case REQUEST_DELETETABLE:
            Closed(cursor, Items, false).DeleteTable();
            return true;
        case REQUEST_RENAMETABLE:
            Closed(cursor, Items, false).RenameTable(Str(Item(Items, 2)));
            return true;
        case REQUEST_GETDATAHEADER: {
            TVORKELDataHeader header;
            std::string password;
            Closed(cursor, Items, false).GetDataHeader(header, password);
            // Zeroed first, so that bytes WriteImage does not set go out as 0.
            Bytes image(512, 0);
            header.WriteImage(image.data());
            Reply.Item(image);
            Reply.Text(password);
            return true;
        }
        case REQUEST_CREATETABLE:
        case REQUEST_ALTERTABLE: {
            const bool create = Code == REQUEST_CREATETABLE;
            std::size_t at = 1;
            // Each call consumes one item, so the order of the statements below is the order of
            // the request. The values are read into locals first: inside one argument list C++
            // would not fix the order of the calls, and the items could be swapped.
            auto next = [&]() -> const Bytes& { return Item(Items, at++); };
            cursor.SetTableName(Str(next()));
            // Only a create carries this item, which moves all later ones by one: the locale is
            // item 3 in a create and item 2 in an alter.
            if (create) cursor.SetTemporary(Flag(next()));
            const int32_t locale = I32(next());
            const uint16_t major = U16(next());
            const uint16_t minor = U16(next());
            const bool encrypted = Flag(next());
            const std::string password = Str(next());
            const std::string description = Str(next());
            const int32_t pageSize = I32(next());
            const int32_t blockSize = I32(next());
            const int32_t lastAutoInc = I32(next());
            // A negative count differs from 0. With -1 the loop reads no words and a null list is
            // passed on below; with 0 an empty list is passed.
            const int32_t wordCount = I32(next());
            platform::TStringList words;
            for (int32_t i = 0; i < wordCount; ++i) words.Add(Str(next()));
            const vorkellb::TVORKELCharSet space = vorkellb::TextToCharSet(Str(next()));
            const vorkellb::TVORKELCharSet include = vorkellb::TextToCharSet(Str(next()));
            const bool replaceOrSuppress = Flag(next());
            // The test of create comes first so that next() is not called for a create, which does
            // not carry these two flags. Calling it anyway would take the field count for a flag.
            const bool sendProgress = !create && Flag(next());
            const bool sendDataLost = !create && Flag(next());
            const uint16_t fieldCount = U16(next());
            // The first vector owns the definitions and the second holds the plain pointers the
            // engine call takes. Each definition is allocated on its own, so its address stays
            // valid while the vectors grow.
            std::vector<std::unique_ptr<TVORKELFieldDefinition>> fields;
            std::vector<pVORKELFieldDefinition> fieldPointers;
            for (uint16_t i = 0; i < fieldCount; ++i) {
                const Bytes& image = next();
                // ReadImage gets only a pointer and cannot tell how long the item is, so the
                // length has to be checked here.
                if (image.size() != FieldDefinitionSize) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
                fields.push_back(std::make_unique<TVORKELFieldDefinition>());
                fields.back()->ReadImage(image.data());
                fieldPointers.push_back(fields.back().get());
            }
            const uint8_t indexCount = next().at(0);
            // Positions 0 to 30 are filled by the loop below and 31 by the separate read, so 30 is
            // the highest count at which the two do not meet in the array of 32.
            if (indexCount > 30) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            std::array<TVORKELIndexDefinition, 32> indexes{};
            // Positions that are not read stay null, which is how a gap between the last index and
            // position 31 appears to the engine.
            std::array<pVORKELIndexDefinition, 32> indexPointers{};
            auto readIndex = [&](uint8_t Position) {
                const Bytes& image = next();
                if (image.size() != IndexDefinitionSize) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
                indexes[Position].ReadImage(image.data());
                indexPointers[Position] = &indexes[Position];
            };
            // The bound is inclusive, so position 0 is read even for a count of 0. A count of 2
            // takes images for positions 0, 1 and 2, and then the one for 31: four items in all.
            for (uint8_t position = 0; position <= indexCount; ++position) readIndex(position);
            readIndex(31);
            // Set only after the whole request has been read, so a malformed item list raises
            // without having changed this setting.
            cursor.SetExclusive(true);
            if (create) {
                cursor.CreateTable(locale, major, minor, encrypted, password, description, pageSize, blockSize,
                                   lastAutoInc, wordCount < 0 ? nullptr : &words, space, include, replaceOrSuppress,
                                   fieldCount, fieldPointers.data(), indexCount, indexPointers.data(), false);
            } else {
                cursor.AlterTable(locale, major, minor, encrypted, password, description, pageSize, blockSize,
                                  lastAutoInc, wordCount < 0 ? nullptr : &words, space, include, replaceOrSuppress,
                                  sendProgress, sendDataLost, fieldCount, fieldPointers.data(), indexCount,
                                  indexPointers.data());
            }
            return true;
        }
        case REQUEST_IMPORTTABLE:
        case REQUEST_EXPORTTABLE: {
            RealignAt(cursor, Items, 1);
            // Items 1 to 3 went to RealignAt, so the sequential reading starts behind them.
            std::size_t at = 4;
            auto next = [&]() -> const Bytes& { return Item(Items, at++); };
            const std::string file = Str(next());
            // Only the first byte counts as the delimiter. at() throws on an empty item, where
            // indexing would read outside it.
            const char delimiter = static_cast<char>(next().at(0));
            const uint16_t count = U16(next());
            std::vector<std::unique_ptr<TVORKELFieldDefinition>> fields;
            std::vector<pVORKELFieldDefinition> pointers;
            for (uint16_t i = 0; i < count; ++i) {
                const Bytes& image = next();
                if (image.size() != FieldDefinitionSize) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
                // An image of nothing but zero bytes marks a skipped position. It stays in the
                // list as a null pointer, so the others keep their places: three images with the
                // second all zero give a pointer, null and a pointer, and count remains 3.
                const bool skipped = std::all_of(image.begin(), image.end(), [](uint8_t B) { return B == 0; });
                fields.push_back(skipped ? nullptr : std::make_unique<TVORKELFieldDefinition>());
                if (!skipped) fields.back()->ReadImage(image.data());
                pointers.push_back(fields.back().get());
            }
            const std::string dateFormat = Str(next());
            const std::string timeFormat = Str(next());
            const char decimal = static_cast<char>(next().at(0));
            const bool headers = Flag(next());
            if (Code == REQUEST_IMPORTTABLE) {
                cursor.ImportTable(file, delimiter, count, pointers.data(), dateFormat, timeFormat, decimal, headers,
                                   false);
            } else {
                cursor.ExportTable(file, delimiter, count, pointers.data(), dateFormat, timeFormat, decimal, headers,
                                   false);
            }
            PackCursorInfo(Reply, cursor);
            return true;
        }
        // Like repair and upgrade this passes true to Closed and so makes the cursor exclusive,
        // which delete, rename and the header request do not.
        case REQUEST_OPTIMIZETABLE:
            Closed(cursor, Items, true).OptimizeTable(Str(Item(Items, 2)), Flag(Item(Items, 3)), Flag(Item(Items, 4)));
            return true;
        case REQUEST_COPYTABLE:
            // Item 5 is optional: a request that ends at item 4 is served as if the flag were
            // true.
            cursor.CopyTable(Str(Item(Items, 1)), Str(Item(Items, 2)), Flag(Item(Items, 3)), Flag(Item(Items, 4)),
                             Items.size() > 5 ? Flag(Items[5]) : true);
            PackCursorInfo(Reply, cursor);
            return true;
        case REQUEST_EMPTYTABLE:
            cursor.EmptyTable();
            PackCursorInfo(Reply, cursor);
            return true;
        case REQUEST_REPAIRTABLE: {
            // The outcome of the repair travels as a byte, so a false result is still a normal
            // reply.
            const bool sound = Closed(cursor, Items, true)
                                   .RepairTable(Flag(Item(Items, 2)), Flag(Item(Items, 3)), Flag(Item(Items, 4)),
                                                Flag(Item(Items, 5)), Flag(Item(Items, 6)), false);
            Reply.Value<uint8_t>(sound ? 1 : 0);
            return true;
        }
        case REQUEST_UPGRADETABLE:
            Closed(cursor, Items, true).UpgradeTable(Flag(Item(Items, 2)), Flag(Item(Items, 3)));
            return true;
        // The word count goes ahead of the words because the list has no end mark; the reader
        // needs it to know where the two character sets begin.
        case REQUEST_TEXTINDEXPARAMS: {
            const auto& words = cursor.GetTextStopWords();
            Reply.Value<int32_t>(words.Count());
            for (int i = 0; i < words.Count(); ++i) Reply.Text(words.Get(i));
            Reply.Text(vorkellb::CharSetToText(cursor.GetTextSpaceChars()));
            Reply.Text(vorkellb::CharSetToText(cursor.GetTextIncludeChars()));
            return true;
        }
        case REQUEST_LOADFROMSTREAM: {
            RealignAt(cursor, Items, 1);
            const Bytes& stream = Item(Items, 5);
            // The announced size has to match the bytes that arrived, so a stream that was cut
            // short is refused before the table is touched.
            if (I32(Item(Items, 4)) != static_cast<int32_t>(stream.size())) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            // From version 41700 on the request carries a mode in item 6 and an error flag in item
            // 8; item 7 is not read. For lower versions the mode is 0 and the flag false, and
            // neither item is asked for.
            const bool modern = Version >= 41700;
            const uint8_t mode = modern ? Item(Items, 6).at(0) : 0;
            const bool errors = modern && Flag(Item(Items, 8));
            cursor.LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), mode, false, errors);
            PackCursorInfo(Reply, cursor);
            return true;
        }
        case REQUEST_SAVETOSTREAM: {
            RealignAt(cursor, Items, 1);
            const uint8_t mode = Version >= 41700 ? Item(Items, 4).at(0) : 0;
            Bytes stream;
            int32_t size = 0;
            cursor.SaveToStream(stream, size, mode, false);
            Reply.Value<int32_t>(size);
            // The length sent is the size SaveToStream reported, not the vector's own, so the item
            // always agrees with the count in front of it.
            Reply.Item(stream.data(), static_cast<std::size_t>(size));
            PackCursorInfo(Reply, cursor);
            return true;
        }
        case REQUEST_ADDPRIMARYINDEX:
        case REQUEST_ADDSECONDARYINDEX: {
            RealignAt(cursor, Items, 1);
            const Bytes& image = Item(Items, 4);
            if (image.size() != 768) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            TVORKELIndexDefinition definition;
            definition.ReadImage(image.data());
            // Item 6 may be absent and then counts as false, whereas item 5 is required by both
            // calls below.
            const bool dataLost = Items.size() > 6 && Flag(Items[6]);
            if (Code == REQUEST_ADDPRIMARYINDEX) {
                cursor.AddPrimaryIndex(definition, false, Flag(Item(Items, 5)), dataLost);
            } else {
                cursor.AddSecondaryIndex(definition, false, Flag(Item(Items, 5)), dataLost);
            }
            PackCursorInfo(Reply, cursor);
            return true;
        }
        case REQUEST_DELETEINDEX:
            RealignAt(cursor, Items, 1);
            cursor.DeleteIndex(Str(Item(Items, 4)));
            PackCursorInfo(Reply, cursor);
            return true;
        case REQUEST_DELETEALLINDEXES:
            RealignAt(cursor, Items, 1);
            cursor.DeleteAllIndexes();
            PackCursorInfo(Reply, cursor);
            return true;
        default:
            return false;
    }
}


// ---- Filters --------------------------------------------------------------------------------------


bool TServer::AskFilter(int32_t CursorID, const uint8_t* Record, int32_t RecordSize, int32_t RecordNumber) {
    // Runs a full exchange with the client in the middle of another request: the record goes out
    // as a callback and the answer is read from the same connection before the engine continues.
    // CurrentFd must therefore be the connection of the request being served.
    TReply callback;
    callback.Value<uint16_t>(1);
    callback.Item(Record, static_cast<std::size_t>(RecordSize));
    callback.Value<int32_t>(RecordNumber);
    // Added at the end and only from version 44000 on, so the first three items have the same
    // places for all versions.
    if (Version >= 44000) callback.Value<int32_t>(CursorID);
    uint16_t code = 0;
    std::vector<Bytes> items;
    // The order of the tests matters: code and items mean something only after ReadRequest has
    // succeeded, and items[0] may be touched only once the list is known not to be empty. A failed
    // send or read, another request code or an empty answer all end in the same error, so no
    // verdict is ever assumed.
    if (!SendReply(CurrentFd, vorkelcn::VORKEL_REMOTECALLBACK, callback, false) ||
        !ReadRequest(CurrentFd, code, items, false) || code != vorkelcn::REQUEST_CALLBACKRESPONSE || items.empty() ||
        items[0].empty())
        GetEngineManager().RaiseError(vorkelcn::VORKEL_REMOTECALLBACKERR);
    return items[0][0] != 0;
}

// Serves the filter requests on the cursor named by item 0 and returns false for other codes. A
// filter is known to the client by the handle AddFilter gives out, which the drop, activate and
// deactivate requests send back.
bool TServer::HandleFilters(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply) {
    using namespace vorkelcn;
    TVORKELCursor& cursor = CursorOf(Item(Items, 0));
    // The numeric ID is kept beside the cursor because the callback filter has to name the cursor
    // to the client later on.
    const int32_t cursorID = I32(Item(Items, 0));
    // Servers before 4.11 read a zero byte before CalculateCosts.
    const std::size_t zero = Version < 41100 ? 1 : 0;
    switch (Code) {
        case REQUEST_ADDEXPRFILTER: {
            const Bytes& packed = Item(Items, 2);
            if (I32(Item(Items, 1)) != static_cast<int32_t>(packed.size())) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            vorkellb::TVORKELExprToken* tree = nullptr;
            // A result of 0 means that the bytes gave no tree. The token types are renumbered only
            // after this test, when there is a tree to work on.
            if (vorkellb::UnpackExpressionTree(packed.data(), static_cast<int32_t>(packed.size()), tree) == 0)
                GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            if (Version < 40600) vorkellb::DecodePackedTokenTypes(tree);
            int32_t handle = 0;
            // The extra byte of older versions sits at item 5 and pushes the last flag back: it is
            // item 5 for version 41100 and item 6 for 41000.
            cursor.AddFilter(nullptr, tree, true, {}, Flag(Item(Items, 4)), Flag(Item(Items, 5 + zero)), false, false,
                             handle);
            Reply.Value<int32_t>(handle);
            Reply.Value<uint8_t>(cursor.FindFilter(handle)->GetOptimizeLevel());
            return true;
        }
        case REQUEST_ADDCALLBACKFILTER: {
            TServer* server = this;
            // The engine calls this whenever it tests a record, possibly while a later request is
            // served, so it captures the ID by value and not a reference to a local. Note that the
            // engine passes the size before the record and AskFilter takes them the other way
            // round.
            TVORKELFilterEvent ask = [server, cursorID](TVORKELCursorServices*, int32_t RecordSize,
                                                        const uint8_t* Record, int32_t RecordNumber) {
                return server->AskFilter(cursorID, Record, RecordSize, RecordNumber);
            };
            int32_t handle = 0;
            // The same shift as for expression filters: the last flag is item 2, or item 3 when
            // the zero byte comes before it.
            cursor.AddFilter(nullptr, nullptr, false, ask, Flag(Item(Items, 1)), Flag(Item(Items, 2 + zero)), false,
                             false, handle);
            Reply.Value<int32_t>(handle);
            return true;
        }
        case REQUEST_DROPFILTER:
        case REQUEST_ACTIVATEFILTER:
        case REQUEST_DEACTIVATEFILTER: {
            // Aligned before the filter changes, so that the cursor information in the reply
            // starts from the client's position and not from where an earlier request left the
            // server's cursor.
            RealignAt(cursor, Items, 1);
            const int32_t handle = I32(Item(Items, 4));
            if (Code == REQUEST_DROPFILTER) cursor.DropFilter(handle, false);
            if (Code == REQUEST_ACTIVATEFILTER) cursor.ActivateFilter(handle);
            if (Code == REQUEST_DEACTIVATEFILTER) cursor.DeactivateFilter(handle);
            PackCursorInfo(Reply, cursor);
            // The time is appended after the cursor information, and only for an activation from
            // version 40600 on; the other two requests end with the cursor information.
            if (Code == REQUEST_ACTIVATEFILTER && Version >= 40600) Reply.Value<double>(cursor.GetFilterExecutionTime());
            return true;
        }
        default:
            return false;
    }
}

}  // namespace loopback
