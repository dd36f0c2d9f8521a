/*
 * Computes MD5 digests in two ways. A message that arrives in pieces goes through MD5Init, any
 * number of MD5Update calls and then MD5Final, with the unfinished block and the bit count carried
 * in the context between calls. A message already whole in memory goes through MD5DigestOfBuffer,
 * which needs no context. Both feed 64-byte blocks to MD5Transform and add the same padding, so
 * the same bytes give the same digest either way.
 */
#include "engine/storage/crypto/md5.h"

#include <cstring>

namespace vorkellb {
namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 01 02 03 04
// gives 0x04030201.
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The four auxiliary functions and the step that applies them.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// F with the roles changed: each bit of z picks the bit of x where it is 1 and of y where it is 0.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Only a changes. The function is a template argument, so the compiler can inline it into each of
// the 64 steps.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a = b + RotateLeft(a + Fn(b, c, d) + x + t, s);
}

}  // namespace

void MD5Init(TMD5Context& Context) {
    Context.State[0] = 0x67452301;
    Context.State[1] = 0xEFCDAB89;
    Context.State[2] = 0x98BADCFE;
    Context.State[3] = 0x10325476;
    Context.Count[0] = 0;
    Context.Count[1] = 0;
    std::memset(Context.Buffer, 0, sizeof(Context.Buffer));
}

