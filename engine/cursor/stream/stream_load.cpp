// LoadFromStream: a table stream read into the cursor's open table, record
// by record straight from the caller's buffer (layout: table_stream.md).
// Mode 0 appends, mode 1 appends with the stream's record numbers, IDs and
// hashes, mode 2 applies a cache's changes, asking CacheError about each
// record that fails.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/cursor/stream/table_stream.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/numbers/cast.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

// These texts go out as the Detail of Fail and say which part of the stream was being read when it
// was refused. Those about a value or a null byte also come with the name of the field concerned.
constexpr const char* kInvalidSignature = "Invalid signature in stream data";
constexpr const char* kInvalidVersion = "Invalid engine version number in stream data";
constexpr const char* kInvalidFieldCount = "Invalid field count in stream data";
constexpr const char* kInvalidFieldDefinitions = "Invalid field definitions in stream data";
constexpr const char* kInvalidNullByte = "Invalid NULL byte in stream data";
constexpr const char* kInvalidDataValue = "Invalid data value in stream data";
constexpr const char* kInvalidBlobSize = "Invalid BLOB field size in stream data";
constexpr const char* kInvalidBlobData = "Invalid BLOB data value in stream data";

// Operation types of CacheError.
constexpr uint8_t kInsert = 0;
// Operation codes handed to CacheError by ApplyRecord. They are chosen from the record's number
// and status, not read from the stream.
constexpr uint8_t kUpdate = 1;
constexpr uint8_t kDelete = 2;

// SuppressRecordIDs for the length of a mode-1 load.
class TSuppressRecordIDs {
public:
    // The suppression lasts exactly as long as the object, so it also ends when a record throws in
    // the middle of the load.
    explicit TSuppressRecordIDs(TVORKELCursor& Cursor) : FCursor(Cursor) { FCursor.SetSuppressRecordIDs(true); }
    ~TSuppressRecordIDs() { FCursor.SetSuppressRecordIDs(false); }
    TSuppressRecordIDs(const TSuppressRecordIDs&) = delete;
    TSuppressRecordIDs& operator=(const TSuppressRecordIDs&) = delete;

private:
    TVORKELCursor& FCursor;
};

// The BLOB values a record buffer holds open, released when the record is
// done, however it ends.
class TRecordBlobs {
public:
    TRecordBlobs(TVORKELCursor& Cursor, uint8_t* RecordBuffer) : FCursor(Cursor), FRecordBuffer(RecordBuffer) {}
    // The destructor may run while a failed record's exception is unwinding. A second exception
    // leaving it would end the process, so a failed release is swallowed here.
    ~TRecordBlobs() {
        if (FCursor.GetBlobFieldCount() == 0) return;
        try {
            FCursor.ReleaseBlobHandles(FRecordBuffer, false);
        } catch (...) {
            // The record's own failure is the one to report.
        }
    }
    TRecordBlobs(const TRecordBlobs&) = delete;
    TRecordBlobs& operator=(const TRecordBlobs&) = delete;

private:
    TVORKELCursor& FCursor;
    uint8_t* FRecordBuffer;
};

}  // namespace

// Holds the state of one load. The header and field entries are read once, then LoadRecord repeats
// until the position reaches the end of the buffer. Each record is first parsed whole into
// FValues, which checks it against the bytes left, and only then written into FRecord and sent to
// the cursor. A truncated record therefore fails before the table is touched for it, though
// records loaded before it are not undone here.
class TVORKELCursor::TStreamLoader {
public:
    // The size must not be negative, since it becomes unsigned here. LoadFromStream turns away
    // sizes below 1 beforehand.
    TStreamLoader(TVORKELCursor& Cursor, const uint8_t* Source, int32_t Size, uint8_t Mode)
        : FCursor(Cursor), FSource(Source), FSize(static_cast<std::size_t>(Size)), FMode(Mode), FProgress(Cursor) {}

