#include "engine/storage/crypto/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/core/exceptions.h"

namespace zlibcomp {
namespace {

constexpr std::size_t kCompressStep = 256;
constexpr std::size_t kDecompressStep = 65536;
// Deflate data expands at most 1,032 to 1; the margin covers the stream's
// header and checksum.
constexpr int64_t kMaxInflateRatio = 1032;
constexpr int64_t kInflateMargin = 1024;

[[noreturn]] void RaiseCompress(const char* what) { throw platform::Exception(std::string("Compression error: ") + what); }
[[noreturn]] void RaiseDecompress(const char* what) {
    throw platform::Exception(std::string("Decompression error: ") + what);
}

// Leaves the caller no buffer when anything fails after it was allocated, and
// ends a stream that did not reach its normal end.
template <int (*EndStream)(z_streamp)>
class StreamGuard {
public:
    StreamGuard(z_stream& stream, std::vector<uint8_t>& out) : stream_(stream), out_(out) {}
    ~StreamGuard() {
        if (done_) return;
        if (started_) EndStream(&stream_);
        out_.clear();
        out_.shrink_to_fit();
    }
    void Started() { started_ = true; }
    void Ended() { started_ = false; }
    void Done() { done_ = true; }

private:
    z_stream& stream_;
    std::vector<uint8_t>& out_;
    bool started_ = false;
    bool done_ = false;
};

}  // namespace

int CheckCompressResult(int Code) {
    if (Code < 0) RaiseCompress(zError(Code));
    return Code;
}

int CheckDecompressResult(int Code) {
    if (Code < 0) RaiseDecompress(zError(Code));
    return Code;
}

void ZlibCompressBuffer(const void* InBuffer, int32_t InBytes, uint8_t Level, std::vector<uint8_t>& OutBuffer) {
    OutBuffer.clear();
    if (InBytes < 0 || (InBytes > 0 && InBuffer == nullptr)) CheckCompressResult(Z_STREAM_ERROR);

    z_stream stream{};
    StreamGuard<deflateEnd> guard(stream, OutBuffer);

    // About 110 % of the input plus a few hundred bytes, a multiple of 256.
    const int64_t firstSize = (int64_t(InBytes) + InBytes / 10 + 267) & ~int64_t(0xFF);
    OutBuffer.resize(static_cast<std::size_t>(firstSize));

    CheckCompressResult(deflateInit2(&stream, Level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    guard.Started();
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
    stream.avail_in = static_cast<uInt>(InBytes);
    stream.next_out = OutBuffer.data();
    stream.avail_out = static_cast<uInt>(OutBuffer.size());

    while (CheckCompressResult(deflate(&stream, Z_FINISH)) != Z_STREAM_END) {
        const std::size_t written = stream.total_out;
        OutBuffer.resize(OutBuffer.size() + kCompressStep);
        stream.next_out = OutBuffer.data() + written;
        stream.avail_out = static_cast<uInt>(OutBuffer.size() - written);
    }
    const std::size_t written = stream.total_out;
    guard.Ended();
    CheckCompressResult(deflateEnd(&stream));

    OutBuffer.resize(written);
    OutBuffer.shrink_to_fit();
    guard.Done();
}

int32_t MaxDecompressedSize(int32_t InBytes) {
    const int64_t bound = std::max<int64_t>(InBytes, 0) * kMaxInflateRatio + kInflateMargin;
    return static_cast<int32_t>(std::min<int64_t>(bound, std::numeric_limits<int32_t>::max()));
}

void ZlibDecompressBuffer(const void* InBuffer, int32_t InBytes, std::vector<uint8_t>& OutBuffer,
                          int32_t MaxOutBytes) {
    OutBuffer.clear();
    if (InBytes < 0 || (InBytes > 0 && InBuffer == nullptr)) CheckDecompressResult(Z_STREAM_ERROR);

    const int64_t maxOut = MaxOutBytes < 0 ? MaxDecompressedSize(InBytes) : MaxOutBytes;
    // One byte of room beyond the bound shows a stream that is longer than allowed.
    const std::size_t room = static_cast<std::size_t>(maxOut) + 1;

    z_stream stream{};
    StreamGuard<inflateEnd> guard(stream, OutBuffer);
    OutBuffer.resize(std::min(kDecompressStep, room));

    stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
    stream.avail_in = static_cast<uInt>(InBytes);
    CheckDecompressResult(inflateInit(&stream));
    guard.Started();
    stream.next_out = OutBuffer.data();
    stream.avail_out = static_cast<uInt>(OutBuffer.size());

    for (;;) {
        const int result = CheckDecompressResult(inflate(&stream, Z_NO_FLUSH));
        if (stream.total_out > static_cast<uLong>(maxOut)) RaiseDecompress("more data than expected");
        if (result == Z_STREAM_END) break;
        // A preset dictionary is never part of the engine's streams.
        if (result == Z_NEED_DICT) RaiseDecompress(zError(Z_NEED_DICT));
        if (stream.avail_out == 0) {
            const std::size_t written = stream.total_out;
            OutBuffer.resize(std::min(OutBuffer.size() + kDecompressStep, room));
            stream.next_out = OutBuffer.data() + written;
            stream.avail_out = static_cast<uInt>(OutBuffer.size() - written);
        }
        // Otherwise the input is used up: the next call reports that it
        // cannot go on (a stream cut short), so no call repeats without progress.
    }
    const std::size_t written = stream.total_out;
    guard.Ended();
    CheckDecompressResult(inflateEnd(&stream));

    OutBuffer.resize(written);
    OutBuffer.shrink_to_fit();
    guard.Done();
}

}  // namespace zlibcomp
