// TVORKELEngineHooks: the engine-wide points at which the engine calls code
// of the program that uses it, held by the engine manager (reach them with
// GetEngineManager().Hooks()). Each hook is a std::function with a built-in
// behaviour for while it is empty:
//   - the cipher (key setup, one 8-byte block each way, chain reset), with
//     Blowfish in CBC mode built in, and whole-buffer Encrypt / Decrypt;
//   - compression of whole buffers, with zlib built in;
//   - the full-text filters of texts and of single words, and the engine's
//     own word splitting (BuildWordList) with its default stop words and
//     character sets;
//   - custom SQL functions (the table of their definitions and their
//     evaluation) and the record, error, record-lock, transaction and SQL
//     triggers, which do nothing without a hook.
//
// Ownership: a cipher context comes from CryptoInit as a block allocated with
// std::malloc / std::calloc (a replacement hook must allocate the same way)
// and is freed with std::free by whoever asked for it (a password object).
// Compressed and decompressed output and custom-function results are vectors
// owned by the caller. The function table owns its definitions.
//
// No locks: the hooks are set while the engine is inactive (or by the
// program's own thread) and read without a lock. A cipher context carries its
// chain, so one context serves one buffer at a time.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/support/text/text_utils.h"

namespace platform {
class TStringList;
}

namespace vorkelcn {
class TVORKELFieldDefinition;
}

namespace vorkellb {
class TVORKELLocaleStringList;
}

namespace vorkelen {

class TVORKELCursorServices;
class TVORKELDatabaseManager;

// What the trigger calls need of the session a handler runs for: its
// InsideEngine flag, raised while the program's handler runs. The session
// manager implements it; the hooks receive the session manager through it.
class TVORKELHookSession {
public:
    virtual bool InsideEngine() const = 0;
    virtual void SetInsideEngine(bool Value) = 0;

protected:
    ~TVORKELHookSession() = default;
};

// Hook types. Out and in/out parameters are references.
using TVORKELCryptoInitEvent =
    std::function<void(const void* Key, int32_t KeyLen, void*& OutData, int32_t& OutDataBytes)>;
using TVORKELEncryptBlockEvent = std::function<void(void* Data, void* BlockBuffer)>;
using TVORKELDecryptBlockEvent = std::function<void(void* Data, void* BlockBuffer)>;
using TVORKELCryptoResetEvent = std::function<void(void* Data)>;
using TVORKELCompressEvent = std::function<void(const void* InBuffer, int32_t InBytes, uint8_t Level,
                                                std::vector<uint8_t>& OutBuffer)>;
using TVORKELDecompressEvent =
    std::function<void(const void* InBuffer, int32_t InBytes, std::vector<uint8_t>& OutBuffer)>;
using TVORKELTextIndexFilterEvent =
    std::function<void(const std::string& TableName, const std::string& FieldName, std::string& TextToIndex)>;
using TVORKELTextIndexTokenFilterEvent = std::function<void(
    const std::string& TableName, const std::string& FieldName, const std::string& TextIndexToken, bool& Include)>;
// Fills the table (Add) with the program's custom functions.
using TVORKELGetFunctionsEvent = std::function<void(TVORKELFunctionTable& FunctionDefinitions)>;
// Evaluates a custom function: InParamDefinitions holds InParamCount
// definitions, InRecordBuffer their values. The handler leaves ResultBuffer
// empty for NULL or fills it with the result in native form.
using TVORKELFunctionEvent = std::function<void(
    const std::string& FunctionName, uint16_t InParamCount, vorkelcn::TVORKELFieldDefinition* const* InParamDefinitions,
    const uint8_t* InRecordBuffer, uint8_t ResultDataType, uint8_t ResultSubType, std::vector<uint8_t>& ResultBuffer)>;
// TriggerType: 0 before insert, 1 after insert, 2 before update, 3 after
// update, 4 before delete, 5 after delete.
using TVORKELTriggerEvent = std::function<void(uint8_t TriggerType, TVORKELHookSession* SessionManager,
                                               TVORKELDatabaseManager* DataDirectory, TVORKELCursorServices* DataCursor,
                                               int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer)>;
// ErrorType: 0 insert, 1 update, 3 delete. Response: 0 fail, 1 abort, 2 retry.
using TVORKELErrorEvent = std::function<void(uint8_t ErrorType, TVORKELHookSession* SessionManager,
                                             TVORKELDatabaseManager* DataDirectory, TVORKELCursorServices* DataCursor,
                                             int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E,
                                             uint8_t& Response)>;
// TriggerType: 0 lock, 1 unlock.
using TVORKELRecordLockTriggerEvent =
    std::function<void(uint8_t TriggerType, TVORKELHookSession* SessionManager, TVORKELDatabaseManager* DataDirectory,
                       TVORKELCursorServices* DataCursor, int32_t RecordNumber)>;
// TriggerType: 0 start, 1 commit, 2 rollback. Tables: the tables of a
// restricted transaction, or null.
using TVORKELTransactionTriggerEvent =
    std::function<void(uint8_t TriggerType, TVORKELHookSession* SessionManager, TVORKELDatabaseManager* DataDirectory,
                       const platform::TStringList* Tables)>;
using TVORKELSQLTriggerEvent =
    std::function<void(TVORKELHookSession* SessionManager, TVORKELDatabaseManager* DataDirectory, uint8_t StatementType,
                       const std::string& SQL, double ExecutionTime, int32_t RowsAffected)>;

class TVORKELEngineHooks {
public:
    // A word keeps at most this many bytes; the rest of a longer word is dropped.
    static constexpr int MaxWordLength = 60;
    // The 22 default stop words, in order.
    static const std::array<const char*, 22>& DefaultStopWords();

