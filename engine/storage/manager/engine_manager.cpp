// The engine manager's settings, limits, lock layout, signature, table-format
// versions, activation and the session list. Errors are in engine_errors.cpp, locales in
// locales.cpp.
#include "engine/storage/manager/engine_manager.h"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/storage/manager/dataset_services.h"
#include "engine/storage/database/session_manager.h"
#include "platform/core/random.h"

namespace vorkelen {
namespace {

// Fixed in the engine and the same in every program built on it: files
// written under it stay readable whatever signature a program sets.
const std::string kBuiltInSignature = "VORKEL4.00";

constexpr int64_t kMaximumFileSize = 128'000'000'000;
constexpr int32_t kMaximumNumRecords = 1'000'000'000;

constexpr std::array<const char*, 7> kVersionNames = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};

}  // namespace

TVORKELEngineManager::TVORKELEngineManager()
    : FLockFileName("vorkel.lck"),
      FDataExtension(".dat"),
      FIndexExtension(".idx"),
      FBlobExtension(".blb"),
      FDataBackupExtension(".dbk"),
      FIndexBackupExtension(".ibk"),
      FBlobBackupExtension(".bbk"),
      FDataUpgradeExtension(".dup"),
      FIndexUpgradeExtension(".iup"),
      FBlobUpgradeExtension(".bup"),
      FDataTempExtension(".dat"),
      FIndexTempExtension(".idx"),
      FBlobTempExtension(".blb"),
      FMaxDataBufferSize(32768),
      FMaxDataBufferCount(8192),
      FMaxIndexBufferSize(65536),
      FMaxIndexBufferCount(8192),
      FMaxBlobBufferSize(32768),
      FMaxBlobBufferCount(8192),
      FFilterIndexThreshhold(1),
      FReadLockTimeout(90),
      FWriteLockTimeout(90),
      FTransLockTimeout(90),
      FMaxReadLockCount(100) {
    SetSignature(kBuiltInSignature);
}

TVORKELEngineManager::~TVORKELEngineManager() { Reset(); }

// ---- Activation -----------------------------------------------------------------

void TVORKELEngineManager::Initialize(const std::string& LockFile, const std::string& /*ServerName*/,
                                      const std::string& /*ServerDescription*/,
                                      const std::string& /*ServerMainAddress*/, int32_t /*ServerMainPort*/,
                                      int32_t /*ServerMainThreadCacheSize*/,
                                      const std::string& /*ServerAdminAddress*/, int32_t /*ServerAdminPort*/,
                                      int32_t /*ServerAdminThreadCacheSize*/, bool /*ServerEncryptedOnly*/,
                                      const std::string& /*ServerEncryptionPassword*/,
                                      const std::string& /*ServerConfigFileName*/,
                                      const std::string& /*ServerConfigPassword*/) {
    PopulateLocales();
    platform::Randomize();
    FLockFileName = LockFile;
    FMaximumFileSize = kMaximumFileSize;
    FMaximumNumRecords = kMaximumNumRecords;

    // The read, write and transaction-write bases are one and the same offset
    // below the transaction bytes; the record and semaphore values are
    // offsets in a table's data file.
    FFileLockByte = std::numeric_limits<int64_t>::max();
    FFileLockRange = 0xFFFF;
    FTransLockByte = FFileLockByte - FFileLockRange;
    FTransLockRange = 0x1000;
    FReadLockByte = FTransLockByte - FTransLockRange;
    FReadLockRange = 0xFFFF;
    FWriteLockByte = FTransLockByte - FTransLockRange;
    FWriteLockRange = 0xFFFF;
    FTransWriteLockByte = FTransLockByte - FTransLockRange;
    FTransWriteLockRange = FTransLockRange * FWriteLockRange;
    FRecordLockByte = std::numeric_limits<int64_t>::max();
    FRecordLockRange = FMaximumNumRecords;
    FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
    FSemaphoreLockRange = 1024;

    FHooks.LoadFunctionDefinitions();
    FInitialized = true;
}

void TVORKELEngineManager::Reset() {
    // Sessions go first: their databases close their tables and lock files
    // while the file objects those use are still registered.
    ClearSessionManagers();
    FHooks.FreeFunctionDefinitions();
    FFileRegistry.Reset();
    FLocaleList.clear();
    FInitialized = false;
}

// ---- Sessions -------------------------------------------------------------------

void TVORKELEngineManager::StartSession(TVORKELSessionManager*& Value) {
    vorkellb::TVORKELSectionGuard guard(FSessionManagerSection);
    FSessionManagerList.push_back(std::make_unique<TVORKELSessionManager>(this));
    Value = FSessionManagerList.back().get();
}

void TVORKELEngineManager::CloseSession(TVORKELSessionManager* Value) {
    vorkellb::TVORKELSectionGuard guard(FSessionManagerSection);
    const auto listed = std::find_if(FSessionManagerList.begin(), FSessionManagerList.end(),
                                     [Value](const auto& session) { return session.get() == Value; });
    if (listed == FSessionManagerList.end()) return;
    // Off the list before it is freed: freeing a session may close another
    // one, which must find the list whole.
    std::unique_ptr<TVORKELSessionManager> session = std::move(*listed);
    FSessionManagerList.erase(listed);
    session.reset();
}

void TVORKELEngineManager::ClearSessionManagers() {
    vorkellb::TVORKELSectionGuard guard(FSessionManagerSection);
    // One at a time, each off the list before it is freed, so that a session
    // closed while another is being freed is freed once.
    while (!FSessionManagerList.empty()) {
        std::unique_ptr<TVORKELSessionManager> session = std::move(FSessionManagerList.back());
        FSessionManagerList.pop_back();
        session.reset();
    }
}

// ---- Table-format versions -----------------------------------------------------

bool TVORKELEngineManager::ValidVersion(uint8_t VersionByte) { return VersionByte < kVersionNames.size(); }

std::string TVORKELEngineManager::VersionToStr(uint8_t VersionByte) {
    return ValidVersion(VersionByte) ? kVersionNames[VersionByte] : "";
}

// ---- Signature ------------------------------------------------------------------

const std::string& TVORKELEngineManager::BuiltInSignature() { return kBuiltInSignature; }

void TVORKELEngineManager::SetSignature(const std::string& Value) {
    FSignature = Value;
    FSignatureDigest = vorkellb::MD5DigestOfText(FSignature);
}

bool TVORKELEngineManager::AcceptsSignatureDigest(const vorkellb::TMD5Digest& Digest) const {
    static const vorkellb::TMD5Digest built_in_digest = vorkellb::MD5DigestOfText(kBuiltInSignature);
    return vorkellb::SameMD5Digest(Digest, FSignatureDigest) || vorkellb::SameMD5Digest(Digest, built_in_digest);
}

void TVORKELEngineManager::CheckSignatureDigest(const vorkellb::TMD5Digest& Digest, const std::string& TableName) {
    if (!AcceptsSignatureDigest(Digest)) RaiseError(vorkelcn::VORKEL_BADSIGNATURE, {.TableName = TableName});
}

// ---- The process-wide manager ---------------------------------------------------

TVORKELEngineManager& GetEngineManager() {
    if (TVORKELEngineInstanceServices* instance = GetGlobalEngineInstance()) return instance->EngineManager();
    // The default lives until the process ends and is never destroyed, so
    // that code running during static destruction still finds it.
    static TVORKELEngineManager* const default_manager = new TVORKELEngineManager;
    return *default_manager;
}

}  // namespace vorkelen
