// Several CBC chains of the built-in cipher enciphered side by side. Within
// one chain each block waits for the one before it; separate chains do not
// wait for each other, so running them in lockstep lets their table lookups
// overlap. Each chain's result is the one it would have on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage/crypto/blowfish.h"

namespace vorkellb {

// One chain of CBC encryption in place: the whole 8-byte blocks of Data from
// byte Offset (a multiple of 8) to byte Size. The chain starts from the 8
// enciphered bytes before Offset, or from the initial vector at offset 0, so
// a buffer whose front is already enciphered can be finished alone.
struct TBlowfishChainJob {
    uint8_t* Data = nullptr;
    std::size_t Offset = 0;
    std::size_t Size = 0;
};

// Enciphers each job as its own chain, up to eight side by side (a chain
// that ends hands its lane to the next job). The context's chain is left as
// it was.
void BlowfishEncryptCBCChains(const TBlowfishContext& Context, const TBlowfishChainJob* Jobs, std::size_t Count);

}  // namespace vorkellb
