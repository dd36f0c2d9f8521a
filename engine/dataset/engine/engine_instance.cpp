// The engine instance's life and settings. Activation, the session registry
// and the locale look-ups are in engine_activation.cpp.
#include "engine/dataset/engine/engine_instance.h"

#include <algorithm>

#include "engine/dataset/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {
namespace {

// Builds and tears down the engine instance, holds its default settings, and guards changes to
// them. Construction creates the engine manager, wires its hooks, loads the defaults and only then
// registers the instance with the engine core; destruction deactivates, frees the sessions,
// unregisters and releases the manager. Guarded setters compare the new value with the stored one,
// refuse a change while the manager is initialized, store it, and then pass it to the manager if
// it has a matching setter. Buffer limits are raised to the minimums below and extensions get
// their dot before that comparison.
constexpr int32_t kMinDataBufferSize = 8192;
constexpr int32_t kMinDataBufferCount = 16;
constexpr int32_t kMinIndexBufferSize = 32768;
constexpr int32_t kMinIndexBufferCount = 8;
constexpr int32_t kMinBlobBufferSize = 8192;
constexpr int32_t kMinBlobBufferCount = 32;
// The limit is inclusive: 100 can be stored and 101 cannot. The check is needed because the
// setter's uint8_t argument can hold values up to 255.
constexpr uint8_t kMaxFilterIndexThreshhold = 100;

// The engine's default password of the server's traffic and configuration.
constexpr const char16_t* kDefaultServerPassword = u"brindlewisp";

// The manager's text setters take 8-bit std::string, while the settings are kept as platform text,
// so conversion happens only at the point of the push.
std::string Ansi(const platform::UnicodeString& Text) { return platform::UnicodeToAnsi(Text); }

// The routine the engine manager's RaiseError raises through.
void RaiseThroughDatasetComponents(const vorkelen::TVORKELEngineManager& EngineManager, uint16_t ErrorCode) {
    // A free function is used because the engine core is given a plain function address; the
    // manager and the error code pass through unchanged.
    vorkeltb::RaiseEngineErrorException(EngineManager, ErrorCode);
}

}  // namespace

TVORKELEngineInstance::TVORKELEngineInstance()
    : FHandle(std::make_unique<vorkelen::TVORKELEngineManager>()),
      FSection(std::make_unique<vorkellb::TVORKELCriticalSection>()),
      FFunctions(std::make_unique<TVORKELFunctions>(nullptr)),
      FSessionSection(std::make_unique<vorkellb::TVORKELCriticalSection>()) {
    // The hooks are wired before the defaults are loaded, because SetDefaults ends by clearing the
    // optional ones. In the reverse order, that clearing would run before the wiring.
    WireEngineHooks();
    SetDefaults();
    vorkelen::SetRaiseEngineErrorRoutine(&RaiseThroughDatasetComponents);
    // Registration comes last, so the engine core is handed an instance whose manager, settings
    // and hooks are already set up.
    vorkelen::SetGlobalEngineInstance(this);
}

TVORKELEngineInstance::~TVORKELEngineInstance() {
    try {
        // Deactivation can raise, and an exception leaving a destructor ends the process, so it is
        // caught here.
        SetActive(false);
    } catch (...) {
        // A failing reset must not keep the sessions and the manager alive;
        // freeing them below finishes the shut-down.
    }
    // This has to run while the manager and the session section still exist, since both are
    // released further down.
    FreeSessions();
    FSessionNumbers.clear();
    FSessions.clear();
    // From here on the engine core uses its default manager and routine.
    vorkelen::SetGlobalEngineInstance(nullptr);
    // Both registrations are withdrawn before FHandle is reset. EngineManager() dereferences
    // FHandle, so an instance still registered after the reset would lead the engine core to a
    // null manager.
    vorkelen::SetRaiseEngineErrorRoutine(nullptr);
    FFunctions.reset();
    FHandle.reset();
    // The two sections outlive the steps above because deactivation and the session registry lock
    // through them.
    FSessionSection.reset();
    FSection.reset();
    FDestroying = true;
}