    void Run() {
        ReadHeader();
        ReadFieldEntries();
        // A stream that ends after its field entries is valid and loads no records.
        if (FPos < FSize) {
            std::optional<TPhysicalOrderScope> physical;
            std::optional<TSuppressRecordIDs> suppress;
            // Mode 2 finds its records by physical slot number (see MakeCurrent), so the cursor
            // stays in physical order for the whole loop.
            if (FMode == 2) physical.emplace(FCursor);
            if (FMode == 1) suppress.emplace(FCursor);
            // One buffer serves all the records. Each operation must fill it anew, by InitRecord,
            // by a copy of the stored record or by zeroing.
            FRecord.assign(FCursor.FRecordSize, 0);
            while (FPos < FSize) {
                LoadRecord();
                FProgress.Report(static_cast<int64_t>(FPos), static_cast<int64_t>(FSize));
            }
        }
        // Runs after the block above has closed, so the physical order scope has already ended
        // when the cursor refreshes.
        if (FMode == 0 || FMode == 2) FCursor.ForceRefresh();
        FProgress.Finish();
    }

private:
    // One column as the stream describes it, tied to the table's field of the same name. DataType,
    // DataSize and Decimals are the stream's and may differ from those in Field; StoreValues
    // converts between the two.
    struct TEntry {
        uint8_t DataType = 0;
        uint16_t DataSize = 0;
        uint8_t Decimals = 0;
        std::string Name;
        uint16_t FieldPos = 0;
        const TVORKELFieldDefinition* Field = nullptr;
    };
    // A value of the record being loaded. Bytes points into the caller's buffer and owns nothing,
    // so that buffer must outlive the load. Present stays false for NULL.
    struct TValue {
        bool Present = false;
        const uint8_t* Bytes = nullptr;
        std::size_t Count = 0;
    };
    // Filled in modes 1 and 2 only. ApplyRecord reads a Number of 0 as a record that the table
    // does not have yet.
    struct THeader {
        int32_t Number = 0;
        int32_t ID = 0;
        vorkellb::TMD5Digest Hash{};
        uint8_t Status = 0;
    };

