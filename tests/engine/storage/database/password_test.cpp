/*
 * Checks the password object against the engine's cipher hooks: what it derives from a text, how
 * it enciphers buffers of different lengths, how it recognises a stored digest and what a copy
 * shares with its source. Each test builds its passwords without a session manager and hands their
 * Data() to the Encrypt and Decrypt hooks as the cipher context. That context carries the chaining
 * state, so several tests repeat an operation to show that the state is reset after the first run.
 * Expected values come from a separately keyed Blowfish context and from a fixed byte sequence.
 */
#include "engine/storage/database/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/manager/engine_manager.h"

namespace {

using vorkelen::GetEngineManager;
using vorkelen::TVORKELPassword;

std::unique_ptr<TVORKELPassword> MakePassword(const std::string& text) {
    auto password = std::make_unique<TVORKELPassword>(nullptr);
    password->Initialize(text);
    return password;
}

void Encrypt(const TVORKELPassword& password, std::vector<uint8_t>& buffer) {
    GetEngineManager().Hooks().Encrypt(password.Data(), buffer.data(), static_cast<int32_t>(buffer.size()));
}

void Decrypt(const TVORKELPassword& password, std::vector<uint8_t>& buffer) {
    GetEngineManager().Hooks().Decrypt(password.Data(), buffer.data(), static_cast<int32_t>(buffer.size()));
}

// What an encrypted table stores in its header: the password's digest,
// enciphered with that password's own cipher.
vorkellb::TMD5Digest StoredDigestOf(const TVORKELPassword& password) {
    vorkellb::TMD5Digest stored = password.Digest();
    // The digest is 16 bytes, two whole cipher blocks, so no part of it is left plain as a short
    // tail.
    GetEngineManager().Hooks().Encrypt(password.Data(), stored.data(), 16);
    return stored;
}

TEST(Password, InitializeKeepsTextDigestAndAnOwnedContext) {
    auto password = MakePassword("Hanakiro");
    EXPECT_EQ(password->Password(), "Hanakiro");
    EXPECT_EQ(password->Digest(), vorkellb::MD5DigestOfText("Hanakiro"));
    EXPECT_NE(password->Data(), nullptr);
    // An initialized password reports the size of the context it owns; an object that merely
    // shares a context reports 0, as the copy test below shows.
    EXPECT_EQ(password->DataSize(), 4184);
    EXPECT_EQ(password->SessionManager(), nullptr);
}

TEST(Password, EveryBufferLengthRoundTripsWithTheShortTailLeftPlain) {
    auto password = MakePassword("diary");
    for (std::size_t length = 0; length <= 40; ++length) {
        std::vector<uint8_t> plain(length);
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(0x41 + i);
        auto buffer = plain;
        Encrypt(*password, buffer);
        // Rounds down to whole 8-byte blocks: for length 21 this is 16, so bytes 0 to 15 must
        // change block by block and bytes 16 to 20 must stay as they were.
        const std::size_t whole = length / 8 * 8;
        for (std::size_t k = 0; k < whole; k += 8) {
            EXPECT_NE(0, std::memcmp(buffer.data() + k, plain.data() + k, 8)) << "length " << length << " block " << k / 8;
        }
        EXPECT_TRUE(std::equal(buffer.begin() + whole, buffer.end(), plain.begin() + whole)) << "length " << length;
        Decrypt(*password, buffer);
        EXPECT_EQ(buffer, plain) << "length " << length;
    }
}

TEST(Password, EveryBufferStartsFromTheZeroVector) {
    auto password = MakePassword("diary");
    // Two equal buffers enciphered one after the other: if the chain ran on from the first call,
    // the second result would differ.
    std::vector<uint8_t> first(16, 0x20), second(16, 0x20);
    Encrypt(*password, first);
    Encrypt(*password, second);
    EXPECT_EQ(first, second);

    // Seven bytes are no block, but the chain is still reset afterwards.
    std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
    Encrypt(*password, seven);
    EXPECT_EQ(seven, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));

    // The buffer is Blowfish CBC keyed by the digest, from a zero vector.
    vorkellb::TBlowfishContext reference;
    vorkellb::BlowfishInit(reference, password->Digest().data(), 16);
    std::vector<uint8_t> expected(16, 0x20);
    // No vector is passed in, so the reference context itself carries the first block's ciphertext
    // into the second call; both calls work in place.
    vorkellb::BlowfishEncryptCBC(reference, expected.data(), expected.data());
    vorkellb::BlowfishEncryptCBC(reference, expected.data() + 8, expected.data() + 8);
    EXPECT_EQ(first, expected);
}

// Stored tables depend on these exact bytes: the key is the digest of the
// password, halves are big-endian, the chain starts from zero and the tail
// stays plain.
TEST(Password, EnciphersToTheBytesStoredTablesHold) {
    auto password = MakePassword("Hanakiro");
    std::vector<uint8_t> buffer = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    Encrypt(*password, buffer);
    // Of the 18 input bytes, the first 16 form two blocks and are enciphered, while the last two,
    // G and H, appear unchanged.
    const std::vector<uint8_t> expected = {0x8A, 0xC7, 0x9D, 0x2C, 0xA1, 0x50, 0x79, 0x4D, 0xDF,
                                           0xC1, 0xE1, 0x90, 0xDA, 0x41, 0xA6, 0x57, 'G',  'H'};
    EXPECT_EQ(buffer, expected);
}

TEST(Password, StoredDigestOpensOnlyWithTheSamePassword) {
    auto password = MakePassword("Secret");
    const auto stored = StoredDigestOf(*password);
    EXPECT_NE(stored, password->Digest());
    EXPECT_TRUE(password->CompareDigest(stored));
    // The check leaves the cipher ready for the next buffer.
    EXPECT_TRUE(password->CompareDigest(stored));

    for (const char* other : {"secret", "SECRET", "Secret ", "", "Other"}) {
        auto wrong = MakePassword(other);
        EXPECT_FALSE(wrong->CompareDigest(stored)) << '"' << other << '"';
    }
}

TEST(Password, ComparePasswordKeepsLetterCase) {
    auto password = MakePassword("Secret");
    EXPECT_TRUE(password->ComparePassword("Secret"));
    EXPECT_FALSE(password->ComparePassword("secret"));
    EXPECT_FALSE(password->ComparePassword("Secret2"));
}

TEST(Password, CopySharesTheContextAndFreeingItLeavesTheSourceUsable) {
    auto source = MakePassword("shared");
    // Taken before any copy exists, so the later comparisons show that the source's context still
    // works after each sharing object is gone.
    const auto stored = StoredDigestOf(*source);
    {
        TVORKELPassword copy(nullptr);
        copy.Copy(*source);
        EXPECT_EQ(copy.Password(), "shared");
        EXPECT_EQ(copy.Digest(), source->Digest());
        EXPECT_EQ(copy.Data(), source->Data());
        EXPECT_EQ(copy.DataSize(), 0);
        EXPECT_TRUE(copy.CompareDigest(stored));
    }
    EXPECT_EQ(source->DataSize(), 4184);
    EXPECT_TRUE(source->CompareDigest(stored));

    // A copy into an object with a context of its own releases that context
    // and shares the source's.
    auto other = MakePassword("other");
    other->Copy(*source);
    EXPECT_EQ(other->Data(), source->Data());
    EXPECT_EQ(other->DataSize(), 0);
    // Destroying the sharing object must leave the context alone, because the source still owns
    // and uses it.
    other.reset();
    EXPECT_TRUE(source->CompareDigest(stored));
}

}  // namespace