    TVORKELEngineHooks() = default;
    TVORKELEngineHooks(const TVORKELEngineHooks&) = delete;
    TVORKELEngineHooks& operator=(const TVORKELEngineHooks&) = delete;

    // ---- Cipher --------------------------------------------------------------

    // A new cipher context for the key: built in, a zeroed 4,184-byte block
    // with the Blowfish key schedule and a zero initial vector.
    void CryptoInit(const void* Key, int32_t KeyLen, void*& OutData, int32_t& OutDataBytes);
    // One 8-byte block in place, chained through the context.
    void EncryptBlock(void* Data, void* BlockBuffer);
    void DecryptBlock(void* Data, void* BlockBuffer);
    // The chain goes back to the initial vector.
    void CryptoReset(void* Data);
    // A whole buffer in place: its 8-byte blocks in order, a tail shorter than
    // 8 bytes left as it is, and the chain reset afterwards on every path, so
    // that every buffer starts from the initial vector.
    void Encrypt(void* Data, void* Buffer, int32_t BufferSize);
    void Decrypt(void* Data, void* Buffer, int32_t BufferSize);

    // ---- Compression -----------------------------------------------------------

    // Any failure, of the hook or of zlib, raises 15001.
    void Compress(const void* InBuffer, int32_t InBytes, uint8_t Level, std::vector<uint8_t>& OutBuffer);
    // Any failure raises 15002, and so does output above MaxOutBytes. Callers
    // that know the size to expect pass it; otherwise zlib output is bounded
    // by what the input can hold (zlibcomp::MaxDecompressedSize).
    void Decompress(const void* InBuffer, int32_t InBytes, std::vector<uint8_t>& OutBuffer, int32_t MaxOutBytes = -1);

    // ---- Full text -------------------------------------------------------------

    // The text to index: Text itself without a hook (or when the hook
    // raises), otherwise the hook's text, kept in Filtered.
    std::string_view TextIndexFilter(const std::string& TableName, const std::string& FieldName, std::string_view Text,
                                     std::string& Filtered);
    // Include comes back true without a hook or when the hook raises.
    void TextIndexTokenFilter(const std::string& TableName, const std::string& FieldName,
                              const std::string& TextIndexToken, bool& Include);
    // Splits WordBufferSize bytes of text into words (word_list.cpp) and adds
    // each word the token filter keeps to WordList, which is cleared first:
    // with Occurrences, one entry per distinct word whose object counts its
    // occurrences (at most 65,535); otherwise the byte offset of its first
    // occurrence. PartialWords keeps "*" as a word character. A word keeps
    // at most WordLengthLimit bytes.
    void BuildWordList(const std::string& TableName, const std::string& FieldName, const char* WordBuffer,
                       int32_t WordBufferSize, vorkellb::TVORKELLocaleStringList& WordList,
                       const vorkellb::TVORKELCharSet& SpaceChars, const vorkellb::TVORKELCharSet& IncludeChars,
                       bool Occurrences, bool PartialWords, int32_t WordLengthLimit = MaxWordLength);
    // Adds the 22 stop words to StopWordsList and sets both sets to the defaults.
    void GetDefaultTextIndexParams(platform::TStringList& StopWordsList, vorkellb::TVORKELCharSet& TextSpaceChars,
                                   vorkellb::TVORKELCharSet& TextIncludeChars);
    // Characters 1 to 32 and the text-index separators.
    static vorkellb::TVORKELCharSet GetDefaultTextIndexSpaceChars();
    // Characters 33 to 255 that are identifier characters.
    static vorkellb::TVORKELCharSet GetDefaultTextIndexIncludeChars();

