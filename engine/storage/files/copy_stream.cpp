#include "engine/storage/files/copy_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/crypto/md5.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

namespace {

constexpr int32_t kHeadSize = 17;  // marker digest and level byte

const vorkellb::TMD5Digest& MarkerDigest() {
    static const vorkellb::TMD5Digest digest = vorkellb::MD5DigestOfText("VORKEL_COMP");
    return digest;
}

[[noreturn]] void RaiseFor(uint16_t Code, const TVORKELFile& File) {
    GetEngineManager().RaiseError(Code, {.TableName = File.FileName()});
}

// Holds a file object's section for a scope.
class TSectionGuard {
public:
    explicit TSectionGuard(TVORKELFile& File) : FFile(File) { FFile.LockFileSection(); }
    ~TSectionGuard() { FFile.UnlockFileSection(); }
    TSectionGuard(const TSectionGuard&) = delete;
    TSectionGuard& operator=(const TSectionGuard&) = delete;

private:
    TVORKELFile& FFile;
};

// Closes a handle that a copy opened by name, through the file object itself.
class THandleCloser {
public:
    THandleCloser(TVORKELFile& File, int32_t Handle) : FFile(File), FHandle(Handle) {}
    ~THandleCloser() { FFile.Close(FHandle); }
    THandleCloser(const THandleCloser&) = delete;
    THandleCloser& operator=(const THandleCloser&) = delete;

private:
    TVORKELFile& FFile;
    int32_t FHandle;
};

// One end of a copy: a file object with a handle, whose transfers either
// move every byte asked for or raise.
struct TCopyEnd {
    TVORKELFile& File;
    int32_t Handle;

    // Up to Count bytes; fewer only at the end of the file.
    int32_t ReadSome(void* Buffer, int32_t Count) {
        int32_t n = File.Read(Handle, Buffer, Count);
        if (n < 0) RaiseFor(vorkelcn::VORKEL_READERR, File);
        return n;
    }
    void ReadExactly(void* Buffer, int32_t Count) {
        if (ReadSome(Buffer, Count) != Count) RaiseFor(vorkelcn::VORKEL_READERR, File);
    }
    void WriteExactly(const void* Buffer, int32_t Count) {
        if (Count > 0 && File.Write(Handle, Buffer, Count) != Count) RaiseFor(vorkelcn::VORKEL_WRITEERR, File);
    }
    int64_t Seek(int64_t Position, uint16_t From) { return File.Seek(Handle, Position, From); }
};

// Reports progress: 0 first, then whenever the whole percentage has grown by
// at least the step since the last report, and 100 at the end.
class TProgress {
public:
    TProgress(const TVORKELCopyFileEvent& Event, const std::string& FileName, uint16_t Step)
        : FEvent(Event), FFileName(FileName), FStep(Step) {}
    void Start() { Report(0); }
    void Done(int64_t Done, int64_t Total) {
        if (!FEvent) return;
        int64_t percent = Total > 0 ? Done * 100 / Total : 100;
        if (percent >= FLast + FStep) {
            FLast = percent;
            Report(static_cast<uint16_t>(std::clamp<int64_t>(percent, 0, 100)));
        }
    }
    void Finish() { Report(100); }

private:
    void Report(uint16_t Percent) {
        if (FEvent) FEvent(FFileName, Percent);
    }
    const TVORKELCopyFileEvent& FEvent;
    std::string FFileName;
    int64_t FStep;
    int64_t FLast = 0;
};

// A copy's transfer buffer: it grows to the largest piece read into it and
// is left unfilled, since every byte used is read into it first. A copy of a
// small file then costs no 128 KiB buffer, zeroed, for each call.
class TCopyBuffer {
public:
    uint8_t* Room(int32_t Size) {
        if (Size > FSize) {
            FData = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(Size));
            FSize = Size;
        }
        return FData.get();
    }

private:
    std::unique_ptr<uint8_t[]> FData;
    int32_t FSize = 0;
};

// Reads the head of a copy at the source's position: the level (0 when the
// copy is not compressed, the source then standing where it was).
uint8_t ReadHead(TCopyEnd& Source, int64_t Start) {
    vorkellb::TMD5Digest digest;
    if (Source.ReadSome(digest.data(), 16) == 16 && digest == MarkerDigest()) {
        uint8_t level = 0;
        Source.ReadExactly(&level, 1);
        return level;
    }
    Source.Seek(Start, 0);
    return 0;
}

