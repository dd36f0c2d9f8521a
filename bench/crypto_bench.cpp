// Throughput of the engine's MD5, of its Blowfish-CBC buffer cipher on 4 KiB
// pages, and of zlib round trips through the compression wrapper at levels 1,
// 6 and 9. References in the same run: OpenSSL's MD5 on the same buffers, for
// what the hardware allows a digest, and zlib called directly, for what the
// wrapper costs on top of it.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "engine/storage/crypto/compression.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/password.h"

#ifdef VORKEL_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Each benchmark prepares its input, password or context ahead of the timed loop, so the loop
// holds little but the call being measured. MD5 is called directly, while the cipher and
// compression are reached through the engine manager's Hooks. Both generators start from fixed
// seeds, so an engine benchmark and its reference work on identical bytes. Throughput comes from
// iterations times input size, and the zlib pair also reports a compression ratio.
constexpr std::size_t kPageSize = 4096;

// A linear congruential generator that relies on unsigned wraparound. It takes bits 16 to 23 of
// the state, because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> PageBytes(std::size_t size) {
    std::vector<uint8_t> page(size);
    uint32_t x = 12345;
    for (auto& b : page) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return page;
}

// Text-like data that compresses as diary text does, roughly 3 to 1.
std::vector<uint8_t> TextBytes(std::size_t size) {
    static const char* words[] = {"today ", "the ", "weather ", "was ", "fine ", "and ", "I ", "walked ",
                                  "to ",    "the ", "river ",   "with ", "my ", "dog ", "\r\n", "cash "};
    std::vector<uint8_t> text;
    uint32_t x = 7;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 19 give an index from 0 to 15, matching the sixteen entries of words. The
        // size check inside the loop cuts the last word short, so the result has exactly the
        // requested length.
        for (const char* p = words[(x >> 16) & 15]; *p && text.size() < size; ++p) text.push_back(static_cast<uint8_t>(*p));
    }
    return text;
}

void BM_MD5_Engine(benchmark::State& state) {
    const auto page = PageBytes(kPageSize);
    for (auto _ : state) {
        auto digest = vorkellb::MD5DigestOfBuffer(page.data(), page.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));
}
BENCHMARK(BM_MD5_Engine);

#ifdef VORKEL_HAVE_OPENSSL
void BM_MD5_OpenSSL_Reference(benchmark::State& state) {
    const auto page = PageBytes(kPageSize);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for (auto _ : state) {
        // Initializing again starts a fresh digest in the same context, which keeps the context's
        // allocation out of the timing.
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        EVP_DigestUpdate(context, page.data(), page.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));
}
BENCHMARK(BM_MD5_OpenSSL_Reference);
#endif

void BM_BlowfishCBC_Encrypt_Engine(benchmark::State& state) {
    vorkelen::TVORKELPassword password(nullptr);
    password.Initialize("benchmark password");
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    auto page = PageBytes(kPageSize);
    for (auto _ : state) {
        // The page is encrypted in place, so each pass takes the previous pass's output as its
        // input. Its 4096 bytes are 512 whole Blowfish blocks of 8 bytes.
        hooks.Encrypt(password.Data(), page.data(), static_cast<int32_t>(page.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));
}
BENCHMARK(BM_BlowfishCBC_Encrypt_Engine);

void BM_BlowfishCBC_Decrypt_Engine(benchmark::State& state) {
    vorkelen::TVORKELPassword password(nullptr);
    password.Initialize("benchmark password");
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    auto page = PageBytes(kPageSize);
    for (auto _ : state) {
        // The page starts as generated bytes, not ciphertext. Nothing here reads the plaintext, so
        // its content does not matter.
        hooks.Decrypt(password.Data(), page.data(), static_cast<int32_t>(page.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));
}
BENCHMARK(BM_BlowfishCBC_Decrypt_Engine);

void BM_ZlibRoundTrip_Engine(benchmark::State& state) {
    const auto text = TextBytes(65536);
    const auto level = static_cast<uint8_t>(state.range(0));
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    std::vector<uint8_t> compressed, restored;
    for (auto _ : state) {
        hooks.Compress(text.data(), static_cast<int32_t>(text.size()), level, compressed);
        hooks.Decompress(compressed.data(), static_cast<int32_t>(compressed.size()), restored,
                         static_cast<int32_t>(text.size()));
        benchmark::DoNotOptimize(restored.data());
    }
    // Counts the uncompressed text once per round trip, 65536 bytes, although each pass both
    // compresses and restores it.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["ratio"] = double(text.size()) / double(compressed.size());
}
BENCHMARK(BM_ZlibRoundTrip_Engine)->Arg(1)->Arg(6)->Arg(9);

void BM_ZlibRoundTrip_DirectReference(benchmark::State& state) {
    const auto text = TextBytes(65536);
    const int level = static_cast<int>(state.range(0));
    // compressBound gives the worst-case size, so compress2 has room enough even for text that
    // does not shrink.
    std::vector<uint8_t> compressed(compressBound(text.size()));
    std::vector<uint8_t> restored(text.size());
    uLongf compressedSize = 0;
    for (auto _ : state) {
        // compress2 reads the capacity from this variable and overwrites it with the compressed
        // size. Without the reset, the second pass would offer only the first pass's result size
        // as room.
        compressedSize = compressed.size();
        compress2(compressed.data(), &compressedSize, text.data(), text.size(), level);
        uLongf restoredSize = restored.size();
        uncompress(restored.data(), &restoredSize, compressed.data(), compressedSize);
        benchmark::DoNotOptimize(restored.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["ratio"] = double(text.size()) / double(compressedSize);
}
BENCHMARK(BM_ZlibRoundTrip_DirectReference)->Arg(1)->Arg(6)->Arg(9);

}  // namespace
