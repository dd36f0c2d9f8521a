// Blowfish, the engine's built-in cipher: 16 rounds with the standard
// initial P-array and S-boxes, in ECB form for single blocks and in CBC form
// with a chaining block kept in the context. The engine keys it with the MD5
// digest of a password and a zero initial vector, and enciphers every buffer
// as a chain of its own (the engine manager's Encrypt and Decrypt).
//
// A context belongs to whoever set it up; because it carries the chain from
// one block to the next it must serve one buffer at a time. The routines keep
// no other state and take no locks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorkellb {

// The cipher state, in this order: the initial vector, the chaining block,
// the four S-boxes and the P-array (4,184 bytes).
struct TBlowfishContext {
    uint8_t InitialVector[8];
    uint8_t Chain[8];
    uint32_t S[4][256];
    uint32_t P[18];
};
static_assert(sizeof(TBlowfishContext) == 4184);

// Sets up the key schedule for Key (KeyLength bytes, taken as a cycle) and
// stores IV (8 bytes; zeros when null) as initial vector and chaining block.
void BlowfishInit(TBlowfishContext& Context, const void* Key, int32_t KeyLength, const void* IV = nullptr);

// One 8-byte block; bytes 0-3 are the left half and 4-7 the right half, each
// big-endian. In and Out may be the same block.
void BlowfishEncryptBlock(const TBlowfishContext& Context, const void* In, void* Out);
void BlowfishDecryptBlock(const TBlowfishContext& Context, const void* In, void* Out);

// CBC: Out = E(In xor chain), the chain becomes Out; and the inverse, where
// the chain becomes the enciphered In. In and Out may be the same block.
void BlowfishEncryptCBC(TBlowfishContext& Context, const void* In, void* Out);
void BlowfishDecryptCBC(TBlowfishContext& Context, const void* In, void* Out);

// CBC over the whole 8-byte blocks of Buffer (Bytes / 8 of them) in place,
// the chain carried on from the context and left there: the same bytes as
// BlowfishEncryptCBC / BlowfishDecryptCBC block by block, without a call
// and a trip of the chain through memory per block.
void BlowfishEncryptCBCBuffer(TBlowfishContext& Context, void* Buffer, std::size_t Bytes);
void BlowfishDecryptCBCBuffer(TBlowfishContext& Context, void* Buffer, std::size_t Bytes);

// Count buffers of Bytes each (whole 8-byte blocks), each enciphered in
// place as a chain of its own from the initial vector: the same bytes as a
// reset and BlowfishEncryptCBCBuffer per buffer, several chains at a time.
// The chain is left at the initial vector.
void BlowfishEncryptCBCBuffers(TBlowfishContext& Context, uint8_t* const* Buffers, std::size_t Count,
                               std::size_t Bytes);

// The chain goes back to the initial vector.
void BlowfishReset(TBlowfishContext& Context);

// Destination[i] = A[i] xor B[i] for Count bytes.
void XorBytes(const void* A, const void* B, void* Destination, std::size_t Count);

}  // namespace vorkellb
