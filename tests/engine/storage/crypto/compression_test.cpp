/*
 * Exercises the zlib wrapper with generated buffers, first directly and then through the engine
 * manager's hooks. The helpers turn the output-parameter calls into plain return values, and turn
 * failures into a message or an error code that a test can compare. Most inputs are compressed by
 * the code under test and then inflated, cut, altered or bounded, so a test of decompression rests
 * on compression working. The direct calls fail with a plain platform exception that carries
 * zlib's text, while the hooks report the same kinds of failure as engine errors 15001 and 15002.
 */
#include "engine/storage/crypto/compression.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/exceptions.h"

namespace {

// The caller fixes the seed, so the bytes are the same on every run and a failure can be repeated.
// Only the low 8 bits of each generator value are kept.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Repeats a 20-character phrase and shifts its letters by 0, 1 or 2, changing the shift every 997
// bytes. At i = 997 the phrase index is 17 and the shift is 1, so 'o' becomes 'p'. The data
// compresses well without being one plain repetition.
std::vector<uint8_t> TextLikeBytes(std::size_t n) {
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>("the quick brown fox "[i % 20] + (i / 997) % 3);
    return out;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, uint8_t level = 6) {
    std::vector<uint8_t> out;
    zlibcomp::ZlibCompressBuffer(in.data(), static_cast<int32_t>(in.size()), level, out);
    return out;
}

std::vector<uint8_t> Decompress(const std::vector<uint8_t>& in, int32_t maxOut = -1) {
    std::vector<uint8_t> out;
    zlibcomp::ZlibDecompressBuffer(in.data(), static_cast<int32_t>(in.size()), out, maxOut);
    return out;
}

// The message of the plain exception a zlib failure raises.
std::string FailureOf(const std::vector<uint8_t>& in, int32_t maxOut = -1) {
    // The buffer starts with three bytes, so finding it empty in the handler proves that the
    // failed call cleared it.
    std::vector<uint8_t> out = {1, 2, 3};
    try {
        zlibcomp::ZlibDecompressBuffer(in.data(), static_cast<int32_t>(in.size()), out, maxOut);
    } catch (const vorkelen::EVORKELEngineError&) {
        // An engine error gets a text of its own, which matches no expected zlib message, so a
        // direct call that raised the wrong kind of exception shows up in the comparison.
        return "engine error";
    } catch (const platform::Exception& e) {
        EXPECT_TRUE(out.empty()) << "a failed call leaves no buffer";
        return e.what();
    }
    return "no failure";
}

// Returns 0 when the action raises nothing. Exceptions of other types pass through and fail the
// calling test.
uint16_t EngineErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const vorkelen::EVORKELEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

TEST(ZlibCompression, EmptyInputGivesAnEightByteStreamThatInflatesToNothing) {
    const auto stream = Compress({});
    // Eight bytes are the 2-byte zlib header, a 2-byte final block without data and the 4-byte
    // Adler-32 checksum.
    EXPECT_EQ(stream.size(), 8u);
    EXPECT_EQ(stream[0], 0x78);  // zlib header: deflate, 32 KiB window
    EXPECT_TRUE(Decompress(stream).empty());
}

TEST(ZlibCompression, RoundTripsAtEveryLevel) {
    const auto text = TextLikeBytes(70000);
    for (uint8_t level = 0; level <= 9; ++level) {
        const auto stream = Compress(text, level);
        EXPECT_EQ(stream.capacity(), stream.size()) << "shrunk to its exact size";
        // Level 0 stores the bytes without compressing them, so the size limit applies from level
        // 1 on: 70000 / 4 = 17500 bytes.
        if (level > 0) {
            EXPECT_LT(stream.size(), text.size() / 4) << "level " << int(level);
        }
        EXPECT_EQ(Decompress(stream), text) << "level " << int(level);
    }
}

TEST(ZlibCompression, RandomDataGrowsSlightlyAndRoundTrips) {
    const auto data = RandomBytes(100000, 7);
    const auto stream = Compress(data, 9);
    EXPECT_GT(stream.size(), data.size());
    // Data that cannot be compressed still gets block headers and a checksum, so the stream is
    // larger than the input, but by less than 1%: under 101,000 bytes here.
    EXPECT_LT(stream.size(), data.size() + data.size() / 100);
    EXPECT_EQ(Decompress(stream), data);
}

TEST(ZlibCompression, OutputsAcrossTheGrowthStepsComeBackWhole) {
    // 200,000 bytes need the 64 KiB output steps four times; sizes around a
    // step boundary need exactly one step more or less.
    for (std::size_t size : {1u, 65535u, 65536u, 65537u, 131072u, 200000u}) {
        const auto data = TextLikeBytes(size);
        const auto out = Decompress(Compress(data));
        EXPECT_EQ(out, data) << size;
        // The output grows in steps, so equal capacity and size show that the unused rest of the
        // last step was given back.
        EXPECT_EQ(out.capacity(), out.size()) << size;
    }
    // Stored blocks (level 0) of incompressible data.
    const auto random = RandomBytes(1000, 3);
    EXPECT_EQ(Decompress(Compress(random, 0)), random);
}

TEST(ZlibCompression, DamagedStreamsRaiseWithZlibsMessage) {
    const auto stream = Compress(TextLikeBytes(50000));

    auto cut = stream;
    cut.resize(cut.size() / 2);
    // Half a stream is intact as far as it goes. Inflate runs out of input before the end marker,
    // which zlib reports as a buffer error and not as bad data.
    EXPECT_EQ(FailureOf(cut), "Decompression error: buffer error");

    auto checksum = stream;
    // The last byte belongs to the Adler-32 checksum, so all data inflates correctly and the
    // failure comes only from the final comparison.
    checksum.back() ^= 0xFF;
    EXPECT_EQ(FailureOf(checksum), "Decompression error: data error");

    auto header = stream;
    header[0] = 0x00;
    EXPECT_EQ(FailureOf(header), "Decompression error: data error");

    EXPECT_EQ(FailureOf({}), "Decompression error: buffer error");
    // Which check rejects the random bytes depends on their content, so only the start of the
    // message is compared.
    EXPECT_EQ(FailureOf(RandomBytes(4096, 11)).rfind("Decompression error: ", 0), 0u);
}

// A stream made with a preset dictionary stops inflate until one is given;
// the engine's streams never carry one, so it fails at once instead of
// growing the output while inflate makes no progress.
TEST(ZlibCompression, StreamThatAsksForADictionaryFails) {
    const auto text = TextLikeBytes(1000);
    const std::string dictionary = "the quick brown fox";
    std::vector<uint8_t> stream(2000);
    z_stream deflater{};
    ASSERT_EQ(deflateInit(&deflater, 6), Z_OK);
    // The dictionary must be set after deflateInit and before the first deflate call, so that the
    // stream header announces it.
    ASSERT_EQ(deflateSetDictionary(&deflater, reinterpret_cast<const Bytef*>(dictionary.data()),
                                   static_cast<uInt>(dictionary.size())),
              Z_OK);
    deflater.next_in = const_cast<Bytef*>(text.data());
    deflater.avail_in = static_cast<uInt>(text.size());
    deflater.next_out = stream.data();
    deflater.avail_out = static_cast<uInt>(stream.size());
    // The 2000-byte output is ample for 1000 bytes of text, so a single call with Z_FINISH
    // completes the stream.
    ASSERT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
    stream.resize(deflater.total_out);
    deflateEnd(&deflater);

    EXPECT_EQ(FailureOf(stream), "Decompression error: need dictionary");
}

TEST(ZlibCompression, OutputIsBoundedByTheExpectedSize) {
    // 4 MiB of zeros deflate to a few KiB; the caller that expects at most
    // 64 KiB gets an error long before the output grows to the full size.
    const std::vector<uint8_t> zeros(4 << 20, 0);
    const auto bomb = Compress(zeros, 9);
    ASSERT_LT(bomb.size(), 10000u);
    EXPECT_EQ(FailureOf(bomb, 65536), "Decompression error: more data than expected");
    // The bound is inclusive: 4,194,304 bytes pass with a bound of exactly that size, and the next
    // check fails with a bound one byte lower.
    EXPECT_EQ(Decompress(bomb, 4 << 20).size(), zeros.size());
    EXPECT_EQ(FailureOf(bomb, (4 << 20) - 1), "Decompression error: more data than expected");

    // An expected size of 0 still takes an empty stream.
    EXPECT_TRUE(Decompress(Compress({}), 0).empty());
}

TEST(ZlibCompression, DefaultBoundFollowsTheInputSize) {
    EXPECT_EQ(zlibcomp::MaxDecompressedSize(0), 1024);
    // 1032 bytes for each input byte plus 1024 give 1,033,024 here. For the largest input the
    // product would not fit in 32 bits, so the result stays at 0x7FFFFFFF.
    EXPECT_EQ(zlibcomp::MaxDecompressedSize(1000), 1000 * 1032 + 1024);
    EXPECT_EQ(zlibcomp::MaxDecompressedSize(0x7FFFFFFF), 0x7FFFFFFF);
}

TEST(ZlibCompression, InvalidArgumentsRaiseCompressionErrors) {
    std::vector<uint8_t> out;
    const uint8_t byte = 1;
    try {
        // zlib accepts levels 0 to 9 here, so 10 is the first one above the range. FAIL() returns
        // from the test and throws nothing, so the handler below cannot swallow it.
        zlibcomp::ZlibCompressBuffer(&byte, 1, 10, out);
        FAIL() << "level 10 accepted";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Compression error: stream error");
    }
    EXPECT_TRUE(out.empty());
    EXPECT_THROW(zlibcomp::ZlibCompressBuffer(&byte, -1, 6, out), platform::Exception);
    EXPECT_THROW(zlibcomp::ZlibDecompressBuffer(&byte, -1, out), platform::Exception);
}

TEST(ZlibCompression, ResultChecksPassNonNegativeCodes) {
    // Non-negative zlib codes such as 1, Z_STREAM_END, are returned unchanged. The negative ones
    // are errors and raise.
    EXPECT_EQ(zlibcomp::CheckCompressResult(1), 1);
    EXPECT_EQ(zlibcomp::CheckDecompressResult(0), 0);
    EXPECT_THROW(zlibcomp::CheckCompressResult(-4), platform::Exception);
    EXPECT_THROW(zlibcomp::CheckDecompressResult(-6), platform::Exception);
}

TEST(EngineCompression, FailuresBecomeEngineErrors15001And15002) {
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    const auto stream = Compress(TextLikeBytes(5000));
    auto damaged = stream;
    // The XOR flips four bits in the middle of the stream, so the header stays valid and the
    // damage is met only while inflating.
    damaged[stream.size() / 2] ^= 0x55;

    std::vector<uint8_t> out;
    EXPECT_EQ(EngineErrorOf([&] { hooks.Decompress(damaged.data(), static_cast<int32_t>(damaged.size()), out); }),
              vorkelcn::VORKEL_UNCOMPRESS);
    EXPECT_TRUE(out.empty());
    try {
        hooks.Decompress(damaged.data(), static_cast<int32_t>(damaged.size()), out);
    } catch (const vorkelen::EVORKELEngineError& e) {
        EXPECT_EQ(std::string(e.what()), "VORKEL Engine Error # 15002 Error uncompressing data");
    }

    const uint8_t byte = 0;
    EXPECT_EQ(EngineErrorOf([&] { hooks.Compress(&byte, 1, 42, out); }), vorkelcn::VORKEL_COMPRESS);

    // A caller that knows the size refuses anything longer.
    EXPECT_EQ(EngineErrorOf([&] { hooks.Decompress(stream.data(), static_cast<int32_t>(stream.size()), out, 4999); }),
              vorkelcn::VORKEL_UNCOMPRESS);
    // The text is 5000 bytes long, so a limit of 4999 is refused above and the exact size is
    // accepted.
    hooks.Decompress(stream.data(), static_cast<int32_t>(stream.size()), out, 5000);
    EXPECT_EQ(out, TextLikeBytes(5000));
}

}  // namespace
