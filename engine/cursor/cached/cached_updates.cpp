// Cached updates: a private copy of the cursor's table in an in-memory
// database of a private session, filled through a mode-1 table stream, whose
// changed records (marked by the cache cursor's CachedUpdates) go back to
// the real table through a mode-2 stream.
#include <algorithm>
#include <array>
#include <exception>
#include <unordered_map>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

using vorkelcn::pVORKELFieldDefinition;
using vorkelcn::pVORKELIndexDefinition;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

namespace {

// The key fields of an index in the cache's field numbers; false when the
// index names a field the cache does not have. Pseudo-fields stay.
bool MapKeyFields(TVORKELIndexDefinition& Index, const std::unordered_map<int32_t, int32_t>& FieldMap,
                  bool DropMissing) {
    // Fields are compacted in place; kept never runs ahead of key, so no unread entry is
    // overwritten. With key fields 4, 2, 7 and a map of 4 to 3 and 7 to 5, dropping the missing 2
    // leaves 3, 5, 0 and a count of 2.
    uint8_t kept = 0;
    for (uint8_t key = 0; key < Index.KeyFieldCount; ++key) {
        const int16_t field = Index.KeyFields[key];
        int16_t mapped = field;
        if (field > 0) {
            const auto found = FieldMap.find(field);
            if (found == FieldMap.end()) {
                // On this return the entries before the missing field are already renumbered, so
                // the caller must discard the definition.
                if (!DropMissing) return false;
                continue;
            }
            mapped = static_cast<int16_t>(found->second);
        }
        // The descending flag moves together with its field, or a dropped field would shift the
        // directions of those after it.
        Index.KeyDescendingFields[kept] = Index.KeyDescendingFields[key];
        Index.KeyFields[kept++] = mapped;
    }
    for (uint8_t key = kept; key < Index.KeyFieldCount; ++key) {
        Index.KeyFields[key] = 0;
        Index.KeyDescendingFields[key] = false;
    }
    Index.KeyFieldCount = kept;
    return true;
}

}  // namespace

// Creates the cache cursor on the first call, but refills it on every call, so changes still
// waiting in the cache are gone afterwards. The cursor returned stays owned here.
TVORKELCursor* TVORKELCursor::GetCachedUpdatesCursor() {
    CheckNotReset();
    if (GetIsRemote()) GetSessionManager()->RaiseRemoteUnavailable();
    // Called only for its check: it raises when this cursor holds no table manager, before any
    // cache part is made.
    Table();
    if (FCacheCursor == nullptr) CreateCachedUpdatesCursor();
    TVORKELCursor& cache = *FCacheCursor;
    if (GetIsPhysicalNavigation()) {
        cache.SetIndexPos(PhysicalOrder);
    } else {
        // An index the cache left out (it names a hidden field) falls back
        // to the primary index.
        bool found = false;
        // The index is looked up by name because positions can differ: a secondary index left out
        // of the cache moves the later ones down by one. The count excludes the primary index,
        // hence the inclusive bound.
        const uint8_t count = cache.GetIndexCount();
        for (uint8_t position = 0; position <= count && !found; ++position) {
            const TVORKELIndexDefinition* definition = cache.GetIndexDefinition(position);
            found = definition != nullptr && vorkellb::CompareAnsiTextNoCase(definition->IndexName, FIndexName) == 0;
        }
        if (found) {
            cache.SetIndexName(FIndexName);
        } else {
            cache.SetIndexPos(PrimaryIndexPosition);
        }
    }
    PopulateCachedUpdates();
    return FCacheCursor;
}