    // ---- Custom functions -------------------------------------------------------

    // Fills the table through OnGetCustomFunctions (emptied first); without
    // the hook the table stays empty. Called by the engine manager's Initialize.
    void LoadFunctionDefinitions();
    // Frees every definition. Called by the engine manager's Reset.
    void FreeFunctionDefinitions();
    uint16_t FunctionCount() const { return FFunctionTable.FunctionCount(); }
    vorkelcn::pVORKELFunctionDefinition GetFunctionDefinitionByPos(uint16_t FunctionIndex) const {
        return FFunctionTable.GetFunctionDefinitionByPos(FunctionIndex);
    }
    vorkelcn::pVORKELFunctionDefinition GetFunctionDefinitionByName(std::string_view NameOfFunction) const {
        return FFunctionTable.GetFunctionDefinitionByName(NameOfFunction);
    }
    // ResultBuffer is emptied (NULL), then filled by OnCustomFunction when it
    // is assigned. Exceptions of the hook pass on.
    void CustomFunction(const std::string& FunctionName, uint16_t InParamCount,
                        vorkelcn::TVORKELFieldDefinition* const* InParamDefinitions, const uint8_t* InRecordBuffer,
                        uint8_t ResultDataType, uint8_t ResultSubType, std::vector<uint8_t>& ResultBuffer);

    // ---- Triggers ------------------------------------------------------------
    // Each calls its hook when assigned, with the session's InsideEngine flag
    // raised for the call and put back afterwards, on every path, when it was
    // false before. Exceptions of the hook pass on.

    void Trigger(uint8_t TriggerType, TVORKELHookSession* SessionManager, TVORKELDatabaseManager* DatabaseManager,
                 TVORKELCursorServices* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                 uint8_t* OldRecordBuffer);
    void Error(uint8_t ErrorType, TVORKELHookSession* SessionManager, TVORKELDatabaseManager* DatabaseManager,
               TVORKELCursorServices* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E,
               uint8_t& Response);
    void RecordLockTrigger(uint8_t TriggerType, TVORKELHookSession* SessionManager,
                           TVORKELDatabaseManager* DatabaseManager, TVORKELCursorServices* Cursor,
                           int32_t RecordNumber);
    void TransactionTrigger(uint8_t TriggerType, TVORKELHookSession* SessionManager,
                            TVORKELDatabaseManager* DatabaseManager, const platform::TStringList* Tables);
    void SQLTrigger(TVORKELHookSession* SessionManager, TVORKELDatabaseManager* DatabaseManager,
                    uint8_t StatementType, const std::string& SQL, double ExecutionTime, int32_t RowsAffected);

    // ---- The hooks (kept across the engine's activation and reset) -------------

    TVORKELCryptoInitEvent OnCryptoInit;
    TVORKELEncryptBlockEvent OnEncryptBlock;
    TVORKELDecryptBlockEvent OnDecryptBlock;
    TVORKELCryptoResetEvent OnCryptoReset;
    TVORKELCompressEvent OnCompress;
    TVORKELDecompressEvent OnDecompress;
    TVORKELTextIndexFilterEvent OnTextIndexFilter;
    TVORKELTextIndexTokenFilterEvent OnTextIndexTokenFilter;
    TVORKELFunctionEvent OnCustomFunction;
    TVORKELGetFunctionsEvent OnGetCustomFunctions;
    TVORKELTriggerEvent OnTrigger;
    TVORKELErrorEvent OnError;
    TVORKELRecordLockTriggerEvent OnRecordLockTrigger;
    TVORKELTransactionTriggerEvent OnTransactionTrigger;
    TVORKELSQLTriggerEvent OnSQLTrigger;

private:
    TVORKELFunctionTable FFunctionTable;
};

}  // namespace vorkelen
