// The compression wrapper: whole buffers in and out of zlib streams (RFC 1950
// with deflate data). The engine manager's Compress and Decompress call these
// unless a compression hook is installed; through it they serve compressed
// BLOB fields, compressed file copies and remote messages.
//
// The output vector belongs to the caller. On failure it is left empty and a
// plain platform::Exception ("Compression error: ..." or "Decompression
// error: ...") passes on; the engine manager turns it into 15001 or 15002.
// Both operations keep all state in their own stream and may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace zlibcomp {

// Compresses InBytes bytes at Level (0 to 9 as zlib counts them) into a
// complete zlib stream, header and checksum included.
void ZlibCompressBuffer(const void* InBuffer, int32_t InBytes, uint8_t Level, std::vector<uint8_t>& OutBuffer);

// The largest output that InBytes bytes of deflate data can hold (deflate
// expands at most 1,032 to 1), bounded by what a signed 32-bit size can say.
int32_t MaxDecompressedSize(int32_t InBytes);

// Inflates one complete zlib stream. The output never grows beyond
// MaxOutBytes bytes (default: MaxDecompressedSize of the input); a stream
// that would give more raises, so that damaged input cannot ask for
// unbounded memory. A stream cut short or failing its checksum raises.
void ZlibDecompressBuffer(const void* InBuffer, int32_t InBytes, std::vector<uint8_t>& OutBuffer,
                          int32_t MaxOutBytes = -1);

// Pass a zlib result code on when it is not negative; raise otherwise with
// zlib's own text of the code.
int CheckCompressResult(int Code);
int CheckDecompressResult(int Code);

}  // namespace zlibcomp