// Assigns the fields directly instead of calling the setters, so it neither checks for an active
// engine nor pushes these values to the manager. FFunctions and FHandle must already exist, which
// the constructor's initializer list ensures.
void TVORKELEngineInstance::SetDefaults() {
    FEngineType = etClient;
    // The default comes from the manager class itself and is widened to platform text;
    // SetEngineSignature converts back to 8-bit when it pushes a replacement.
    FEngineSignature = platform::AnsiToUnicode(vorkelen::TVORKELEngineManager::BuiltInSignature());
    FFilterRecordCounts = true;
    FLockFileName = u"vorkel.lck";
    FMaxTableDataBufferSize = 32768;
    FMaxTableDataBufferCount = 8192;
    FMaxTableIndexBufferSize = 65536;
    FMaxTableIndexBufferCount = 8192;
    FMaxTableBlobBufferSize = 32768;
    FMaxTableBlobBufferCount = 8192;
    FTableDataExtension = u".dat";
    FTableIndexExtension = u".idx";
    FTableBlobExtension = u".blb";
    FTableDataBackupExtension = u".dbk";
    FTableIndexBackupExtension = u".ibk";
    FTableBlobBackupExtension = u".bbk";
    FTableDataUpgradeExtension = u".dup";
    FTableIndexUpgradeExtension = u".iup";
    FTableBlobUpgradeExtension = u".bup";
    // Temporary tables start with the same extensions as ordinary ones, but in separate fields.
    // After SetTableDataExtension(u"tbl") the data extension is ".tbl" and the temporary one is
    // still ".dat".
    FTableDataTempExtension = u".dat";
    FTableIndexTempExtension = u".idx";
    FTableBlobTempExtension = u".blb";
    FCreateTempTablesInDatabase = false;
    FTableFilterIndexThreshhold = 1;
    FTableReadLockTimeout = 90;
    FTableWriteLockTimeout = 90;
    FTableTransLockTimeout = 90;
    FTableMaxReadLockCount = 100;
    FServerName = u"DODUZO";
    FServerDescription = u"VORKEL Database Server";
    FServerMainAddress.clear();
    FServerMainPort = 12005;
    FServerMainThreadCacheSize = 10;
    FServerAdminAddress.clear();
    FServerAdminPort = 12006;
    FServerAdminThreadCacheSize = 1;
    FServerEncryptedOnly = false;
    FServerEncryptionPassword = kDefaultServerPassword;
    FServerConfigFileName = u"doduzo.scf";
    FServerConfigPassword = kDefaultServerPassword;
    FFunctions->Clear();
    Events = TVORKELEngineEvents{};
    // Goes together with the line above: nine of the events have a matching hook in the manager,
    // and emptying the events alone would leave those hooks installed with no handler behind them.
    ClearOptionalHooks();
}

// Active means that the manager reports itself initialized; the instance keeps no flag of its own
// that could disagree with it.
void TVORKELEngineInstance::CheckActive() const {
    if (!FHandle->Initialized()) platform::DatabaseError(u"Cannot perform this operation when the engine is not active");
}

void TVORKELEngineInstance::CheckInactive() const {
    if (FHandle->Initialized()) platform::DatabaseError(u"Cannot perform this operation when the engine is active");
}

// Both arguments must deduce the same T, which is why callers pass a value of exactly the field's
// type. The body is in this source file, so calls from another source file would have no
// definition to instantiate.
template <typename T, typename Push>
void TVORKELEngineInstance::ChangeInactive(T& Field, const T& Value, Push PushToManager) {
    // The comparison comes before the guard on purpose of the rule that setting the stored value
    // again is harmless: it succeeds even while the engine is active.
    if (Field == Value) return;
    CheckInactive();
    // The guard has passed by now, so a refused change leaves both the field and the manager as
    // they were.
    Field = Value;
    PushToManager();
}

// ---- Engine kind, signature, lock file ------------------------------------------

void TVORKELEngineInstance::SetEngineType(TEngineType Value) {
    // The manager knows only a yes or no here: etServer gives true and etClient gives false.
    ChangeInactive(FEngineType, Value, [&] { FHandle->SetIsServer(Value == etServer); });
}

void TVORKELEngineInstance::SetEngineSignature(const platform::UnicodeString& Value) {
    ChangeInactive(FEngineSignature, Value, [&] { FHandle->SetSignature(Ansi(Value)); });
}

void TVORKELEngineInstance::SetLockFileName(const platform::UnicodeString& Value) {
    // The empty lambda means that nothing is pushed; the name only rests in the field.
    ChangeInactive(FLockFileName, Value, [] {});
}

// ---- Buffer limits ---------------------------------------------------------------

void TVORKELEngineInstance::SetMaxTableDataBufferSize(int32_t Value) {
    // Raising to the minimum first means the comparison sees the value that would really be
    // stored. A request for 4096 becomes 8192, and if 8192 is already stored the call does
    // nothing, even while the engine is active.
    const int32_t stored = std::max(Value, kMinDataBufferSize);
    ChangeInactive(FMaxTableDataBufferSize, stored, [&] { FHandle->SetMaxDataBufferSize(stored); });
}

