// TStream and its memory and file streams.
//
// A stream reads and writes bytes at a position. Read and Write return the
// number of bytes moved; ReadBuffer and WriteBuffer raise EStreamError when
// fewer move. Seek takes an origin (0 from the start, 1 from the position,
// 2 from the end) and returns the new position. A stream belongs to one
// owner and is not locked.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/text.h"

namespace platform {

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// How a BLOB field's stream opens the value.
enum TBlobStreamMode { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t NewSize) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
    int64_t Size() { return GetSize(); }

    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
    // Copies Count bytes from Source at its position (0: the whole source
    // from its start); returns the bytes copied.
    int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A growable block of memory.
class TMemoryStream : public TStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t NewSize) override;
    void Clear();

    const uint8_t* Memory() const { return FData.data(); }
    const std::vector<uint8_t>& Data() const { return FData; }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

enum TFileStreamMode { fmOpenRead, fmOpenWrite, fmOpenReadWrite, fmCreate };

// A file opened by path (UTF-8); raises EStreamError when it cannot open.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& FileName, TFileStreamMode Mode);
    ~TFileStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;

private:
    int FHandle = -1;
};

}  // namespace platform
