/*
 * Implements the shared stream operations on top of virtual Read, Write and Seek, and two streams
 * that supply them, one over a byte vector and one over a POSIX file descriptor. Read and Write
 * report a short transfer through their count; ReadBuffer and WriteBuffer turn it into an
 * exception, and CopyFrom relies on them to stop a copy that falls short.
 */
#include "platform/db/values/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace platform {

// Measures by seeking to the end and then back, so the position is the same afterwards;
// TFileStream uses this version.
int64_t TStream::GetSize() {
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) {
        throw EStreamError(Utf16ToUtf8(DbMessage(TDbMessage::StreamReadError)));
    }
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) {
        throw EStreamError(Utf16ToUtf8(DbMessage(TDbMessage::StreamWriteError)));
    }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    // A caller whose computed length happens to be 0 gets the whole source copied, not nothing.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    std::vector<uint8_t> buffer(65536);
    int64_t left = Count;
    while (left > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FPosition >= GetSize()) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, GetSize() - FPosition));
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    // Seek may have left the position past the end, and resize then fills the gap with zeros.
    // Writing 3 bytes at position 10 of a 4-byte stream gives 13 bytes, with bytes 4 to 9 zero.
    if (FPosition + Count > GetSize()) FData.resize(static_cast<std::size_t>(FPosition + Count));
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
    FPosition += Count;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
        case soBeginning: FPosition = Offset; break;
        case soCurrent: FPosition += Offset; break;
        case soEnd: FPosition = GetSize() + Offset; break;
    }
    if (FPosition < 0) FPosition = 0;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    FData.resize(static_cast<std::size_t>(std::max<int64_t>(NewSize, 0)));
    if (FPosition > GetSize()) FPosition = GetSize();
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

TFileStream::TFileStream(const std::string& FileName, TFileStreamMode Mode) {
    int flags = O_CLOEXEC;
    switch (Mode) {
        case fmOpenRead: flags |= O_RDONLY; break;
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        case fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    FHandle = ::open(FileName.c_str(), flags, 0666);
    // When this throws, the destructor does not run, and there is no open descriptor for it to
    // close.
    if (FHandle < 0) {
        throw EStreamError(Utf16ToUtf8(FormatDbMessage(TDbMessage::FileOpenError, {Utf8ToUtf16(FileName)})));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    int32_t total = 0;
    while (total < Count) {
        const ssize_t n = ::read(FHandle, static_cast<char*>(Buffer) + total, static_cast<std::size_t>(Count - total));
        // One read call may return fewer bytes than asked, hence the loop. End of file and an
        // error both end it, and the caller sees just a short count.
        if (n <= 0) break;
        total += static_cast<int32_t>(n);
    }
    return total;
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    int32_t total = 0;
    while (total < Count) {
        const ssize_t n =
            ::write(FHandle, static_cast<const char*>(Buffer) + total, static_cast<std::size_t>(Count - total));
        if (n <= 0) break;
        total += static_cast<int32_t>(n);
    }
    return total;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    const int whence = Origin == soBeginning ? SEEK_SET : (Origin == soCurrent ? SEEK_CUR : SEEK_END);
    const off_t result = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
    // On a regular file a target before the start fails and leaves the position alone, which is
    // then returned; TMemoryStream goes to 0 instead.
    return result < 0 ? Seek(0, soCurrent) : static_cast<int64_t>(result);
}

void TFileStream::SetSize(int64_t NewSize) {
    if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) {
        throw EStreamError(Utf16ToUtf8(DbMessage(TDbMessage::StreamWriteError)));
    }
    // ftruncate does not move the file position; without this step a write after shrinking would
    // start past the new end.
    if (Seek(0, soCurrent) > NewSize) Seek(NewSize, soBeginning);
}

}  // namespace platform