void TVORKELEngineInstance::SetMaxTableDataBufferCount(int32_t Value) {
    const int32_t stored = std::max(Value, kMinDataBufferCount);
    ChangeInactive(FMaxTableDataBufferCount, stored, [&] { FHandle->SetMaxDataBufferCount(stored); });
}

void TVORKELEngineInstance::SetMaxTableIndexBufferSize(int32_t Value) {
    // The index minimum is four times the data one: 16384 is accepted for data buffers but becomes
    // 32768 here.
    const int32_t stored = std::max(Value, kMinIndexBufferSize);
    ChangeInactive(FMaxTableIndexBufferSize, stored, [&] { FHandle->SetMaxIndexBufferSize(stored); });
}

void TVORKELEngineInstance::SetMaxTableIndexBufferCount(int32_t Value) {
    const int32_t stored = std::max(Value, kMinIndexBufferCount);
    ChangeInactive(FMaxTableIndexBufferCount, stored, [&] { FHandle->SetMaxIndexBufferCount(stored); });
}

void TVORKELEngineInstance::SetMaxTableBlobBufferSize(int32_t Value) {
    const int32_t stored = std::max(Value, kMinBlobBufferSize);
    ChangeInactive(FMaxTableBlobBufferSize, stored, [&] { FHandle->SetMaxBlobBufferSize(stored); });
}

void TVORKELEngineInstance::SetMaxTableBlobBufferCount(int32_t Value) {
    // A count of 20 is kept for data buffers, whose minimum is 16, but becomes 32 here. Zero and
    // negative counts also end up at the minimum.
    const int32_t stored = std::max(Value, kMinBlobBufferCount);
    ChangeInactive(FMaxTableBlobBufferCount, stored, [&] { FHandle->SetMaxBlobBufferCount(stored); });
}

// ---- Extensions -------------------------------------------------------------------

void TVORKELEngineInstance::SetExtension(platform::UnicodeString& Field, const platform::UnicodeString& Value,
                                         void (vorkelen::TVORKELEngineManager::*Push)(const std::string&)) {
    platform::UnicodeString stored = Value;
    // The empty test must come first, because front() on an empty string is undefined. "dat"
    // becomes ".dat", ".dat" stays as it is, and an empty text becomes a single ".".
    if (stored.empty() || stored.front() != u'.') stored.insert(stored.begin(), u'.');
    // The dotted form is what gets compared, so passing "dat" when ".dat" is stored changes
    // nothing. The raw pointer is taken because unique_ptr has no ->* operator for calling through
    // a member pointer.
    ChangeInactive(Field, stored, [&] { (FHandle.get()->*Push)(Ansi(stored)); });
}

// Each of these twelve setters pairs a field with the manager setter for the same kind of file.
// The pairing must match, or the getter would report one extension while the manager used another.
void TVORKELEngineInstance::SetTableDataExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableDataExtension, Value, &vorkelen::TVORKELEngineManager::SetDataExtension);
}
void TVORKELEngineInstance::SetTableIndexExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableIndexExtension, Value, &vorkelen::TVORKELEngineManager::SetIndexExtension);
}
void TVORKELEngineInstance::SetTableBlobExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableBlobExtension, Value, &vorkelen::TVORKELEngineManager::SetBlobExtension);
}
void TVORKELEngineInstance::SetTableDataBackupExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableDataBackupExtension, Value, &vorkelen::TVORKELEngineManager::SetDataBackupExtension);
}
void TVORKELEngineInstance::SetTableIndexBackupExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableIndexBackupExtension, Value, &vorkelen::TVORKELEngineManager::SetIndexBackupExtension);
}
void TVORKELEngineInstance::SetTableBlobBackupExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableBlobBackupExtension, Value, &vorkelen::TVORKELEngineManager::SetBlobBackupExtension);
}
void TVORKELEngineInstance::SetTableDataUpgradeExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableDataUpgradeExtension, Value, &vorkelen::TVORKELEngineManager::SetDataUpgradeExtension);
}
void TVORKELEngineInstance::SetTableIndexUpgradeExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableIndexUpgradeExtension, Value, &vorkelen::TVORKELEngineManager::SetIndexUpgradeExtension);
}
void TVORKELEngineInstance::SetTableBlobUpgradeExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableBlobUpgradeExtension, Value, &vorkelen::TVORKELEngineManager::SetBlobUpgradeExtension);
}
void TVORKELEngineInstance::SetTableDataTempExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableDataTempExtension, Value, &vorkelen::TVORKELEngineManager::SetDataTempExtension);
}
void TVORKELEngineInstance::SetTableIndexTempExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableIndexTempExtension, Value, &vorkelen::TVORKELEngineManager::SetIndexTempExtension);
}
void TVORKELEngineInstance::SetTableBlobTempExtension(const platform::UnicodeString& Value) {
    SetExtension(FTableBlobTempExtension, Value, &vorkelen::TVORKELEngineManager::SetBlobTempExtension);
}