// Works on copies of the state words, because the old values are needed again for the additions at
// the end.
void MD5Transform(uint32_t State[4], const uint8_t Block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(Block + 4 * i);
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];

    // The arguments rotate instead of the values: a, d, c and b are updated in turn. Each step
    // uses the result of the one before, so the order is fixed.
    Step<F>(a, b, c, d, x[0], 7, 0xD76AA478);
    Step<F>(d, a, b, c, x[1], 12, 0xE8C7B756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070DB);
    Step<F>(b, c, d, a, x[3], 22, 0xC1BDCEEE);
    Step<F>(a, b, c, d, x[4], 7, 0xF57C0FAF);
    Step<F>(d, a, b, c, x[5], 12, 0x4787C62A);
    Step<F>(c, d, a, b, x[6], 17, 0xA8304613);
    Step<F>(b, c, d, a, x[7], 22, 0xFD469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098D8);
    Step<F>(d, a, b, c, x[9], 12, 0x8B44F7AF);
    Step<F>(c, d, a, b, x[10], 17, 0xFFFF5BB1);
    Step<F>(b, c, d, a, x[11], 22, 0x895CD7BE);
    Step<F>(a, b, c, d, x[12], 7, 0x6B901122);
    Step<F>(d, a, b, c, x[13], 12, 0xFD987193);
    Step<F>(c, d, a, b, x[14], 17, 0xA679438E);
    Step<F>(b, c, d, a, x[15], 22, 0x49B40821);

    // The second round takes the words in steps of 5 modulo 16, from 1: 1, 6, 11, 0 and so on.
    Step<G>(a, b, c, d, x[1], 5, 0xF61E2562);
    Step<G>(d, a, b, c, x[6], 9, 0xC040B340);
    Step<G>(c, d, a, b, x[11], 14, 0x265E5A51);
    Step<G>(b, c, d, a, x[0], 20, 0xE9B6C7AA);
    Step<G>(a, b, c, d, x[5], 5, 0xD62F105D);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xD8A1E681);
    Step<G>(b, c, d, a, x[4], 20, 0xE7D3FBC8);
    Step<G>(a, b, c, d, x[9], 5, 0x21E1CDE6);
    Step<G>(d, a, b, c, x[14], 9, 0xC33707D6);
    Step<G>(c, d, a, b, x[3], 14, 0xF4D50D87);
    Step<G>(b, c, d, a, x[8], 20, 0x455A14ED);
    Step<G>(a, b, c, d, x[13], 5, 0xA9E3E905);
    Step<G>(d, a, b, c, x[2], 9, 0xFCEFA3F8);
    Step<G>(c, d, a, b, x[7], 14, 0x676F02D9);
    Step<G>(b, c, d, a, x[12], 20, 0x8D2A4C8A);

    // Here the word index starts at 5 and advances by 3 modulo 16.
    Step<H>(a, b, c, d, x[5], 4, 0xFFFA3942);
    Step<H>(d, a, b, c, x[8], 11, 0x8771F681);
    Step<H>(c, d, a, b, x[11], 16, 0x6D9D6122);
    Step<H>(b, c, d, a, x[14], 23, 0xFDE5380C);
    Step<H>(a, b, c, d, x[1], 4, 0xA4BEEA44);
    Step<H>(d, a, b, c, x[4], 11, 0x4BDECFA9);
    Step<H>(c, d, a, b, x[7], 16, 0xF6BB4B60);
    Step<H>(b, c, d, a, x[10], 23, 0xBEBFBC70);
    Step<H>(a, b, c, d, x[13], 4, 0x289B7EC6);
    Step<H>(d, a, b, c, x[0], 11, 0xEAA127FA);
    Step<H>(c, d, a, b, x[3], 16, 0xD4EF3085);
    Step<H>(b, c, d, a, x[6], 23, 0x04881D05);
    Step<H>(a, b, c, d, x[9], 4, 0xD9D4D039);
    Step<H>(d, a, b, c, x[12], 11, 0xE6DB99E5);
    Step<H>(c, d, a, b, x[15], 16, 0x1FA27CF8);
    Step<H>(b, c, d, a, x[2], 23, 0xC4AC5665);

    // Here the word index starts at 0 and advances by 7 modulo 16.
    Step<I>(a, b, c, d, x[0], 6, 0xF4292244);
    Step<I>(d, a, b, c, x[7], 10, 0x432AFF97);
    Step<I>(c, d, a, b, x[14], 15, 0xAB9423A7);
    Step<I>(b, c, d, a, x[5], 21, 0xFC93A039);
    Step<I>(a, b, c, d, x[12], 6, 0x655B59C3);
    Step<I>(d, a, b, c, x[3], 10, 0x8F0CCC92);
    Step<I>(c, d, a, b, x[10], 15, 0xFFEFF47D);
    Step<I>(b, c, d, a, x[1], 21, 0x85845DD1);
    Step<I>(a, b, c, d, x[8], 6, 0x6FA87E4F);
    Step<I>(d, a, b, c, x[15], 10, 0xFE2CE6E0);
    Step<I>(c, d, a, b, x[6], 15, 0xA3014314);
    Step<I>(b, c, d, a, x[13], 21, 0x4E0811A1);
    Step<I>(a, b, c, d, x[4], 6, 0xF7537E82);
    Step<I>(d, a, b, c, x[11], 10, 0xBD3AF235);
    Step<I>(c, d, a, b, x[2], 15, 0x2AD7D2BB);
    Step<I>(b, c, d, a, x[9], 21, 0xEB86D391);

    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
}

