// Throughput of the engine's MD5, of its Blowfish-CBC buffer cipher on 4 KiB
// pages, and of zlib round trips through the compression wrapper at levels 1,
// 6 and 9. References in the same run: OpenSSL's MD5 on the same buffers, for
// what the hardware allows a digest; OpenSSL's Blowfish-CBC (its legacy
// provider) with the same key and zero initial vector, one chain per page as
// the engine enciphers (the counter "same" is 1 when both produce the same
// bytes); and zlib called directly, for what the wrapper costs on top of it.
// "x_ref" is the engine's time over the reference's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/crypto/compression.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/password.h"
#include "bench/bench_ratio.h"

#ifdef VORKEL_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

constexpr std::size_t kPageSize = 4096;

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
        for (const char* p = words[(x >> 16) & 15]; *p && text.size() < size; ++p) text.push_back(static_cast<uint8_t>(*p));
    }
    return text;
}

#ifdef VORKEL_HAVE_OPENSSL
void BM_MD5_OpenSSL_Reference(benchmark::State& state) {
    const auto page = PageBytes(kPageSize);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        EVP_DigestUpdate(context, page.data(), page.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    clock.Stop();
    EVP_MD_CTX_free(context);
    vorkel_bench::RecordReference(state, "md5", clock.NanosecondsPer(int64_t(state.iterations())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));
}
BENCHMARK(BM_MD5_OpenSSL_Reference);

// OpenSSL's Blowfish-CBC keyed as the engine keys its cipher: the MD5 digest
// of the password, a zero initial vector, no padding, one chain per page.
class OpenSSLBlowfish {
public:
    explicit OpenSSLBlowfish(const std::string& Password) {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        FCipher = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
        FContext = EVP_CIPHER_CTX_new();
        const vorkellb::TMD5Digest digest = vorkellb::MD5DigestOfBuffer(Password.data(), Password.size());
        std::memcpy(FKey, digest.data(), sizeof FKey);
    }
    ~OpenSSLBlowfish() {
        EVP_CIPHER_CTX_free(FContext);
        EVP_CIPHER_free(FCipher);
    }
    bool Available() const { return FCipher != nullptr && FContext != nullptr; }
    // Enciphers (or deciphers) one page in place as one chain. The key
    // schedule is made once per direction, as the engine keeps its own; each
    // page only starts the chain again.
    bool Run(uint8_t* Page, std::size_t Size, bool Encipher) {
        static const unsigned char kZeroIV[8] = {};
        const int direction = Encipher ? 1 : 0;
        if (direction != FDirection) {
            if (EVP_CipherInit_ex2(FContext, FCipher, nullptr, nullptr, direction, nullptr) != 1) return false;
            if (EVP_CIPHER_CTX_set_key_length(FContext, sizeof FKey) != 1) return false;
            if (EVP_CipherInit_ex2(FContext, nullptr, FKey, kZeroIV, direction, nullptr) != 1) return false;
            EVP_CIPHER_CTX_set_padding(FContext, 0);
            FDirection = direction;
        } else if (EVP_CipherInit_ex2(FContext, nullptr, nullptr, kZeroIV, direction, nullptr) != 1) {
            return false;
        }
        int produced = 0;
        return EVP_CipherUpdate(FContext, Page, &produced, Page, static_cast<int>(Size)) == 1 &&
               produced == static_cast<int>(Size);
    }

private:
    EVP_CIPHER* FCipher = nullptr;
    EVP_CIPHER_CTX* FContext = nullptr;
    unsigned char FKey[16] = {};
    int FDirection = -1;
};

void BlowfishOpenSSLReference(benchmark::State& state, bool Encipher) {
    OpenSSLBlowfish cipher("benchmark password");
    if (!cipher.Available()) {
        state.SkipWithError("OpenSSL has no BF-CBC (legacy provider missing)");
        return;
    }
    auto page = PageBytes(kPageSize);
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        if (!cipher.Run(page.data(), page.size(), Encipher)) {
            state.SkipWithError("BF-CBC failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    clock.Stop();
    vorkel_bench::RecordReference(state, Encipher ? "bf-encrypt" : "bf-decrypt",
                                  clock.NanosecondsPer(int64_t(state.iterations())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));

    // Both ciphers on the same page must give the same bytes.
    vorkelen::TVORKELPassword password(nullptr);
    password.Initialize("benchmark password");
    auto ours = PageBytes(kPageSize);
    auto theirs = ours;
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    if (Encipher) hooks.Encrypt(password.Data(), ours.data(), static_cast<int32_t>(ours.size()));
    else hooks.Decrypt(password.Data(), ours.data(), static_cast<int32_t>(ours.size()));
    cipher.Run(theirs.data(), theirs.size(), Encipher);
    state.counters["same"] = ours == theirs ? 1 : 0;
}

void BM_BlowfishCBC_Encrypt_OpenSSL_Reference(benchmark::State& state) { BlowfishOpenSSLReference(state, true); }
void BM_BlowfishCBC_Decrypt_OpenSSL_Reference(benchmark::State& state) { BlowfishOpenSSLReference(state, false); }
BENCHMARK(BM_BlowfishCBC_Encrypt_OpenSSL_Reference);
BENCHMARK(BM_BlowfishCBC_Decrypt_OpenSSL_Reference);
#endif

void BM_MD5_Engine(benchmark::State& state) {
    const auto page = PageBytes(kPageSize);
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        auto digest = vorkellb::MD5DigestOfBuffer(page.data(), page.size());
        benchmark::DoNotOptimize(digest);
    }
    clock.Stop();
    vorkel_bench::ReportRatio(state, "md5", clock.NanosecondsPer(int64_t(state.iterations())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));
}
BENCHMARK(BM_MD5_Engine);


void BM_BlowfishCBC_Encrypt_Engine(benchmark::State& state) {
    vorkelen::TVORKELPassword password(nullptr);
    password.Initialize("benchmark password");
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    auto page = PageBytes(kPageSize);
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        hooks.Encrypt(password.Data(), page.data(), static_cast<int32_t>(page.size()));
        benchmark::ClobberMemory();
    }
    clock.Stop();
    vorkel_bench::ReportRatio(state, "bf-encrypt", clock.NanosecondsPer(int64_t(state.iterations())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));
}
BENCHMARK(BM_BlowfishCBC_Encrypt_Engine);

// A flush's 16 pages enciphered as the table files do: one chain a page, the
// pages one after another (Arg 0) or together, several chains side by side
// (Arg 1). The bytes per second compare with the single page above and with
// OpenSSL's.
void BM_BlowfishCBC_EncryptPages_Engine(benchmark::State& state) {
    vorkelen::TVORKELPassword password(nullptr);
    password.Initialize("benchmark password");
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    auto& context = *static_cast<vorkellb::TBlowfishContext*>(password.Data());
    constexpr int kPages = 16;
    std::vector<std::vector<uint8_t>> pages(kPages, PageBytes(kPageSize));
    std::vector<uint8_t*> pointers;
    for (auto& page : pages) pointers.push_back(page.data());
    for (auto _ : state) {
        if (state.range(0) == 0) {
            for (uint8_t* page : pointers) hooks.Encrypt(password.Data(), page, static_cast<int32_t>(kPageSize));
        } else {
            vorkellb::BlowfishEncryptCBCBuffers(context, pointers.data(), pointers.size(), kPageSize);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPages * int64_t(kPageSize));
}
BENCHMARK(BM_BlowfishCBC_EncryptPages_Engine)->Arg(0)->Arg(1);

void BM_BlowfishCBC_Decrypt_Engine(benchmark::State& state) {
    vorkelen::TVORKELPassword password(nullptr);
    password.Initialize("benchmark password");
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    auto page = PageBytes(kPageSize);
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        hooks.Decrypt(password.Data(), page.data(), static_cast<int32_t>(page.size()));
        benchmark::ClobberMemory();
    }
    clock.Stop();
    vorkel_bench::ReportRatio(state, "bf-decrypt", clock.NanosecondsPer(int64_t(state.iterations())));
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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["ratio"] = double(text.size()) / double(compressed.size());
}
BENCHMARK(BM_ZlibRoundTrip_Engine)->Arg(1)->Arg(6)->Arg(9);

void BM_ZlibRoundTrip_DirectReference(benchmark::State& state) {
    const auto text = TextBytes(65536);
    const int level = static_cast<int>(state.range(0));
    std::vector<uint8_t> compressed(compressBound(text.size()));
    std::vector<uint8_t> restored(text.size());
    uLongf compressedSize = 0;
    for (auto _ : state) {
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
