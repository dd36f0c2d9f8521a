// TVORKELPassword: one password with its MD5 digest and the cipher context
// keyed by that digest. A session manager keeps one per password it knows; an
// open encrypted table keeps a copy of the matching one as its data password,
// which shares the original's cipher context.
//
// Ownership: an object initialised with Initialize owns its cipher context
// (DataSize above 0) and frees it when destroyed; a Copy shares the source's
// context (DataSize 0) and must not outlive the source. A context carries its
// CBC chain, so a password and its copies serve one buffer at a time, on the
// thread that works for the password's session. No locks.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/crypto/md5.h"

namespace vorkelen {

class TVORKELSessionManager;

class TVORKELPassword : public vorkellb::TVORKELBaseObject {
public:
    // Owner: the session manager that creates the object; no password yet.
    explicit TVORKELPassword(TVORKELSessionManager* Owner);
    // Frees the cipher context when this object owns it.
    ~TVORKELPassword() override;

    // Takes the text, its digest (MD5 of every byte) and a cipher context
    // from the engine manager's CryptoInit keyed by the 16 digest bytes.
    void Initialize(const std::string& Password);

    // True when Value, deciphered with this password's context, equals this
    // password's digest: an encrypted table stores its password's digest
    // enciphered with that password's own cipher.
    bool CompareDigest(const vorkellb::TMD5Digest& Value);
    // True when the texts are equal, letter case included.
    bool ComparePassword(const std::string& Value) const;

    // Takes Value's text, digest and cipher context; the context stays
    // Value's, so this object never frees it.
    void Copy(const TVORKELPassword& Value);

    TVORKELSessionManager* SessionManager() const { return FSessionManager; }
    const std::string& Password() const { return FPassword; }
    const vorkellb::TMD5Digest& Digest() const { return FDigest; }
    // The cipher context to hand to the engine manager's Encrypt and Decrypt.
    void* Data() const { return FData; }
    // The context's size when this object owns it, 0 when it shares one.
    int32_t DataSize() const { return FDataSize; }

private:
    void FreeData();

    TVORKELSessionManager* FSessionManager;
    std::string FPassword;
    vorkellb::TMD5Digest FDigest{};
    void* FData = nullptr;
    int32_t FDataSize = 0;
};

}  // namespace vorkelen
