// TVORKELBlobStream: the stream through which BLOB, memo and graphic fields
// read and write the value of one BLOB field of an engine dataset's current
// record buffer (the buffer active when the stream is made). It works on
// the cursor's BLOB handles: the field in the record buffer refers either
// to the stored block chain or to an open BLOB value of the cursor.
//
// A read stream, or the first write stream of an edit, opens a handle; a
// write stream leaves its handle open in the record buffer (the field is
// then marked modified) until the record is posted or cancelled, so that a
// later stream in the same edit reuses it and sees the data written so far.
// Write streams need a writable field and, on a table or query, the edit,
// insert or set-key state; on the one-record dataset of engine events a
// write stream outside those states silently reads only. bmWrite empties
// the value at once.
//
// Positions may be set beyond the end or below 0; at a negative position
// nothing is read, written or truncated. A stream without a record buffer
// to work on is unopened and does nothing. Destroying a stream that changed
// the value raises the dataset's field-change event once; an exception of
// that event goes to the dataset's exception handler, never out of the
// destructor.
#pragma once

#include <cstdint>

#include "platform/db/fields/field.h"
#include "platform/db/values/stream.h"

namespace vorkeltb {

class TVORKELBaseDataSet;

class TVORKELBlobStream : public platform::TStream {
public:
    TVORKELBlobStream(platform::TField* Field, platform::TBlobStreamMode Mode);
    ~TVORKELBlobStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;
    // Cuts the value at the position.
    void Truncate();

    bool Opened() const { return FOpened; }
    bool Modified() const { return FModified; }

private:
    uint16_t FieldNum() const { return static_cast<uint16_t>(FFieldNo); }

    platform::TField* FField = nullptr;
    TVORKELBaseDataSet* FDataSet = nullptr;
    uint8_t* FBuffer = nullptr;
    int32_t FFieldNo = 0;
    // The field was marked modified but its buffer held no open value, so
    // this stream opened one (and closes it again).
    bool FNeedHandle = false;
    bool FOpened = false;
    bool FModified = false;
    // Field numbers are physical ones (records of engine events).
    bool FPhysicalFields = false;
    int64_t FPosition = 0;
};

}  // namespace vorkeltb