// Builds the private session, its in-memory database and the cache table in that order. A failure
// at any step frees whatever exists already, so the next call starts from nothing.
void TVORKELCursor::CreateCachedUpdatesCursor() {
    try {
        if (FCacheSessionManager == nullptr) GetEngineManager().StartSession(FCacheSessionManager);
        if (FCacheDatabaseManager == nullptr) {
            FCacheDatabaseManager = FCacheSessionManager->OpenDatabase("Memory", "Temp", false, false, false);
        }
        FCacheCursor = new TVORKELCursor(FCacheDatabaseManager, false);
        TVORKELCursor& cache = *FCacheCursor;
        TVORKELTableManager& table = Table();

        // The fields that are not hidden, numbered anew.
        std::vector<TVORKELFieldDefinition> fields;
        std::unordered_map<int32_t, int32_t> fieldMap;
        const uint16_t physicalCount = table.GetFieldCount();
        for (uint16_t position = 1; position <= physicalCount && fields.size() < MaxCursorFields; ++position) {
            const TVORKELFieldDefinition& source = *table.GetFieldDefinitionByPos(position);
            if (source.Hidden) continue;
            TVORKELFieldDefinition field;
            // The definition is copied through its stored image. The temporary array lives until
            // the end of the full expression, so the pointer stays valid while the image is read.
            field.ReadStoredImage([&] {
                std::array<uint8_t, vorkelcn::FieldDefinitionSize> image{};
                source.WriteStoredImage(image.data());
                return image;
            }().data());
            // Numbers run without gaps: with physical field 2 hidden, fields 1 and 3 become 1 and
            // 2, and the map sends 3 to 2 for the key fields below.
            field.FieldNum = static_cast<uint16_t>(fields.size() + 1);
            fieldMap[source.FieldNum] = field.FieldNum;
            fields.push_back(std::move(field));
        }

        // The indexes whose key fields the cache has, from position 0 on;
        // the full-text index always.
        std::vector<TVORKELIndexDefinition> indexes;
        const uint8_t indexCount = table.GetIndexCount();
        for (uint8_t position = 0; position <= indexCount; ++position) {
            const TVORKELIndexDefinition* source = table.GetIndexDefinition(position);
            if (source == nullptr) continue;
            TVORKELIndexDefinition index = *source;
            if (MapKeyFields(index, fieldMap, false)) indexes.push_back(std::move(index));
        }
        // Declared outside the condition because CreateTable receives its address further down.
        TVORKELIndexDefinition text;
        if (const TVORKELIndexDefinition* source = table.GetIndexDefinition(TextIndexPosition)) {
            text = *source;
            // The result can be ignored: when missing fields are dropped the mapping always
            // succeeds, even if no key field remains.
            MapKeyFields(text, fieldMap, true);
        }

        // Addresses are taken only now that both vectors are complete; a later push_back could
        // move the elements and leave these pointers dangling.
        std::vector<pVORKELFieldDefinition> fieldPointers;
        for (auto& field : fields) fieldPointers.push_back(&field);
        std::array<pVORKELIndexDefinition, 32> indexPointers{};
        for (std::size_t position = 0; position < indexes.size() && position < TextIndexPosition; ++position) {
            indexPointers[position] = &indexes[position];
        }
        indexPointers[TextIndexPosition] = table.GetIndexDefinition(TextIndexPosition) != nullptr ? &text : nullptr;
        // The primary index is not counted: 4 indexes give 3, and more than 31 still give 30. The
        // empty case is tested first because size() - 1 would wrap around.
        const auto secondaryCount =
            static_cast<uint8_t>(indexes.empty() ? 0 : std::min<std::size_t>(indexes.size() - 1, 30));

        // The name can be set only while the cursor is closed, so this and the flags below come
        // before CreateTable, which leaves the cursor open.
        cache.SetTableName(FCacheDatabaseManager->GetTempTableName());
        // Errors raised on the cache name the real table instead of the temporary one.
        cache.SetErrorTableName(FTableName);
        cache.SetCachedUpdates(true);
        cache.SetTemporary(true);
        cache.SetExclusive(true);
        cache.SetSuppressTriggers(true);
        platform::TStringList& stopWords = GetTextStopWords();
        cache.CreateTable(GetLocaleID(), GetUserMajorVersion(), GetUserMinorVersion(), false, {}, GetDescription(),
                          GetIndexPageSize(), GetBlobBlockSize(), GetLastAutoIncID(), &stopWords, GetTextSpaceChars(),
                          GetTextIncludeChars(), true, static_cast<uint16_t>(fieldPointers.size()),
                          fieldPointers.data(), secondaryCount, indexPointers.data(), true);
        // A result set that reads a source table has its own logical fields; the cache is given
        // the same ones.
        if (FResultSet && FSourceTable) {
            std::vector<pVORKELFieldDefinition> logical;
            for (auto& field : FFieldDefinitions) logical.push_back(field.get());
            cache.SetFieldMapping(FFieldCount, logical.data());
        }
    } catch (...) {
        try {
            FreeCachedUpdatesCursor();
        } catch (...) {
            // The creation's failure is the one to report.
        }
        throw;
    }
}