    // Ends the load by raising the engine's load error. FieldName stays empty when the failure
    // belongs to no single field.
    [[noreturn]] void Fail(const char* Detail, const std::string& FieldName = {}) const {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_LOADSTREAMERROR,
                                      {.DatabaseName = FCursor.GetProperDatabaseName(),
                                       .TableName = FCursor.GetProperTableName(),
                                       .FieldName = FieldName,
                                       .Message = Detail});
    }
    // The subtraction is unsigned, so FPos must never pass FSize. That holds because the readers
    // compare a length with Left() before they move the position by it.
    std::size_t Left() const { return FSize - FPos; }
    template <typename T>
    T Take() {
        // No bounds check is made here. The caller must already have compared Left() with the size
        // of T.
        const T value = platform::ReadLE<T>(FSource, FPos);
        FPos += sizeof(T);
        return value;
    }

    // The order is fixed: signature, 8-byte version, 2-byte field count. The version has to be
    // known before the rest is read, as it decides the width of the entry sizes and whether
    // records carry a hash.
    void ReadHeader() {
        vorkellb::TMD5Digest signature{};
        if (Left() < tablestream::SignatureSize) Fail(kInvalidSignature);
        std::memcpy(signature.data(), FSource, signature.size());
        if (!GetEngineManager().AcceptsSignatureDigest(signature)) Fail(kInvalidSignature);
        FPos += signature.size();
        if (Left() < tablestream::VersionSize) Fail(kInvalidVersion);
        FVersion = Take<int64_t>();
        if (Left() < tablestream::FieldCountSize) Fail(kInvalidFieldCount);
        FFieldCount = Take<uint16_t>();
        // Checked before ReadFieldEntries reserves room for that many entries.
        if (FFieldCount > tablestream::MaxStreamFields) Fail(kInvalidFieldCount);
    }

    // Each entry is type, size, decimals, name length and name, with no terminator. The size takes
    // two bytes from WordSizeVersion on and one byte before it: an entry named "ID" takes
    // 1+1+1+1+2 = 6 bytes in the older form and 7 in the newer.
    void ReadFieldEntries() {
        const bool wordSizes = FVersion >= tablestream::WordSizeVersion;
        FEntries.reserve(FFieldCount);
        for (uint16_t index = 0; index < FFieldCount; ++index) {
            TEntry entry;
            if (Left() < 1) Fail(kInvalidFieldDefinitions);
            entry.DataType = Take<uint8_t>();
            if (Left() < (wordSizes ? 2u : 1u)) Fail(kInvalidFieldDefinitions);
            entry.DataSize = wordSizes ? Take<uint16_t>() : Take<uint8_t>();
            if (Left() < 1) Fail(kInvalidFieldDefinitions);
            entry.Decimals = Take<uint8_t>();
            if (Left() < 1) Fail(kInvalidFieldDefinitions);
            const uint8_t length = Take<uint8_t>();
            if (Left() < length) Fail(kInvalidFieldDefinitions);
            entry.Name.assign(reinterpret_cast<const char*>(FSource + FPos), length);
            FPos += length;
            // The limit is the table's own field count, not the loader's member of the same name.
            // Positions start at 1. Fields are matched by name without regard to case, so the
            // stream may list them in another order or leave some out.
            for (uint16_t position = 1; position <= FCursor.FFieldCount; ++position) {
                const TVORKELFieldDefinition* field = FCursor.GetFieldDefinition(position);
                if (vorkellb::CompareAnsiTextNoCase(field->FieldName, entry.Name) == 0) {
                    entry.FieldPos = position;
                    entry.Field = field;
                    break;
                }
            }
            // A column unknown to the table stops the load before any record is read.
            if (entry.Field == nullptr) FCursor.RaiseFieldNotFound(entry.Name);
            FEntries.push_back(std::move(entry));
            FProgress.Report(static_cast<int64_t>(FPos), static_cast<int64_t>(FSize));
        }
    }

    // The header and values of the next record, checked against the bytes
    // left; the position moves past them.
    void ParseRecord(THeader& Header) {
        // Mode 0 takes no record header, so its records start directly with the first null byte.
        // For modes 1 and 2 the header is number, ID, hash and status, or 4+4+1 = 9 bytes in a
        // stream too old to have hashes.
        if (FMode == 1 || FMode == 2) {
            const bool hashed = FVersion >= tablestream::HashVersion;
            if (Left() < (hashed ? tablestream::RecordHeaderSize : tablestream::RecordHeaderSizeWithoutHash)) {
                Fail(kInvalidDataValue);
            }
            Header.Number = Take<int32_t>();
            Header.ID = Take<int32_t>();
            Header.Hash = {};
            if (hashed) {
                std::memcpy(Header.Hash.data(), FSource + FPos, Header.Hash.size());
                FPos += Header.Hash.size();
            }
            Header.Status = Take<uint8_t>();
        }
        // Resets the values of the previous record, so a NULL field cannot keep an earlier
        // record's pointer.
        FValues.assign(FEntries.size(), {});
        for (std::size_t index = 0; index < FEntries.size(); ++index) {
            const TEntry& entry = FEntries[index];
            TValue& value = FValues[index];
            if (Left() < 1) Fail(kInvalidNullByte, entry.Field->FieldName);
            // 0 means NULL, with no bytes following; 1 means a value follows. Any other byte
            // suggests that the position is out of step with the data, so the load stops.
            const uint8_t presence = Take<uint8_t>();
            if (presence == 0) continue;
            if (presence != 1) Fail(kInvalidNullByte, entry.Field->FieldName);
            value.Present = true;
            const bool blobEntry = entry.DataType == vorkelcn::dtBlob;
            if (entry.Field->DataType == vorkelcn::dtBlob || blobEntry) {
                // BLOBs are not converted to or from other types. If either side is a BLOB, the
                // other must be one too.
                if (entry.Field->DataType != entry.DataType) Fail(kInvalidDataValue, entry.Field->FieldName);
                if (Left() < 4) Fail(kInvalidBlobSize, entry.Field->FieldName);
                // A BLOB carries its own length, unlike other values, whose length is the entry's
                // DataSize. A count of 10 with 6 bytes left fails here, before the pointer is
                // stored.
                const int32_t count = Take<int32_t>();
                if (count < 0 || static_cast<std::size_t>(count) > Left()) {
                    Fail(kInvalidBlobData, entry.Field->FieldName);
                }
                value.Bytes = FSource + FPos;
                value.Count = static_cast<std::size_t>(count);
            } else {
                if (Left() < entry.DataSize) Fail(kInvalidDataValue, entry.Field->FieldName);
                value.Bytes = FSource + FPos;
                value.Count = entry.DataSize;
            }
            FPos += value.Count;
        }
    }

    // Lays the parsed values over the record buffer.
    void StoreValues(uint8_t* Buffer) {
        for (std::size_t index = 0; index < FEntries.size(); ++index) {
            const TEntry& entry = FEntries[index];
            const TValue& value = FValues[index];
            const TVORKELFieldDefinition& field = *entry.Field;
            if (!value.Present) {
                // NULL is written explicitly. In an update the buffer starts as a copy of the
                // stored record, so skipping the field would leave its old value standing.
                FCursor.PutField(entry.FieldPos, Buffer, nullptr, true, false);
                continue;
            }
            if (field.DataType == vorkelcn::dtBlob) {
                int32_t size = 0;
                FCursor.OpenBlob(entry.FieldPos, Buffer, 2, false, false, size);
                // Emptying the BLOB first keeps the tail of a longer old value from surviving a
                // shorter new one. A present value of length 0 stops here, as an empty BLOB and
                // not as NULL.
                FCursor.TruncateBlob(entry.FieldPos, Buffer, 0, false);
                if (value.Count > 0) {
                    FCursor.PutBlob(entry.FieldPos, Buffer, 0, value.Bytes, static_cast<int64_t>(value.Count), false);
                }
                continue;
            }
            // Room for either form, a text's terminator and a whole decimal:
            // a decimal is read at its full size, whatever size a damaged
            // stream gives its entry.
            const std::size_t text = field.DataType == vorkelcn::dtString ? 513 : 0;
            const bool decimal = entry.DataType == vorkelcn::dtBcd || field.DataType == vorkelcn::dtBcd;
            // The value is cast in place, so the buffer must hold the larger of both forms. For a
            // 2-byte entry going into a 4-byte field, neither text nor decimal, room is 4 and 12
            // zeroed bytes are assigned.
            const std::size_t room =
                std::max<std::size_t>({entry.DataSize, field.DataSize, text, decimal ? vorkellb::BcdSize : 0});
            FConversion.assign(room + 8, 0);
            std::memcpy(FConversion.data(), value.Bytes, value.Count);
            // The cast is skipped when type and size agree. Otherwise the value is first tested to
            // fit the field's type, and failing either step ends the load with the field's name.
            if (entry.DataType != field.DataType || entry.DataSize != field.DataSize) {
                if (!vorkellb::NativeValueFits(entry.DataType, entry.DataSize, FConversion.data(), field.DataType) ||
                    !vorkellb::CastNativeValue(entry.DataType, entry.DataSize, entry.Decimals, FConversion.data(),
                                               field.Decimals, field.DataSize, field.DataType)) {
                    Fail(kInvalidDataValue, field.FieldName);
                }
            }
            FCursor.PutField(entry.FieldPos, Buffer, FConversion.data(), true, false);
        }
    }

    // The buffer gets its BLOB guard only after parsing succeeded, and the guard releases the
    // handles once the record has been posted or has failed.
    void LoadRecord() {
        THeader header;
        ParseRecord(header);
        uint8_t* buffer = FRecord.data();
        TRecordBlobs blobs(FCursor, buffer);
        switch (FMode) {
            case 0:
                FCursor.InitRecord(buffer);
                StoreValues(buffer);
                FCursor.AppendRecord(buffer, false, true, false, false, false);
                return;
            case 1:
                FCursor.InitRecord(buffer);
                // Before the values: BLOB values belong to the record whose
                // number the buffer holds when they are opened.
                PutRecordNo(header.Number, buffer);
                PutRecordID(header.ID, buffer);
                StoreValues(buffer);
                // A stream without hashes gets one calculated from the buffer, which is why this
                // step follows StoreValues.
                PutRecordHash(FVersion >= tablestream::HashVersion ? header.Hash : FCursor.CalcRecordHash(buffer),
                              buffer);
                FCursor.AppendRecord(buffer, false, false, false, false, true);
                return;
            default:
                ApplyRecord(header, buffer);
                return;
        }
    }

    // Makes the destination's record Number current; 8708 when the table has
    // no such slot (the record is gone).
    void MakeCurrent(int32_t Number) {
        // With 10 slots used, numbers 1 to 10 pass, while 0 and 11 raise the error.
        if (Number < 1 || Number > FCursor.GetPhysicalRecordsUsed()) {
            FCursor.RaiseCursorError(vorkelcn::VORKEL_KEYORRECDELETED);
        }
        FCursor.SetCurrentRecord(Number);
    }

    // Applies one cached change and repeats it for as long as CacheError asks for a retry.
    // Failures while the buffer is still being built are not offered to CacheError and end the
    // load.
    void ApplyRecord(const THeader& Header, uint8_t* Buffer) {
        const bool deleted = Header.Status == vorkelcn::rsFree;
        // Inserted and deleted again in the cache: nothing to write.
        if (Header.Number == 0 && deleted) return;
        // Number 0 is an insert. Number 7 is a delete when its status is rsFree, otherwise an
        // update of slot 7.
        const uint8_t operation = Header.Number == 0 ? kInsert : (deleted ? kDelete : kUpdate);
        const std::size_t size = FCursor.FRecordSize;
        // Once set, the buffer is not built again, so a retry posts it as CacheError left it,
        // including any change made there.
        bool prepared = false;
        bool editTested = false;
        bool retrying = false;
        for (;;) {
            try {
                if (operation == kDelete) {
                    if (!prepared) {
                        // A delete needs none of the stream's field values: apart from the ID and
                        // hash, the buffer handed to DeleteRecord is zero.
                        std::memset(Buffer, 0, size);
                        PutRecordID(Header.ID, Buffer);
                        PutRecordHash(Header.Hash, Buffer);
                        prepared = true;
                    }
                    MakeCurrent(Header.Number);
                    FCursor.DeleteRecord(Buffer, false);
                } else if (operation == kUpdate) {
                    if (!prepared) {
                        // The stored record is the base: fields the stream
                        // does not carry keep their values.
                        if (Header.Number <= FCursor.GetPhysicalRecordsUsed()) {
                            FCursor.SetCurrentRecord(Header.Number);
                            std::memcpy(Buffer, FCursor.GetCurrentRecordBuffer(), size);
                        } else {
                            FCursor.InitRecord(Buffer);
                        }
                        StoreValues(Buffer);
                        // The ID and hash must follow the copy above, which would otherwise leave
                        // the stored record's own in their place. They are the stream's, not
                        // recalculated from the new values.
                        PutRecordID(Header.ID, Buffer);
                        PutRecordHash(Header.Hash, Buffer);
                        prepared = true;
                    }
                    MakeCurrent(Header.Number);
                    if (!editTested) {
                        // Once per record: a retry goes straight to the post.
                        editTested = true;
                        // The test works on a copy, so whatever it puts into its buffer cannot
                        // replace the values prepared for the post.
                        FEditCopy.assign(Buffer, Buffer + size);
                        FCursor.CheckError(FCursor.GetCurrentRecord(FEditCopy.data(), true));
                    } else if (GetRecordStatus(FCursor.GetCurrentRecordBuffer()) == vorkelcn::rsFree) {
                        // Without the test a deleted slot would be written.
                        FCursor.RaiseCursorError(vorkelcn::VORKEL_KEYORRECDELETED);
                    }
                    FCursor.ModifyRecord(Buffer, true, false, false);
                } else {
                    if (!prepared) {
                        FCursor.InitRecord(Buffer);
                        StoreValues(Buffer);
                        PutRecordID(Header.ID, Buffer);
                        PutRecordHash(Header.Hash, Buffer);
                        prepared = true;
                    }
                    FCursor.AppendRecord(Buffer, false, false, false, false, false);
                }
                return;
            } catch (const platform::EAbort&) {
                // An abort leaves at once without CacheError being asked; only the edit lock is
                // given up first.
                ReleaseEditLock();
                throw;
            } catch (const std::exception& E) {
                // No edit test can have run before the buffer is prepared, so there is no lock to
                // release on this path.
                if (!prepared) throw;
                const auto* engineError = dynamic_cast<const EVORKELEngineError*>(&E);
                if (engineError != nullptr && engineError->ErrorCode == vorkelcn::VORKEL_KEYORRECDELETED) {
                    FCursor.ForceRefresh();
                }
                // Fetched after the possible refresh, not before it. When there is no current
                // record, CacheError gets an old record of zeros.
                const uint8_t* current = FCursor.GetCurrentRecordBuffer();
                FOldRecord.assign(size, 0);
                if (current != nullptr) std::memcpy(FOldRecord.data(), current, size);
                // Starts at 0, so a handler that leaves the response alone lets the original
                // failure go on to the caller. 1 aborts the load, 2 retries, and any other value
                // skips this record and goes on with the next.
                uint8_t response = 0;
                FCursor.CacheError(Header.Number, Buffer, FOldRecord.data(), E, operation, retrying, response);
                if (response == 2) {
                    // Tells the next CacheError call for this record that an earlier attempt has
                    // already failed.
                    retrying = true;
                    continue;
                }
                // The edit lock of a passed test is not left behind.
                ReleaseEditLock();
                if (response == 0) throw;
                if (response == 1) throw platform::EAbort("Operation aborted");
                return;
            }
        }
    }

    // Cancels the record only under the pessimistic protocol, and only if the cursor is not exempt
    // from locks and the record is in fact locked. It is called while another exception is being
    // handled, so its own failure must not replace that one.
    void ReleaseEditLock() {
        try {
            if (FCursor.GetSessionManager()->LockProtocol() == lpPessimistic && !FCursor.IsLockExempt() &&
                FCursor.RecordIsLocked()) {
                FCursor.CancelRecord();
            }
        } catch (...) {
            // The record's own failure is the one to report.
        }
    }

    TVORKELCursor& FCursor;
    const uint8_t* FSource;
    std::size_t FSize;
    uint8_t FMode;
    tablestream::TProgress FProgress;
    std::size_t FPos = 0;
    // Compared with WordSizeVersion and HashVersion to decide the layout of entries and record
    // headers.
    int64_t FVersion = 0;
    uint16_t FFieldCount = 0;
    std::vector<TEntry> FEntries;
    std::vector<TValue> FValues;
    std::vector<uint8_t> FRecord;
    // Scratch space of StoreValues, zeroed again for each non-BLOB value so that nothing of the
    // previous one remains behind a shorter one.
    std::vector<uint8_t> FConversion;
    std::vector<uint8_t> FEditCopy;
    std::vector<uint8_t> FOldRecord;
};

// A remote cursor passes the whole stream on and parses nothing here. Locally the loader lives
// only for this call, so its pointers into SourceBuffer do not outlast it.
void TVORKELCursor::LoadFromStream(const uint8_t* SourceBuffer, int32_t SourceBufferSize, uint8_t Mode,
                                   bool SendProgress, bool SendErrors) {
    CheckNotReset();
    // Both flags only travel to a database server.
    if (GetIsRemote()) return RemoteLoadFromStream(SourceBuffer, SourceBufferSize, Mode, SendProgress, SendErrors);
    Table();
    // An empty source counts as a finished load: progress goes to 100 and no signature error is
    // raised, although there is no header.
    if (SourceBufferSize < 1 || SourceBuffer == nullptr) {
        if (OnProgress) OnProgress(100);
        return;
    }
    TStreamLoader(*this, SourceBuffer, SourceBufferSize, Mode).Run();
}

}  // namespace vorkelen
