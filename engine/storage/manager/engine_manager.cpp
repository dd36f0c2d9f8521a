// The engine manager's settings, limits, lock layout, signature, table-format
// versions and activation. Errors are in engine_errors.cpp, locales in
// locales.cpp; the session list is kept with the session manager
// (database/sessions/session_manager.cpp), the file registry with the registry.
#include "engine/storage/manager/engine_manager.h"

#include <array>
#include <limits>

#include "engine/storage/manager/services/dataset_services.h"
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
    MakeFileRegistry();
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
    ResetFileRegistry();
    FLocaleList.clear();
    FInitialized = false;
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