// Reads one chunk (its length checked before use) and decompresses it into
// Output. Returns the chunk's bytes in the stream; 0 at the end of the
// source, when no length follows and EndAllowed.
int32_t ReadChunk(TCopyEnd& Source, TCopyBuffer& Compressed, std::vector<uint8_t>& Output, bool EndAllowed) {
    uint8_t lengthBytes[4];
    int32_t got = Source.ReadSome(lengthBytes, 4);
    if (got == 0 && EndAllowed) return 0;
    if (got != 4) RaiseFor(vorkelcn::VORKEL_READERR, Source.File);
    auto length = platform::ReadLE<int32_t>(lengthBytes);
    // A writer's chunk holds at most one compressed piece, far below the
    // reader's buffer; anything else is a damaged stream.
    if (length < 1 || length > CopyChunkBufferSize) RaiseFor(vorkelcn::VORKEL_BADSIGNATURE, Source.File);
    uint8_t* compressed = Compressed.Room(length);
    Source.ReadExactly(compressed, length);
    GetEngineManager().Hooks().Decompress(compressed, length, Output, CopyPieceSize);
    return length + 4;
}

// Reads TotalBytes original bytes of the copy that starts at the source's
// position and hands each piece to Take(Data, Count, DoneSoFar). A chunk that
// would reach past TotalBytes is a damaged copy (12036).
template <class TTake>
void ReadCopy(TCopyEnd& Source, int64_t TotalBytes, TTake Take) {
    TCopyBuffer buffer;
    uint8_t level = ReadHead(Source, Source.Seek(0, 1));
    int64_t done = 0;
    if (level > 0) {
        std::vector<uint8_t> output;
        while (done < TotalBytes) {
            ReadChunk(Source, buffer, output, false);
            if (static_cast<int64_t>(output.size()) > TotalBytes - done) {
                RaiseFor(vorkelcn::VORKEL_BADSIGNATURE, Source.File);
            }
            done += static_cast<int64_t>(output.size());
            Take(output.data(), static_cast<int32_t>(output.size()), done);
        }
    } else {
        while (done < TotalBytes) {
            auto count = static_cast<int32_t>(std::min<int64_t>(TotalBytes - done, CopyPieceSize));
            uint8_t* piece = buffer.Room(count);
            Source.ReadExactly(piece, count);
            done += count;
            Take(piece, count, done);
        }
    }
}

// Writes the whole source (from its start) as a copy at the target's position.
void WriteCopy(TCopyEnd& Source, TCopyEnd& Target, uint8_t Compression, TProgress& Progress) {
    TCopyBuffer buffer;
    uint8_t* piece = buffer.Room(CopyPieceSize);
    if (Compression > 0) {
        uint8_t head[kHeadSize];
        std::memcpy(head, MarkerDigest().data(), 16);
        head[16] = Compression;
        Target.WriteExactly(head, kHeadSize);
    }
    int64_t total = Source.Seek(0, 2);
    Source.Seek(0, 0);
    int64_t done = 0;
    std::vector<uint8_t> compressed;
    int32_t n = 0;
    do {
        n = Source.ReadSome(piece, CopyPieceSize);
        if (n > 0) {
            if (Compression > 0) {
                GetEngineManager().Hooks().Compress(piece, n, Compression, compressed);
                uint8_t lengthBytes[4];
                platform::WriteLE<int32_t>(lengthBytes, 0, static_cast<int32_t>(compressed.size()));
                Target.WriteExactly(lengthBytes, 4);
                Target.WriteExactly(compressed.data(), static_cast<int32_t>(compressed.size()));
                compressed.clear();
                compressed.shrink_to_fit();
            } else {
                Target.WriteExactly(piece, n);
            }
            done += n;
            Progress.Done(done, total);
        }
    } while (n == CopyPieceSize);
    // A source that ends before its size is a failed read, not a short copy.
    if (done < total) RaiseFor(vorkelcn::VORKEL_READERR, Source.File);
    Progress.Finish();
}

}  // namespace

int32_t CopyToFile(TVORKELFile* FromFile, int32_t FromHandle, bool ToIsMemory, const std::string& ToName,
                   uint8_t Compression, const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent) {
    if (FromFile == nullptr) return -static_cast<int32_t>(vorkelcn::VORKEL_OSENOENT);
    TVORKELFile* toFile = nullptr;
    int32_t toHandle = GetEngineManager().FileRegistry().CreateFile(ToName, ToIsMemory, toFile, false, false);
    if (toHandle < 0) return toHandle;
    THandleCloser closer(*toFile, toHandle);
    return CopyToHandle(FromFile, FromHandle, toFile, toHandle, Compression, OnCopyFile, ProgressPercent);
}