// ---- Tables: temporary tables, filters, lock waits --------------------------------

void TVORKELEngineInstance::SetCreateTempTablesInDatabase(bool Value) {
    ChangeInactive(FCreateTempTablesInDatabase, Value, [&] { FHandle->SetTempTablesInDatabase(Value); });
}

void TVORKELEngineInstance::SetTableFilterIndexThreshhold(uint8_t Value) {
    // Written out instead of using ChangeInactive because a value can pass the guard and still be
    // rejected.
    if (Value == FTableFilterIndexThreshhold) return;
    CheckInactive();
    // An excessive value leaves the field alone, and the push below then repeats the old value:
    // with 1 stored, 150 keeps 1 and sends 1. The guard has already run, so 150 raises while the
    // engine is active.
    if (Value <= kMaxFilterIndexThreshhold) FTableFilterIndexThreshhold = Value;
    FHandle->SetFilterIndexThreshhold(FTableFilterIndexThreshhold);
}

// Zero is accepted for the three timeouts, unlike for the read lock count below.
void TVORKELEngineInstance::SetTableReadLockTimeout(uint16_t Value) {
    ChangeInactive(FTableReadLockTimeout, Value, [&] { FHandle->SetReadLockTimeout(Value); });
}

void TVORKELEngineInstance::SetTableWriteLockTimeout(uint16_t Value) {
    ChangeInactive(FTableWriteLockTimeout, Value, [&] { FHandle->SetWriteLockTimeout(Value); });
}

void TVORKELEngineInstance::SetTableTransLockTimeout(uint16_t Value) {
    ChangeInactive(FTableTransLockTimeout, Value, [&] { FHandle->SetTransLockTimeout(Value); });
}

void TVORKELEngineInstance::SetTableMaxReadLockCount(uint16_t Value) {
    // Zero is dropped before the guard, so it is ignored silently even while the engine is active.
    if (Value == 0) return;
    ChangeInactive(FTableMaxReadLockCount, Value, [&] { FHandle->SetMaxReadLockCount(Value); });
}

// ---- Server settings: kept until Initialize ----------------------------------------

void TVORKELEngineInstance::SetServerName(const platform::UnicodeString& Value) {
    // The server setters use ChangeInactive for its comparison and guard alone; their empty
    // lambdas leave the manager untouched.
    ChangeInactive(FServerName, Value, [] {});
}
void TVORKELEngineInstance::SetServerDescription(const platform::UnicodeString& Value) {
    ChangeInactive(FServerDescription, Value, [] {});
}
void TVORKELEngineInstance::SetServerMainAddress(const platform::UnicodeString& Value) {
    ChangeInactive(FServerMainAddress, Value, [] {});
}
void TVORKELEngineInstance::SetServerMainPort(int32_t Value) { ChangeInactive(FServerMainPort, Value, [] {}); }
// The number is stored as given; no minimum is applied as it is for the buffer limits.
void TVORKELEngineInstance::SetServerMainThreadCacheSize(int32_t Value) {
    ChangeInactive(FServerMainThreadCacheSize, Value, [] {});
}
void TVORKELEngineInstance::SetServerAdminAddress(const platform::UnicodeString& Value) {
    ChangeInactive(FServerAdminAddress, Value, [] {});
}
void TVORKELEngineInstance::SetServerAdminPort(int32_t Value) { ChangeInactive(FServerAdminPort, Value, [] {}); }
void TVORKELEngineInstance::SetServerAdminThreadCacheSize(int32_t Value) {
    ChangeInactive(FServerAdminThreadCacheSize, Value, [] {});
}
void TVORKELEngineInstance::SetServerEncryptedOnly(bool Value) { ChangeInactive(FServerEncryptedOnly, Value, [] {}); }
void TVORKELEngineInstance::SetServerEncryptionPassword(const platform::UnicodeString& Value) {
    ChangeInactive(FServerEncryptionPassword, Value, [] {});
}
void TVORKELEngineInstance::SetServerConfigFileName(const platform::UnicodeString& Value) {
    ChangeInactive(FServerConfigFileName, Value, [] {});
}
// This password and the encryption password start from the same default but are separate fields,
// so changing one leaves the other as it was.
void TVORKELEngineInstance::SetServerConfigPassword(const platform::UnicodeString& Value) {
    ChangeInactive(FServerConfigPassword, Value, [] {});
}

}  // namespace vorkeltb
