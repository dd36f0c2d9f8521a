// MD5 message digests: the file signature in every table-file header,
// password digests and cipher keys, record hashes, and the signatures of
// remote headers and compressed copies all are 16-byte MD5 digests.
//
// Everything here is free of shared state and may run on any thread. A
// digest is a plain value; a context lives for one digest only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorkellb {

// The 16 digest bytes in their standard order. The engine also views them as
// four little-endian 32-bit words A, B, C, D (bytes 0-3, 4-7, 8-11, 12-15);
// two digests are equal when all four words are, that is when all bytes are.
struct TMD5Digest {
    std::array<uint8_t, 16> Bytes{};

    uint32_t A() const { return Word(0); }
    uint32_t B() const { return Word(1); }
    uint32_t C() const { return Word(2); }
    uint32_t D() const { return Word(3); }

    uint8_t* data() { return Bytes.data(); }
    const uint8_t* data() const { return Bytes.data(); }
    static constexpr std::size_t size() { return 16; }

    friend bool operator==(const TMD5Digest&, const TMD5Digest&) = default;

private:
    uint32_t Word(int Index) const {
        const uint8_t* p = Bytes.data() + 4 * Index;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
};
static_assert(sizeof(TMD5Digest) == 16);

// The running state of one digest: the four state words, the message length
// in bits (low word first) and the block not yet transformed.
struct TMD5Context {
    uint32_t State[4];
    uint32_t Count[2];
    uint8_t Buffer[64];
};

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Input, std::size_t Length);
// Pads the message, writes the digest and zeroes the context.
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);
// One 64-byte block through the four rounds.
void MD5Transform(uint32_t State[4], const uint8_t Block[64]);

TMD5Digest MD5DigestOfBuffer(const void* Buffer, std::size_t ByteCount);
// Digests every byte of the text, zero bytes included.
TMD5Digest MD5DigestOfText(std::string_view Text);
// 32 upper-case hexadecimal digits, the bytes in digest order.
std::string MD5DigestToHex(const TMD5Digest& Digest);
bool SameMD5Digest(const TMD5Digest& Digest1, const TMD5Digest& Digest2);

}  // namespace vorkellb