void TVORKELCursor::PopulateCachedUpdates() {
    if (FCacheCursor == nullptr) return;
    TVORKELCursor& cache = *FCacheCursor;
    // Loaded records carry no change marks.
    cache.SetCachedUpdates(false);
    // Declared before the fill so that marking is switched on again on every exit. The refresh may
    // not throw out of the destructor, which would end the program.
    struct TMarkAgain {
        TVORKELCursor& Cache;
        ~TMarkAgain() {
            Cache.SetCachedUpdates(true);
            try {
                Cache.ForceRefresh();
            } catch (...) {
                // The fill's own failure is the one to report.
            }
        }
    } markAgain{cache};
    std::vector<uint8_t> stream;
    int32_t size = 0;
    // Only the fields the cache has.
    SaveStreamFields(stream, size, 1, true);
    // The stream is complete by now, so a failed save leaves the cache's old records in place.
    cache.EmptyCacheTable();
    // From the empty table on, each slot a change touches is marked: the
    // apply reads those alone.
    cache.Table().StartSlotMarks();
    cache.LoadFromStream(stream.data(), size, 1, false, false);
    cache.SetLastAutoIncID(GetLastAutoIncID());
}

void TVORKELCursor::EmptyCacheTable() {
    // The full-text parameters survive the emptying.
    GetTextIndexParams();
    Table().EmptyTable();
    // The cursor's copy of the parameters, read before the emptying, is flagged so that it is
    // written back.
    FTextParamsDirty = true;
    RefreshRangeAndFilters();
    SetToBegin();
}

// Does nothing on a cursor that is not marking cached updates. Otherwise its changed records are
// saved as a mode-2 stream and loaded into DestCursor, whose progress handler is put back even
// when the load throws.
void TVORKELCursor::ApplyCachedUpdatesToCursor(TVORKELCursor& DestCursor, bool SendErrors) {
    if (!FCachedUpdates) return;
    std::vector<uint8_t> stream;
    int32_t size = 0;
    SaveToStream(stream, size, 2, false);
    // The apply reports no progress of its own.
    struct TProgressAside {
        TVORKELCursor& Cursor;
        TVORKELProgressEvent Saved;
        ~TProgressAside() { Cursor.OnProgress = std::move(Saved); }
    } aside{DestCursor, std::move(DestCursor.OnProgress)};
    // A moved-from handler is not certain to be empty, so it is cleared explicitly.
    DestCursor.OnProgress = nullptr;
    DestCursor.LoadFromStream(stream.data(), size, 2, false, SendErrors);
}

// Asks the handler what to do with a failed record; without a handler Response stays 0 and the
// error is raised. BLOB values opened on the old record are released on every exit, also when the
// handler throws.
void TVORKELCursor::CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                               const std::exception& E, uint8_t OperationType, bool Retrying, uint8_t& Response) {
    Response = 0;
    struct TReleaseOld {
        TVORKELCursor& Cursor;
        uint8_t* Buffer;
        ~TReleaseOld() {
            // The open test comes before the BLOB field count, which can be asked of an open
            // cursor only.
            if (Buffer == nullptr || !Cursor.GetIsOpen() || Cursor.GetBlobFieldCount() == 0) return;
            try {
                Cursor.ReleaseBlobHandles(Buffer, false);
            } catch (...) {
                // The record's failure is the one to report.
            }
        }
    } releaseOld{*this, OldRecordBuffer};
    if (OnCacheError) {
        OnCacheError(RecordNumber, FRecordSize, RecordBuffer, OldRecordBuffer, E, OperationType, Retrying, Response);
    }
}

// Frees the cursor, then its database, then the session, as each depends on the next. Every step
// runs even when an earlier one failed, and the first failure is raised at the end. Parts that are
// null are skipped, so a second call does nothing.
void TVORKELCursor::FreeCachedUpdatesCursor() {
    std::exception_ptr failure;
    if (FCacheCursor != nullptr) {
        TVORKELCursor* cursor = FCacheCursor;
        // Cleared before the close, so that no failure leaves a pointer to a cursor already
        // deleted.
        FCacheCursor = nullptr;
        try {
            cursor->CloseCursor(true);
        } catch (...) {
            failure = std::current_exception();
        }
        // Must precede the closing of the database: the destructor takes the cursor off the
        // database manager's list, and a manager freed first would free the cursor itself.
        delete cursor;
    }
    if (FCacheDatabaseManager != nullptr) {
        TVORKELDatabaseManager* database = FCacheDatabaseManager;
        FCacheDatabaseManager = nullptr;
        try {
            if (FCacheSessionManager != nullptr) FCacheSessionManager->CloseDatabase(database, false);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (FCacheSessionManager != nullptr) {
        TVORKELSessionManager* session = FCacheSessionManager;
        FCacheSessionManager = nullptr;
        try {
            GetEngineManager().CloseSession(session);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vorkelen
