/*
 * Turns a password text into an MD5 digest and a cipher context keyed by it, then checks plain
 * texts or enciphered digests against them. Copies borrow the context, and a size above 0 marks
 * the object that frees it.
 */
#include "engine/storage/database/password.h"

#include <cstdlib>

#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

TVORKELPassword::TVORKELPassword(TVORKELSessionManager* Owner) : FSessionManager(Owner) {}

TVORKELPassword::~TVORKELPassword() { FreeData(); }

void TVORKELPassword::FreeData() {
    // A copy has size 0 and only drops its pointer; the context still belongs to its source.
    if (FDataSize > 0) std::free(FData);
    FData = nullptr;
    FDataSize = 0;
}

void TVORKELPassword::Initialize(const std::string& Password) {
    FreeData();
    FPassword = Password;
    FDigest = vorkellb::MD5DigestOfText(FPassword);
    void* data = nullptr;
    int32_t dataSize = 0;
    GetEngineManager().Hooks().CryptoInit(FDigest.data(), static_cast<int32_t>(FDigest.size()), data, dataSize);
    FData = data;
    FDataSize = dataSize;
}

bool TVORKELPassword::CompareDigest(const vorkellb::TMD5Digest& Value) {
    vorkellb::TMD5Digest plain = Value;
    GetEngineManager().Hooks().Decrypt(FData, plain.data(), static_cast<int32_t>(plain.size()));
    return vorkellb::SameMD5Digest(plain, FDigest);
}

bool TVORKELPassword::ComparePassword(const std::string& Value) const { return FPassword == Value; }

void TVORKELPassword::Copy(const TVORKELPassword& Value) {
    if (&Value == this) return;
    // A context of our own would otherwise be lost, or freed twice later.
    FreeData();
    FPassword = Value.FPassword;
    FDigest = Value.FDigest;
    // The size stays 0, as FreeData left it, which marks this context as borrowed.
    FData = Value.FData;
}

}  // namespace vorkelen
