// vorkel-probe commands of the engine's digests, cipher and word splitting:
//   md5 TEXT                      the 16 digest bytes
//   encrypt PASSWORD HEXBYTES     the buffer enciphered as the engine does it
//   decrypt PASSWORD HEXBYTES     the buffer deciphered as the engine does it
//   words TEXT [--partial]        BuildWordList with the default sets and
//                                 Occurrences: one "WORD COUNT" per line
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/text/locale_string_list.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/password.h"
#include "tests/tools/probe.h"

namespace {

int Usage(const char* text) {
    std::fprintf(stderr, "usage: vorkel-probe %s\n", text);
    return 2;
}

int Md5Command(const probe::Args& args) {
    if (args.size() != 1) return Usage("md5 TEXT");
    const auto digest = vorkellb::MD5DigestOfText(args[0]);
    probe::PrintLine(probe::HexBytes(digest.data(), digest.size()));
    return 0;
}

int CipherCommand(const probe::Args& args, bool encrypt) {
    if (args.size() != 2) return Usage(encrypt ? "encrypt PASSWORD HEXBYTES" : "decrypt PASSWORD HEXBYTES");
    vorkelen::TVORKELPassword password(nullptr);
    password.Initialize(args[0]);
    std::vector<uint8_t> buffer = probe::ParseHexBytes(args[1]);
    auto& hooks = vorkelen::GetEngineManager().Hooks();
    if (encrypt) {
        hooks.Encrypt(password.Data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    } else {
        hooks.Decrypt(password.Data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    }
    probe::PrintLine(probe::HexBytes(buffer.data(), buffer.size()));
    return 0;
}

int WordsCommand(const probe::Args& args) {
    const probe::Args positional = probe::Positional(args);
    if (positional.size() != 1) return Usage("words TEXT [--partial]");
    const std::string& text = positional[0];
    using vorkelen::TVORKELEngineHooks;
    vorkellb::TVORKELLocaleStringList words;
    vorkelen::GetEngineManager().Hooks().BuildWordList(
        "", "", text.data(), static_cast<int32_t>(text.size()), words,
        TVORKELEngineHooks::GetDefaultTextIndexSpaceChars(), TVORKELEngineHooks::GetDefaultTextIndexIncludeChars(),
        /*Occurrences=*/true, /*PartialWords=*/probe::Flag(args, "--partial"));
    for (int i = 0; i < words.Count(); ++i) {
        const auto count = reinterpret_cast<intptr_t>(words.GetObject(i));
        probe::PrintLine(words[i] + " " + std::to_string(count));
    }
    return 0;
}

const probe::ProbeCommand md5_command("md5", Md5Command);
const probe::ProbeCommand encrypt_command("encrypt", [](const probe::Args& args) { return CipherCommand(args, true); });
const probe::ProbeCommand decrypt_command("decrypt", [](const probe::Args& args) { return CipherCommand(args, false); });
const probe::ProbeCommand words_command("words", WordsCommand);

}  // namespace
