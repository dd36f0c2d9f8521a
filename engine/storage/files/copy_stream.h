// Whole-file copies, plain or compressed, into another file or into the
// middle of a larger stream (a database backup), and their restore or skip.
//
// Stream format. Level 0: the file's bytes unchanged. Level 1 or higher
// (little-endian): the 16-byte MD5 digest of "VORKEL_COMP", one level byte,
// then one chunk per piece of at most 65,536 bytes of the file, in order:
// a signed 32-bit length L and L bytes of the piece compressed by the engine
// manager's Compress. A reader tells the forms apart by the first 16 bytes.
// There is no end marker: a copy in its own file ends with the file; a copy
// inside a larger stream is delimited by the size stored beside it.
//
// Each operation holds the file sections of the file objects it reads and
// writes for its whole run (source before target when writing a copy,
// target before source when reading one). Results: 0, or the registry's
// negative code when a file named here cannot be created or opened. A read
// or write that fails or comes up short raises 9217 or 9218 with the name of
// the file concerned; a stream that ends early or holds a chunk length the
// writers cannot produce raises 9217; (de)compression failures raise 15001
// or 15002. A target written so far stays as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/files/file_object.h"

namespace vorkelen {

// Progress of a copy: the engine's own file (the source when writing a copy,
// the target when reading one) and the whole percentage done.
using TVORKELCopyFileEvent = std::function<void(const std::string& FileName, uint16_t PercentDone)>;

// The piece of the file that one chunk holds, and the largest chunk a reader accepts.
inline constexpr int32_t CopyPieceSize = 65536;
inline constexpr int32_t CopyChunkBufferSize = 131072;

// Copies the whole source into a new file ToName.
int32_t CopyToFile(TVORKELFile* FromFile, int32_t FromHandle, bool ToIsMemory, const std::string& ToName,
                   uint8_t Compression, const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent);

// Restores the copy stored in file FromName into the open target, from its start.
int32_t CopyFromFile(TVORKELFile* ToFile, int32_t ToHandle, bool FromIsMemory, const std::string& FromName,
                     const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent);

// Writes a copy of the whole source at the current position of an open target stream.
int32_t CopyToHandle(TVORKELFile* FromFile, int32_t FromHandle, TVORKELFile* ToFile, int32_t ToHandle,
                     uint8_t Compression, const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent);

// Reads the copy that starts at the source stream's current position and
// restores TotalBytes bytes into the target from its start.
int32_t CopyFromHandle(TVORKELFile* ToFile, int32_t ToHandle, TVORKELFile* FromFile, int32_t FromHandle,
                       int64_t TotalBytes, const TVORKELCopyFileEvent& OnCopyFile, uint16_t ProgressPercent);

// Moves the source stream's position past the copy of TotalBytes bytes that starts there.
int32_t SkipFromHandle(TVORKELFile* FromFile, int32_t FromHandle, int64_t TotalBytes);

}  // namespace vorkelen