int32_t CopyToHandle(TVORKELFile* FromFile, int32_t FromHandle, TVORKELFile* ToFile, int32_t ToHandle,
                     uint8_t Compression, const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent) {
    if (FromFile == nullptr || ToFile == nullptr) return -static_cast<int32_t>(vorkelcn::VORKEL_OSENOENT);
    TSectionGuard sourceSection(*FromFile);
    TSectionGuard targetSection(*ToFile);
    TProgress progress(OnCopyFile, FromFile->FileName(), ProgressPercent);
    progress.Start();
    TCopyEnd source{*FromFile, FromHandle};
    TCopyEnd target{*ToFile, ToHandle};
    WriteCopy(source, target, Compression, progress);
    return 0;
}

int32_t CopyFromFile(TVORKELFile* ToFile, int32_t ToHandle, bool FromIsMemory, const std::string& FromName,
                     const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent) {
    if (ToFile == nullptr) return -static_cast<int32_t>(vorkelcn::VORKEL_OSENOENT);
    // The source is opened before any file section is taken: the registry
    // takes file sections inside its own lock, never the other way round.
    TVORKELFile* fromFile = nullptr;
    bool markedReadOnly = false;
    bool readOnly = true;  // the source is only read
    int32_t fromHandle = GetEngineManager().FileRegistry().OpenFile(FromName, FromIsMemory, fromFile, markedReadOnly,
                                                                    readOnly, true, false, false);
    if (fromHandle < 0) return fromHandle;
    THandleCloser closer(*fromFile, fromHandle);
    TSectionGuard targetSection(*ToFile);
    TSectionGuard sourceSection(*fromFile);
    TCopyBuffer buffer;
    TProgress progress(OnCopyFile, ToFile->FileName(), ProgressPercent);
    progress.Start();
    TCopyEnd source{*fromFile, fromHandle};
    TCopyEnd target{*ToFile, ToHandle};

    int64_t total = source.Seek(0, 2);
    source.Seek(0, 0);
    uint8_t level = ReadHead(source, 0);
    if (level > 0) total -= kHeadSize;
    target.Seek(0, 0);
    int64_t done = 0;
    if (level > 0) {
        std::vector<uint8_t> output;
        while (int32_t chunkSize = ReadChunk(source, buffer, output, true)) {
            target.WriteExactly(output.data(), static_cast<int32_t>(output.size()));
            done += chunkSize;
            progress.Done(done, total);
        }
    } else {
        uint8_t* piece = buffer.Room(CopyPieceSize);
        int32_t n = 0;
        do {
            n = source.ReadSome(piece, CopyPieceSize);
            target.WriteExactly(piece, n);
            done += n;
            progress.Done(done, total);
        } while (n == CopyPieceSize);
    }
    if (done != total) RaiseFor(vorkelcn::VORKEL_READERR, *fromFile);
    progress.Finish();
    return 0;
}

int32_t CopyFromHandle(TVORKELFile* ToFile, int32_t ToHandle, TVORKELFile* FromFile, int32_t FromHandle,
                       int64_t TotalBytes, const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent) {
    if (FromFile == nullptr || ToFile == nullptr) return -static_cast<int32_t>(vorkelcn::VORKEL_OSENOENT);
    TSectionGuard targetSection(*ToFile);
    TSectionGuard sourceSection(*FromFile);
    TProgress progress(OnCopyFile, ToFile->FileName(), ProgressPercent);
    progress.Start();
    TCopyEnd source{*FromFile, FromHandle};
    TCopyEnd target{*ToFile, ToHandle};
    target.Seek(0, 0);
    ReadCopy(source, TotalBytes, [&](const uint8_t* Data, int32_t Count, int64_t Done) {
        target.WriteExactly(Data, Count);
        progress.Done(Done, TotalBytes);
    });
    progress.Finish();
    return 0;
}

int32_t SkipFromHandle(TVORKELFile* FromFile, int32_t FromHandle, int64_t TotalBytes) {
    if (FromFile == nullptr) return -static_cast<int32_t>(vorkelcn::VORKEL_OSENOENT);
    TSectionGuard sourceSection(*FromFile);
    TCopyEnd source{*FromFile, FromHandle};
    ReadCopy(source, TotalBytes, [](const uint8_t*, int32_t, int64_t) {});
    return 0;
}

}  // namespace vorkelen
