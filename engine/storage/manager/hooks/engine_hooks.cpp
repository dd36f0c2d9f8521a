/*
 * Routes the engine's calls either to a handler the program has assigned or to a built-in
 * fallback. Cipher and compression calls fall back to Blowfish and zlib, the text filters let
 * everything through, and custom functions and triggers do nothing. Failures are treated by kind:
 * compression errors become engine errors, text filter errors are swallowed in favour of the
 * unfiltered result, and exceptions from custom functions and triggers reach the caller. Buffer
 * encryption and decryption share the chain stored in the cipher context, so both end by resetting
 * it. Trigger calls share the session's InsideEngine flag, which a scope object raises and
 * restores.
 */
#include "engine/storage/manager/hooks/engine_hooks.h"

#include <cstdlib>

#include "engine/storage/crypto/blowfish.h"
#include "engine/storage/crypto/compression.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/key_encoding.h"
#include "platform/core/string_list.h"

namespace vorkelen {
namespace {

// The cast is valid only for a block that holds a TBlowfishContext. If OnCryptoInit supplies a
// context of another layout, the block and reset hooks must be assigned too, because an empty one
// falls back to this cast.
vorkellb::TBlowfishContext& BuiltInContext(void* Data) { return *static_cast<vorkellb::TBlowfishContext*>(Data); }

// Raises the session's InsideEngine flag for one handler call and lowers it
// again afterwards when it was down before.
class InsideEngineScope {
public:
    // Remembers the flag's earlier state so that scopes can nest: when a handler leads to another
    // trigger on the same session, the inner scope finds the flag already true and leaves it
    // raised, and only the outer one lowers it. A null session makes the scope do nothing.
    explicit InsideEngineScope(TVORKELHookSession* session) : session_(session) {
        if (session_ == nullptr) return;
        wasInside_ = session_->InsideEngine();
        session_->SetInsideEngine(true);
    }
    // Runs during stack unwinding as well, so a handler that throws does not leave the flag
    // raised.
    ~InsideEngineScope() {
        if (session_ != nullptr && !wasInside_) session_->SetInsideEngine(false);
    }
    InsideEngineScope(const InsideEngineScope&) = delete;
    InsideEngineScope& operator=(const InsideEngineScope&) = delete;

private:
    TVORKELHookSession* session_;
    bool wasInside_ = false;
};

}  // namespace

// ---- Cipher -------------------------------------------------------------------

void TVORKELEngineHooks::CryptoInit(const void* Key, int32_t KeyLen, void*& OutData, int32_t& OutDataBytes) {
    if (OnCryptoInit) {
        OnCryptoInit(Key, KeyLen, OutData, OutDataBytes);
        return;
    }
    // Uses calloc rather than new because the block's owner releases it with std::free.
    void* block = std::calloc(1, sizeof(vorkellb::TBlowfishContext));
    if (block == nullptr) throw std::bad_alloc();
    vorkellb::BlowfishInit(BuiltInContext(block), Key, KeyLen);
    OutData = block;
    OutDataBytes = static_cast<int32_t>(sizeof(vorkellb::TBlowfishContext));
}

void TVORKELEngineHooks::EncryptBlock(void* Data, void* BlockBuffer) {
    if (OnEncryptBlock) {
        OnEncryptBlock(Data, BlockBuffer);
    } else {
        // The same pointer is passed as source and destination, so the block is overwritten in
        // place.
        vorkellb::BlowfishEncryptCBC(BuiltInContext(Data), BlockBuffer, BlockBuffer);
    }
}

void TVORKELEngineHooks::DecryptBlock(void* Data, void* BlockBuffer) {
    if (OnDecryptBlock) {
        OnDecryptBlock(Data, BlockBuffer);
    } else {
        vorkellb::BlowfishDecryptCBC(BuiltInContext(Data), BlockBuffer, BlockBuffer);
    }
}

void TVORKELEngineHooks::CryptoReset(void* Data) {
    if (OnCryptoReset) {
        OnCryptoReset(Data);
    } else {
        vorkellb::BlowfishReset(BuiltInContext(Data));
    }
}

void TVORKELEngineHooks::Encrypt(void* Data, void* Buffer, int32_t BufferSize) {
    auto* block = static_cast<uint8_t*>(Buffer);
    // Integer division drops the incomplete tail: 20 bytes give 2 blocks, so 16 bytes are
    // encrypted and the last 4 stay in clear. A zero or negative size gives 0 blocks, but the
    // chain is still reset.
    const int32_t blocks = BufferSize > 0 ? BufferSize / 8 : 0;
    try {
        if (OnEncryptBlock) {
            for (int32_t k = 0; k < blocks; ++k) OnEncryptBlock(Data, block + 8 * k);
        } else {
            vorkellb::BlowfishEncryptCBCBuffer(BuiltInContext(Data), block, static_cast<std::size_t>(blocks) * 8);
        }
    } catch (...) {
        // Without this reset, a failure halfway would leave the chain advanced and the next buffer
        // would start from the wrong vector. The buffer itself is not restored: blocks already
        // processed stay encrypted.
        CryptoReset(Data);
        throw;
    }
    CryptoReset(Data);
}

void TVORKELEngineHooks::Decrypt(void* Data, void* Buffer, int32_t BufferSize) {
    auto* block = static_cast<uint8_t*>(Buffer);
    // Must cut the buffer exactly as Encrypt does, so that the tail left unencrypted there is also
    // left alone here.
    const int32_t blocks = BufferSize > 0 ? BufferSize / 8 : 0;
    try {
        // A hook receives the blocks one at a time in ascending order, which chaining depends on;
        // the built-in cipher takes the whole run in one call.
        if (OnDecryptBlock) {
            for (int32_t k = 0; k < blocks; ++k) OnDecryptBlock(Data, block + 8 * k);
        } else {
            vorkellb::BlowfishDecryptCBCBuffer(BuiltInContext(Data), block, static_cast<std::size_t>(blocks) * 8);
        }
    } catch (...) {
        CryptoReset(Data);
        throw;
    }
    CryptoReset(Data);
}

// ---- Compression ------------------------------------------------------------------

void TVORKELEngineHooks::Compress(const void* InBuffer, int32_t InBytes, uint8_t Level,
                                  std::vector<uint8_t>& OutBuffer) {
    try {
        if (OnCompress) {
            OnCompress(InBuffer, InBytes, Level, OutBuffer);
        } else {
            zlibcomp::ZlibCompressBuffer(InBuffer, InBytes, Level, OutBuffer);
        }
    } catch (...) {
        // Drops partial output before raising, so the caller cannot mistake it for a complete
        // result. The original exception is replaced by the engine's error code.
        OutBuffer.clear();
        OutBuffer.shrink_to_fit();
        GetEngineManager().RaiseError(vorkelcn::VORKEL_COMPRESS);
    }
}

void TVORKELEngineHooks::Decompress(const void* InBuffer, int32_t InBytes, std::vector<uint8_t>& OutBuffer,
                                    int32_t MaxOutBytes) {
    // Collects both kinds of failure, an exception and oversized hook output, so that they share
    // one cleanup and one error below.
    bool failed = false;
    try {
        if (OnDecompress) {
            OnDecompress(InBuffer, InBytes, OutBuffer);
            // The hook is not told the limit, so its output is measured only after it has been
            // produced; zlib receives the limit directly. With MaxOutBytes 100, a hook result of
            // 100 bytes passes and 101 fails, while -1 turns this check off.
            failed = MaxOutBytes >= 0 && OutBuffer.size() > static_cast<std::size_t>(MaxOutBytes);
        } else {
            zlibcomp::ZlibDecompressBuffer(InBuffer, InBytes, OutBuffer, MaxOutBytes);
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        OutBuffer.clear();
        OutBuffer.shrink_to_fit();
        GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    }
}

// ---- Full text -----------------------------------------------------------------------

const std::array<const char*, 22>& TVORKELEngineHooks::DefaultStopWords() {
    static const std::array<const char*, 22> words = {
        "A",  "AN", "AND",  "BE",  "FOR",  "HOW", "IN",  "IS",   "IT",    "OF",  "ON",
        "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL",
    };
    return words;
}

std::string_view TVORKELEngineHooks::TextIndexFilter(const std::string& TableName, const std::string& FieldName,
                                                     std::string_view Text, std::string& Filtered) {
    if (!OnTextIndexFilter) return Text;
    try {
        // The hook edits a copy, so the caller's text is still intact to return if the hook throws
        // partway through.
        Filtered.assign(Text);
        OnTextIndexFilter(TableName, FieldName, Filtered);
        // The returned view points into Filtered, so the caller must keep that string alive and
        // unchanged while using the view.
        return Filtered;
    } catch (...) {
        return Text;
    }
}

void TVORKELEngineHooks::TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                                              const std::string& TextIndexToken, bool& Include) {
    Include = true;
    if (!OnTextIndexTokenFilter) return;
    try {
        OnTextIndexTokenFilter(TableName, FieldName, TextIndexToken, Include);
    } catch (...) {
        // Set again because the handler may have written false before it threw.
        Include = true;
    }
}

void TVORKELEngineHooks::GetDefaultTextIndexParams(platform::TStringList& StopWordsList,
                                                   vorkellb::TVORKELCharSet& TextSpaceChars,
                                                   vorkellb::TVORKELCharSet& TextIncludeChars) {
    // The list is not cleared first, so words already in it stay; the two character sets below are
    // replaced outright.
    for (const char* word : DefaultStopWords()) StopWordsList.Add(word);
    TextSpaceChars = GetDefaultTextIndexSpaceChars();
    TextIncludeChars = GetDefaultTextIndexIncludeChars();
}

vorkellb::TVORKELCharSet TVORKELEngineHooks::GetDefaultTextIndexSpaceChars() {
    vorkellb::TVORKELCharSet set{};
    // The counter is an int because an 8-bit one would wrap after 255 and never end the loop.
    // Character 0 is left out. A tab (9) enters through the range test, while characters above 32
    // need the separator test.
    for (int c = 1; c <= 255; ++c) {
        if (c <= 32 || vorkellb::IsTextIndexSeparatorChar(static_cast<char>(c))) set.Include(static_cast<char>(c));
    }
    return set;
}

vorkellb::TVORKELCharSet TVORKELEngineHooks::GetDefaultTextIndexIncludeChars() {
    vorkellb::TVORKELCharSet set{};
    // Starting at 33 keeps this set clear of the control characters and the space, which belong to
    // the space set.
    for (int c = 33; c <= 255; ++c) {
        if (vorkellb::IsIdentifierChar(static_cast<char>(c))) set.Include(static_cast<char>(c));
    }
    return set;
}

// ---- Custom functions --------------------------------------------------------------

void TVORKELEngineHooks::LoadFunctionDefinitions() {
    // Emptying first keeps a repeated load from adding the same functions twice. Pointers obtained
    // from the earlier table become invalid here. If the hook throws, the definitions it had
    // already added remain.
    FFunctionTable.Clear();
    if (OnGetCustomFunctions) OnGetCustomFunctions(FFunctionTable);
}

void TVORKELEngineHooks::FreeFunctionDefinitions() { FFunctionTable.Clear(); }

void TVORKELEngineHooks::CustomFunction(const std::string& FunctionName, uint16_t InParamCount,
                                        vorkelcn::TVORKELFieldDefinition* const* InParamDefinitions,
                                        const uint8_t* InRecordBuffer, uint8_t ResultDataType, uint8_t ResultSubType,
                                        std::vector<uint8_t>& ResultBuffer) {
    // Clearing first means that a result left over from an earlier call cannot pass for this one
    // when the hook is empty or writes nothing.
    ResultBuffer.clear();
    if (OnCustomFunction) {
        OnCustomFunction(FunctionName, InParamCount, InParamDefinitions, InRecordBuffer, ResultDataType, ResultSubType,
                         ResultBuffer);
    }
}

// ---- Triggers -----------------------------------------------------------------------

void TVORKELEngineHooks::Trigger(uint8_t TriggerType, TVORKELHookSession* SessionManager,
                                 TVORKELDatabaseManager* DatabaseManager, TVORKELCursorServices* Cursor,
                                 int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
    // Tested before the scope is created, so without a hook the session's flag is not touched.
    if (!OnTrigger) return;
    InsideEngineScope inside(SessionManager);
    OnTrigger(TriggerType, SessionManager, DatabaseManager, Cursor, RecordNumber, RecordBuffer, OldRecordBuffer);
}

void TVORKELEngineHooks::Error(uint8_t ErrorType, TVORKELHookSession* SessionManager,
                               TVORKELDatabaseManager* DatabaseManager, TVORKELCursorServices* Cursor,
                               int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E,
                               uint8_t& Response) {
    // Without a hook, Response keeps the value the caller gave it, so the caller must set a
    // default before the call.
    if (!OnError) return;
    InsideEngineScope inside(SessionManager);
    OnError(ErrorType, SessionManager, DatabaseManager, Cursor, RecordNumber, RecordBuffer, E, Response);
}

void TVORKELEngineHooks::RecordLockTrigger(uint8_t TriggerType, TVORKELHookSession* SessionManager,
                                           TVORKELDatabaseManager* DatabaseManager, TVORKELCursorServices* Cursor,
                                           int32_t RecordNumber) {
    if (!OnRecordLockTrigger) return;
    // The scope must be a named local: an unnamed temporary would be destroyed at the end of this
    // statement, lowering the flag before the handler runs.
    InsideEngineScope inside(SessionManager);
    OnRecordLockTrigger(TriggerType, SessionManager, DatabaseManager, Cursor, RecordNumber);
}

void TVORKELEngineHooks::TransactionTrigger(uint8_t TriggerType, TVORKELHookSession* SessionManager,
                                            TVORKELDatabaseManager* DatabaseManager,
                                            const platform::TStringList* Tables) {
    if (!OnTransactionTrigger) return;
    InsideEngineScope inside(SessionManager);
    // Tables is passed on as it is, so a handler must expect null.
    OnTransactionTrigger(TriggerType, SessionManager, DatabaseManager, Tables);
}

void TVORKELEngineHooks::SQLTrigger(TVORKELHookSession* SessionManager, TVORKELDatabaseManager* DatabaseManager,
                                    uint8_t StatementType, const std::string& SQL, double ExecutionTime,
                                    int32_t RowsAffected) {
    if (!OnSQLTrigger) return;
    InsideEngineScope inside(SessionManager);
    OnSQLTrigger(SessionManager, DatabaseManager, StatementType, SQL, ExecutionTime, RowsAffected);
}

}  // namespace vorkelen
