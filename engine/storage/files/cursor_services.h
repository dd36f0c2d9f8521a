// TVORKELCursorServices: what the storage layer and the expression language
// ask of the cursor that drives them. The cursor (a higher layer) implements
// it; the block cache, the table files, the database manager and the
// evaluator hold a pointer to it and never own it. Tests use a small double.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/manager/hooks/engine_events.h"

namespace vorkelen {

class TVORKELCursorServices {
public:
    virtual ~TVORKELCursorServices() = default;

    // Compares two keys of the cursor's current index over Length bytes: -1, 0 or 1.
    virtual int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, uint16_t Length) = 0;

    // Writes one log line through the cursor's OnLog event when one is assigned.
    void DoLog(const std::string& Message) {
        if (OnLog) OnLog(Message);
    }

    // The smaller of the BLOB file's read-ahead count and the cursor's own limit.
    virtual int32_t GetBlobReadAheadCount(int32_t BufferCount) = 0;
    // The number of records to read ahead in the direction (1 forward, else backward).
    virtual int32_t GetDataReadAheadCount(int32_t BufferCount, int32_t Direction) = 0;

    virtual int32_t GetLastAutoIncID() = 0;
    virtual int32_t GetRecordCount() = 0;

    // Reads a length-prefixed block from the cursor's copy of the last remote reply.
    virtual int32_t LocalUnpack(std::vector<uint8_t>& Destination) = 0;

    // Read-locks the table and reports whether another process changed it since
    // this process last looked (its cached blocks are then dropped). False for
    // exclusive or read-only cursors, which never look.
    virtual bool ReadLockTableCheckChanges() = 0;

    // Closes the cursor and frees its parts; a reset cursor is not opened
    // again, and a second Reset does nothing.
    virtual void Reset() = 0;

    virtual void SetFilterEventHandlers(const TVORKELFilterEvent& FilterHandler) = 0;

    // Full-text search of a field's text: every search word occurs / the total occurrences.
    virtual bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                            int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                            int32_t ValueWordBufferSize) = 0;
    virtual int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                               int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                               int32_t ValueWordBufferSize) = 0;

    TVORKELSteppedProgressEvent OnSteppedProgress;
    TVORKELLogEvent OnLog;
    TVORKELProgressEvent OnProgress;
    TVORKELDataLostEvent OnDataLost;

    int32_t RemoteID = 0;
    std::string FTableName;
};

}  // namespace vorkelen
