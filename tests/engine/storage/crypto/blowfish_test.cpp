#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/crypto/blowfish_chains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vorkellb::TBlowfishContext;

std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

struct EcbCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published Blowfish test vectors (8-byte keys, single blocks).
const EcbCase kEcbCases[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, PublishedSingleBlockVectorsEncipherAndDecipher) {
    TBlowfishContext context;
    for (const auto& c : kEcbCases) {
        const auto key = Hex(c.key);
        const auto plain = Hex(c.plain);
        vorkellb::BlowfishInit(context, key.data(), static_cast<int32_t>(key.size()));
        uint8_t block[8];
        vorkellb::BlowfishEncryptBlock(context, plain.data(), block);
        EXPECT_EQ(ToHex(block, 8), c.cipher) << "key " << c.key;
        vorkellb::BlowfishDecryptBlock(context, block, block);
        EXPECT_EQ(ToHex(block, 8), c.plain) << "key " << c.key;
    }
}

// The same author's vectors for keys of 1 to 24 bytes taken from one byte
// sequence, all enciphering FEDCBA9876543210. The engine's keys are 16 bytes.
TEST(Blowfish, PublishedVariableKeyLengthVectors) {
    const auto keyBytes = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const char* expected[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    const auto plain = Hex("FEDCBA9876543210");
    TBlowfishContext context;
    for (int length = 1; length <= 24; ++length) {
        vorkellb::BlowfishInit(context, keyBytes.data(), length);
        uint8_t block[8];
        vorkellb::BlowfishEncryptBlock(context, plain.data(), block);
        EXPECT_EQ(ToHex(block, 8), expected[length - 1]) << "key length " << length;
    }
}

// The published CBC vector: a 16-byte key, an initial vector and the text
// "7654321 Now is the time for " with its terminating zero, padded with zeros.
TEST(Blowfish, PublishedCbcVectorChainsBlocks) {
    const auto key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
    const auto iv = Hex("FEDCBA9876543210");
    uint8_t data[32] = {};
    std::memcpy(data, "7654321 Now is the time for ", 28);
    uint8_t original[32];
    std::memcpy(original, data, 32);

    TBlowfishContext context;
    vorkellb::BlowfishInit(context, key.data(), 16, iv.data());
    for (int k = 0; k < 4; ++k) vorkellb::BlowfishEncryptCBC(context, data + 8 * k, data + 8 * k);
    EXPECT_EQ(ToHex(data, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

    vorkellb::BlowfishReset(context);
    for (int k = 0; k < 4; ++k) vorkellb::BlowfishDecryptCBC(context, data + 8 * k, data + 8 * k);
    EXPECT_EQ(0, std::memcmp(data, original, 32));
}

TEST(Blowfish, InitWithoutVectorStartsTheChainAtZero) {
    const auto key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
    TBlowfishContext context;
    vorkellb::BlowfishInit(context, key.data(), 16);
    const uint8_t zero[8] = {};
    EXPECT_EQ(0, std::memcmp(context.InitialVector, zero, 8));
    EXPECT_EQ(0, std::memcmp(context.Chain, zero, 8));

    // From a zero chain the first CBC block is the plain block cipher.
    const uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t ecb[8], cbc[8];
    vorkellb::BlowfishEncryptBlock(context, plain, ecb);
    vorkellb::BlowfishEncryptCBC(context, plain, cbc);
    EXPECT_EQ(0, std::memcmp(ecb, cbc, 8));
    EXPECT_EQ(0, std::memcmp(context.Chain, cbc, 8));

    // The second block of equal text differs because of the chain; a reset
    // makes it the first block again.
    uint8_t second[8];
    vorkellb::BlowfishEncryptCBC(context, plain, second);
    EXPECT_NE(0, std::memcmp(second, cbc, 8));
    vorkellb::BlowfishReset(context);
    vorkellb::BlowfishEncryptCBC(context, plain, second);
    EXPECT_EQ(0, std::memcmp(second, cbc, 8));
}

// The whole-buffer CBC gives the bytes of the block-by-block one for every
// length (ragged tails left alone, runs of eight, of four and fewer), from
// a chain left by an earlier buffer, and leaves the same chain behind.
TEST(Blowfish, BufferCbcMatchesBlockByBlockCbc) {
    const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
    const uint8_t iv[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    for (std::size_t bytes : {0u, 5u, 8u, 16u, 24u, 31u, 32u, 40u, 64u, 88u, 96u, 104u, 120u, 512u, 4096u, 4101u}) {
        SCOPED_TRACE(bytes);
        std::vector<uint8_t> plain(bytes);
        for (std::size_t i = 0; i < bytes; ++i) plain[i] = static_cast<uint8_t>(i * 37 + (i >> 8) * 11 + 1);
        TBlowfishContext byBlock{}, byBuffer{};
        vorkellb::BlowfishInit(byBlock, key, sizeof key, iv);
        vorkellb::BlowfishInit(byBuffer, key, sizeof key, iv);
        // A chain carried over from an earlier 24-byte buffer.
        uint8_t earlier[24] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
        uint8_t earlierCopy[24];
        std::memcpy(earlierCopy, earlier, sizeof earlier);
        for (int k = 0; k < 3; ++k) vorkellb::BlowfishEncryptCBC(byBlock, earlier + 8 * k, earlier + 8 * k);
        vorkellb::BlowfishEncryptCBCBuffer(byBuffer, earlierCopy, sizeof earlierCopy);
        ASSERT_EQ(ToHex(earlier, 24), ToHex(earlierCopy, 24));
        uint8_t start[8];
        std::memcpy(start, byBlock.Chain, 8);

        std::vector<uint8_t> expected = plain, got = plain;
        for (std::size_t k = 0; k + 8 <= bytes; k += 8) {
            vorkellb::BlowfishEncryptCBC(byBlock, expected.data() + k, expected.data() + k);
        }
        vorkellb::BlowfishEncryptCBCBuffer(byBuffer, got.data(), got.size());
        EXPECT_EQ(ToHex(got.data(), got.size()), ToHex(expected.data(), expected.size()));
        EXPECT_EQ(ToHex(byBuffer.Chain, 8), ToHex(byBlock.Chain, 8));

        std::memcpy(byBlock.Chain, start, 8);
        std::memcpy(byBuffer.Chain, start, 8);
        for (std::size_t k = 0; k + 8 <= bytes; k += 8) {
            vorkellb::BlowfishDecryptCBC(byBlock, expected.data() + k, expected.data() + k);
        }
        vorkellb::BlowfishDecryptCBCBuffer(byBuffer, got.data(), got.size());
        EXPECT_EQ(ToHex(got.data(), got.size()), ToHex(expected.data(), expected.size()));
        EXPECT_EQ(ToHex(got.data(), got.size()), ToHex(plain.data(), plain.size()));
        EXPECT_EQ(ToHex(byBuffer.Chain, 8), ToHex(byBlock.Chain, 8));
    }
}

// Several buffers enciphered together give each the bytes of its own chain
// from the initial vector, block by block: for counts that fill the side-by-
// side lanes, leave some over or fill none, and for lengths with a ragged
// tail (left as it is); the chain is left at the initial vector.
TEST(Blowfish, SeveralBuffersTogetherMatchEachItsOwnChain) {
    const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
    const uint8_t iv[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u, 40u}) {
        for (std::size_t bytes : {8u, 13u, 104u, 4096u}) {
            SCOPED_TRACE(std::to_string(count) + " x " + std::to_string(bytes));
            TBlowfishContext byBlock{}, together{};
            vorkellb::BlowfishInit(byBlock, key, sizeof key, iv);
            vorkellb::BlowfishInit(together, key, sizeof key, iv);
            std::vector<std::vector<uint8_t>> expected(count), got(count);
            std::vector<uint8_t*> pointers;
            for (std::size_t b = 0; b < count; ++b) {
                expected[b].resize(bytes);
                for (std::size_t i = 0; i < bytes; ++i) expected[b][i] = static_cast<uint8_t>(i * 37 + b * 101 + 1);
                got[b] = expected[b];
                pointers.push_back(got[b].data());
                vorkellb::BlowfishReset(byBlock);
                for (std::size_t k = 0; k + 8 <= bytes; k += 8) {
                    vorkellb::BlowfishEncryptCBC(byBlock, expected[b].data() + k, expected[b].data() + k);
                }
            }
            // A chain left elsewhere by an earlier buffer: each chain still
            // starts from the initial vector.
            uint8_t earlier[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            vorkellb::BlowfishEncryptCBC(together, earlier, earlier);
            vorkellb::BlowfishEncryptCBCBuffers(together, pointers.data(), count, bytes / 8 * 8);
            for (std::size_t b = 0; b < count; ++b) {
                EXPECT_EQ(ToHex(got[b].data(), bytes), ToHex(expected[b].data(), bytes)) << "buffer " << b;
            }
            EXPECT_EQ(ToHex(together.Chain, 8), ToHex(iv, 8));
        }
    }
}

// Chains of mixed lengths, some with their front already enciphered (the
// chain goes on from the enciphered block before the offset), through the
// lanes that hand over as chains end: each buffer ends as the whole buffer
// enciphered on its own chain from the initial vector; empty jobs and
// ragged tails are left alone, and the context's chain is not touched.
TEST(Blowfish, ChainsFinishedFromAnOffsetMatchEachBufferEncipheredWhole) {
    const uint8_t key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                             0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
    const uint8_t iv[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    struct TCase {
        std::size_t Size;
        std::size_t Offset;
    };
    const std::vector<std::vector<TCase>> runs = {
        {{4096, 0}},
        {{4096, 2048}, {4096, 4088}, {4096, 4096}},
        {{1024, 0}, {4096, 8}, {13, 0}, {104, 96}, {4096, 3000 / 8 * 8}},
        {{512, 0}, {512, 256}, {512, 504}, {4096, 0}, {4096, 1024}, {7, 0}, {4100, 4096}, {64, 16}, {8, 0}},
        // More chains than lanes, of lengths that end at different steps.
        {{4096, 0}, {4096, 0}, {512, 0}, {4096, 8}, {1024, 0}, {4096, 0}, {96, 0}, {4096, 2048}, {4096, 0},
         {0, 0}, {4096, 0}, {2048, 0}, {4096, 0}, {8, 0}, {4096, 4000 / 8 * 8}, {4096, 0}, {4096, 0}, {40, 0}},
    };
    for (std::size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TBlowfishContext byBlock{}, chains{};
        vorkellb::BlowfishInit(byBlock, key, sizeof key, iv);
        vorkellb::BlowfishInit(chains, key, sizeof key, iv);
        const std::vector<TCase>& cases = runs[run];
        std::vector<std::vector<uint8_t>> expected(cases.size()), got(cases.size());
        std::vector<vorkellb::TBlowfishChainJob> jobs;
        for (std::size_t b = 0; b < cases.size(); ++b) {
            const std::size_t bytes = cases[b].Size;
            expected[b].resize(bytes);
            for (std::size_t i = 0; i < bytes; ++i) expected[b][i] = static_cast<uint8_t>(i * 29 + b * 83 + 5);
            got[b] = expected[b];
            vorkellb::BlowfishReset(byBlock);
            for (std::size_t k = 0; k + 8 <= bytes; k += 8) {
                vorkellb::BlowfishEncryptCBC(byBlock, expected[b].data() + k, expected[b].data() + k);
            }
            // The front before the offset is already stored enciphered.
            std::copy(expected[b].begin(), expected[b].begin() + static_cast<std::ptrdiff_t>(cases[b].Offset),
                      got[b].begin());
            jobs.push_back({got[b].data(), cases[b].Offset, bytes / 8 * 8});
        }
        uint8_t chainBefore[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        std::memcpy(chains.Chain, chainBefore, 8);
        vorkellb::BlowfishEncryptCBCChains(chains, jobs.data(), jobs.size());
        for (std::size_t b = 0; b < cases.size(); ++b) {
            EXPECT_EQ(ToHex(got[b].data(), cases[b].Size), ToHex(expected[b].data(), cases[b].Size)) << "buffer " << b;
        }
        EXPECT_EQ(ToHex(chains.Chain, 8), ToHex(chainBefore, 8));
    }
}

TEST(Blowfish, ContextHoldsVectorChainBoxesAndPArrayIn4184Bytes) {
    EXPECT_EQ(sizeof(TBlowfishContext), 4184u);
    EXPECT_EQ(offsetof(TBlowfishContext, InitialVector), 0u);
    EXPECT_EQ(offsetof(TBlowfishContext, Chain), 8u);
    EXPECT_EQ(offsetof(TBlowfishContext, S), 16u);
    EXPECT_EQ(offsetof(TBlowfishContext, P), 16u + 4096u);
}

TEST(Blowfish, XorBytesCombinesEachByte) {
    const uint8_t a[5] = {0x00, 0xFF, 0x0F, 0xAA, 0x12};
    const uint8_t b[5] = {0xFF, 0xFF, 0xF0, 0x55, 0x12};
    uint8_t d[5];
    vorkellb::XorBytes(a, b, d, 5);
    EXPECT_EQ(ToHex(d, 5), "FF00FFFF00");
}

}  // namespace