void MD5Update(TMD5Context& Context, const void* Input, std::size_t Length) {
    const auto* in = static_cast<const uint8_t*>(Input);
    // Bytes waiting in Buffer, taken before the count changes. The low word is enough, as 2^32
    // bits is a whole number of blocks. After 70 bytes, 560 >> 3 is 70, and 70 & 63 leaves 6.
    std::size_t used = (Context.Count[0] >> 3) & 63;

    // The bit count is a 64-bit number kept in two words.
    uint64_t bits = (uint64_t(Context.Count[1]) << 32 | Context.Count[0]) + (uint64_t(Length) << 3);
    Context.Count[0] = uint32_t(bits);
    Context.Count[1] = uint32_t(bits >> 32);

    if (used != 0) {
        std::size_t room = 64 - used;
        // An exact fit goes on to the transform, so Buffer never stays full between calls: with 60
        // bytes waiting, 4 more complete the block.
        if (Length < room) {
            std::memcpy(Context.Buffer + used, in, Length);
            return;
        }
        std::memcpy(Context.Buffer + used, in, room);
        MD5Transform(Context.State, Context.Buffer);
        in += room;
        Length -= room;
    }
    while (Length >= 64) {
        MD5Transform(Context.State, in);
        in += 64;
        Length -= 64;
    }
    // Buffer is empty at this point, so the tail starts at its front.
    if (Length != 0) std::memcpy(Context.Buffer, in, Length);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
    uint8_t lengthBytes[8];
    // The length is saved before padding, because MD5Update counts the padding bytes too.
    StoreLE32(lengthBytes, Context.Count[0]);
    StoreLE32(lengthBytes + 4, Context.Count[1]);

    static const uint8_t padding[64] = {0x80};
    std::size_t used = (Context.Count[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes used it adds 53; with 56
    // used there is no room left, so it adds 64 and the message takes another block. At least one
    // byte is added, for the 0x80 mark.
    std::size_t padLength = used < 56 ? 56 - used : 120 - used;
    MD5Update(Context, padding, padLength);
    // Completes the last block, so State is final after this call.
    MD5Update(Context, lengthBytes, 8);

    for (int i = 0; i < 4; ++i) StoreLE32(Digest.Bytes.data() + 4 * i, Context.State[i]);
    // Nothing of the message stays behind in the context.
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&Context);
    // The writes are volatile so the compiler cannot drop them. The context needs MD5Init before
    // it is used again.
    for (std::size_t i = 0; i < sizeof(Context); ++i) wipe[i] = 0;
}

TMD5Digest MD5DigestOfBuffer(const void* Buffer, std::size_t ByteCount) {
    // In one go: the whole blocks straight from Buffer, the tail with its
    // padding and bit count in the last one or two blocks (every record
    // write hashes its record, most in a block or two).
    uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    const auto* in = static_cast<const uint8_t*>(Buffer);
    std::size_t rest = ByteCount;
    for (; rest >= 64; rest -= 64, in += 64) MD5Transform(state, in);
    uint8_t tail[128];
    // 55 bytes, the 0x80 mark and the 8 length bytes fill one block exactly; from 56 on a second
    // is needed.
    const std::size_t blocks = rest < 56 ? 1 : 2;
    if (rest != 0) std::memcpy(tail, in, rest);
    tail[rest] = 0x80;
    // Clears the gap between the mark and the length field: 0 bytes when rest is 55, 63 when it is
    // 56.
    std::memset(tail + rest + 1, 0, blocks * 64 - 8 - (rest + 1));
    const uint64_t bits = uint64_t(ByteCount) << 3;
    StoreLE32(tail + blocks * 64 - 8, uint32_t(bits));
    StoreLE32(tail + blocks * 64 - 4, uint32_t(bits >> 32));
    MD5Transform(state, tail);
    if (blocks == 2) MD5Transform(state, tail + 64);
    TMD5Digest digest;
    for (int i = 0; i < 4; ++i) StoreLE32(digest.Bytes.data() + 4 * i, state[i]);
    // Nothing of the message stays behind on the stack.
    explicit_bzero(tail, sizeof(tail));
    // The digest has been copied out by now. Unlike a plain memset, explicit_bzero is not
    // optimized away.
    explicit_bzero(state, sizeof(state));
    return digest;
}

TMD5Digest MD5DigestOfText(std::string_view Text) { return MD5DigestOfBuffer(Text.data(), Text.size()); }

std::string MD5DigestToHex(const TMD5Digest& Digest) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(32);
    // The high half of each byte comes first, so 0x0F becomes "0F".
    for (uint8_t b : Digest.Bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool SameMD5Digest(const TMD5Digest& Digest1, const TMD5Digest& Digest2) {
    return Digest1.A() == Digest2.A() && Digest1.B() == Digest2.B() && Digest1.C() == Digest2.C() &&
           Digest1.D() == Digest2.D();
}

}  // namespace vorkellb
