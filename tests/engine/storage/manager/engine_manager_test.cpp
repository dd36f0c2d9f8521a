/*
 * Checks what an engine manager reports when it is new, after Initialize, after Reset, and when it
 * is asked about a signature digest or a version byte. Initialize is followed by known file
 * limits, a lock layout and a filled locale list; Reset clears the initialized flag and the
 * locales but leaves the settings and the last layout in place. Tests that change settings do so
 * on a local manager, so the changes end with the test. The last two tests go through
 * GetEngineManager, which answers with the manager of the installed engine instance, or with one
 * default manager when none is installed.
 */
#include "engine/storage/manager/engine_manager.h"

#include <gtest/gtest.h>

#include "engine/storage/manager/services/dataset_services.h"
#include "engine/storage/crypto/md5.h"

namespace vorkelen {
namespace {

// Initialize has not run here, so these values come from construction alone and the locale list is
// still empty. The temp extensions equal the normal ones, while backup and upgrade files have
// extensions of their own.
TEST(EngineManagerSettings, NewManagerHasTheDefaults) {
    TVORKELEngineManager m;
    EXPECT_FALSE(m.Initialized());
    EXPECT_FALSE(m.IsServer());
    EXPECT_EQ(m.DataExtension(), ".dat");
    EXPECT_EQ(m.IndexExtension(), ".idx");
    EXPECT_EQ(m.BlobExtension(), ".blb");
    EXPECT_EQ(m.DataBackupExtension(), ".dbk");
    EXPECT_EQ(m.IndexBackupExtension(), ".ibk");
    EXPECT_EQ(m.BlobBackupExtension(), ".bbk");
    EXPECT_EQ(m.DataUpgradeExtension(), ".dup");
    EXPECT_EQ(m.IndexUpgradeExtension(), ".iup");
    EXPECT_EQ(m.BlobUpgradeExtension(), ".bup");
    EXPECT_EQ(m.DataTempExtension(), ".dat");
    EXPECT_EQ(m.IndexTempExtension(), ".idx");
    EXPECT_EQ(m.BlobTempExtension(), ".blb");
    EXPECT_FALSE(m.TempTablesInDatabase());
    EXPECT_EQ(m.MaxDataBufferSize(), 32768);
    EXPECT_EQ(m.MaxIndexBufferSize(), 65536);
    EXPECT_EQ(m.MaxBlobBufferSize(), 32768);
    EXPECT_EQ(m.MaxDataBufferCount(), 8192);
    EXPECT_EQ(m.MaxIndexBufferCount(), 8192);
    EXPECT_EQ(m.MaxBlobBufferCount(), 8192);
    EXPECT_EQ(m.FilterIndexThreshhold(), 1);
    EXPECT_EQ(m.ReadLockTimeout(), 90);
    EXPECT_EQ(m.WriteLockTimeout(), 90);
    EXPECT_EQ(m.TransLockTimeout(), 90);
    EXPECT_EQ(m.MaxReadLockCount(), 100);
    EXPECT_EQ(m.LockFileName(), "vorkel.lck");
    EXPECT_EQ(m.Signature(), TVORKELEngineManager::BuiltInSignature());
    EXPECT_TRUE(m.LocaleList().empty());
}

TEST(EngineManagerActivation, InitializeComputesTheLimitsAndTheLockLayout) {
    TVORKELEngineManager m;
    m.Initialize("vorkel.lck");
    EXPECT_TRUE(m.Initialized());
    EXPECT_EQ(m.LockFileName(), "vorkel.lck");
    EXPECT_EQ(m.MaximumFileSize(), 0x1DCD650000);
    EXPECT_EQ(m.MaximumNumRecords(), 1'000'000'000);

    EXPECT_EQ(m.FileLockByte(), 0x7FFFFFFFFFFFFFFF);
    EXPECT_EQ(m.FileLockRange(), 0xFFFF);
    // The layout runs downward from the file lock byte: 0x7FFFFFFFFFFFFFFF - 0xFFFF gives
    // 0x7FFFFFFFFFFF0000 here, and that less the range 0x1000 gives the shared base
    // 0x7FFFFFFFFFFEF000 below.
    EXPECT_EQ(m.TransLockByte(), 0x7FFFFFFFFFFF0000);
    EXPECT_EQ(m.TransLockRange(), 0x1000);
    // One base for reads, writes and transaction writes.
    EXPECT_EQ(m.ReadLockByte(), 0x7FFFFFFFFFFEF000);
    EXPECT_EQ(m.WriteLockByte(), 0x7FFFFFFFFFFEF000);
    EXPECT_EQ(m.TransWriteLockByte(), 0x7FFFFFFFFFFEF000);
    EXPECT_EQ(m.ReadLockRange(), 0xFFFF);
    EXPECT_EQ(m.WriteLockRange(), 0xFFFF);
    // 0x0FFFF000 is 0xFFFF * 0x1000, the write range times the transaction range.
    EXPECT_EQ(m.TransWriteLockRange(), 0x0FFFF000);
    EXPECT_EQ(m.RecordLockByte(), 0x7FFFFFFFFFFFFFFF);
    // 0x3B9ACA00 is 1,000,000,000, the same number as MaximumNumRecords. The record byte less this
    // range gives the semaphore byte: 0x7FFFFFFFFFFFFFFF - 0x3B9ACA00 = 0x7FFFFFFFC46535FF.
    EXPECT_EQ(m.RecordLockRange(), 0x3B9ACA00);
    EXPECT_EQ(m.SemaphoreLockByte(), 0x7FFFFFFFC46535FF);
    EXPECT_EQ(m.SemaphoreLockRange(), 0x400);

    // An assertion that ends the test, because front() on an empty list is undefined.
    ASSERT_FALSE(m.LocaleList().empty());
    EXPECT_EQ(m.LocaleList().front()->ID(), 0);
}

TEST(EngineManagerActivation, InitializeTakesTheLockFileNameItIsGiven) {
    TVORKELEngineManager m;
    // The name differs from the default "vorkel.lck", which a new manager already reports and
    // which could not show that the argument was taken.
    m.Initialize("other.lck");
    EXPECT_EQ(m.LockFileName(), "other.lck");
}

TEST(EngineManagerActivation, ResetKeepsSettingsAndInitializeRebuildsTheLocales) {
    TVORKELEngineManager m;
    m.Initialize("vorkel.lck");
    const int64_t semaphore_byte = m.SemaphoreLockByte();
    m.SetDataExtension(".dx");
    // 4096 and 5 differ from the defaults 65536 and 90, so a Reset or a second Initialize that
    // restored the defaults would show up below.
    m.SetMaxIndexBufferSize(4096);
    m.SetReadLockTimeout(5);

    m.Reset();
    EXPECT_FALSE(m.Initialized());
    EXPECT_TRUE(m.LocaleList().empty());
    EXPECT_EQ(m.SemaphoreLockByte(), semaphore_byte);  // the last layout stays
    EXPECT_EQ(m.DataExtension(), ".dx");

    m.Initialize("vorkel.lck");
    EXPECT_TRUE(m.Initialized());
    EXPECT_EQ(m.SemaphoreLockByte(), semaphore_byte);
    EXPECT_EQ(m.ReadLockByte(), 0x7FFFFFFFFFFEF000);
    ASSERT_FALSE(m.LocaleList().empty());
    EXPECT_EQ(m.LocaleList().front()->Name(), "ANSI Standard");
    EXPECT_EQ(m.DataExtension(), ".dx");
    EXPECT_EQ(m.MaxIndexBufferSize(), 4096);
    EXPECT_EQ(m.ReadLockTimeout(), 5);
}

TEST(EngineManagerVersions, VersionBytesAreNamedAndOnlyZeroToSixAreValid) {
    const struct {
        // Held as an int so that a failure message prints a number; a uint8_t would be streamed as
        // a character. 7 is the first value past the valid ones and 255 the largest a byte can
        // hold.
        int byte;
        const char* name;
    } cases[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"}, {4, "2.00"},
                 {5, "3.00"}, {6, "4.00"}, {7, ""},     {255, ""}};
    for (const auto& c : cases) {
        const auto byte = static_cast<uint8_t>(c.byte);
        EXPECT_EQ(TVORKELEngineManager::VersionToStr(byte), c.name) << c.byte;
        EXPECT_EQ(TVORKELEngineManager::ValidVersion(byte), c.byte <= 6) << c.byte;
    }
}

TEST(EngineManagerSignature, BuiltInSignatureIsTenAsciiCharactersWithItsDigest) {
    const std::string& signature = TVORKELEngineManager::BuiltInSignature();
    ASSERT_EQ(signature.size(), 10u);
    // The bounds leave out the space (32) and DEL (127). Where char is signed, bytes above 127 are
    // negative and fail the first bound.
    for (char c : signature) EXPECT_TRUE(c > 32 && c < 127);
    TVORKELEngineManager m;
    EXPECT_EQ(m.SignatureDigest(), vorkellb::MD5DigestOfText(signature));
}

TEST(EngineManagerSignature, SetSignatureRecomputesTheDigest) {
    TVORKELEngineManager m;
    m.SetSignature("Hanakiro01");
    EXPECT_EQ(m.Signature(), "Hanakiro01");
    EXPECT_EQ(m.SignatureDigest(), vorkellb::MD5DigestOfText("Hanakiro01"));
}

// Acceptance does not work both ways: a manager signed "OwnSign001" accepts the built-in digest,
// but a manager left with the built-in signature refuses the digest of "OwnSign001".
TEST(EngineManagerSignature, DigestCheckAcceptsOwnAndBuiltInSignaturesOnly) {
    const auto built_in = vorkellb::MD5DigestOfText(TVORKELEngineManager::BuiltInSignature());
    const auto own = vorkellb::MD5DigestOfText("OwnSign001");
    const auto other = vorkellb::MD5DigestOfText("OtherSig02");

    TVORKELEngineManager with_own;
    with_own.SetSignature("OwnSign001");
    EXPECT_TRUE(with_own.AcceptsSignatureDigest(own));
    EXPECT_TRUE(with_own.AcceptsSignatureDigest(built_in));
    EXPECT_FALSE(with_own.AcceptsSignatureDigest(other));

    TVORKELEngineManager with_built_in;
    EXPECT_TRUE(with_built_in.AcceptsSignatureDigest(built_in));
    EXPECT_FALSE(with_built_in.AcceptsSignatureDigest(own));

    TVORKELEngineManager with_other;
    with_other.SetSignature("OtherSig02");
    EXPECT_FALSE(with_other.AcceptsSignatureDigest(own));
}

TEST(EngineManagerSignature, RefusedDigestRaisesBadSignatureWithTheTableName) {
    TVORKELEngineManager& m = GetEngineManager();
    EXPECT_NO_THROW(m.CheckSignatureDigest(m.SignatureDigest(), "KINSEN"));
    try {
        m.CheckSignatureDigest(vorkellb::MD5DigestOfText("OtherSig02"), "KINSEN");
        // Reached when the check returns instead of raising. The exception is caught by hand
        // because its code and text are both examined.
        FAIL() << "no error raised";
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 12036);
        EXPECT_STREQ(e.what(), "VORKEL Engine Error # 12036 The table or backup file 'KINSEN' is not valid");
    }
}

// Holds its manager by value, so the manager's address tells which instance answered, and the
// manager is destroyed with the instance.
class FakeEngineInstance : public TVORKELEngineInstanceServices {
public:
    TVORKELEngineManager& EngineManager() override { return manager; }
    TVORKELEngineManager manager;
};

TEST(EngineManagerAccess, GetEngineManagerAnswersWithTheInstalledInstanceOrTheDefault) {
    TVORKELEngineManager& default_manager = GetEngineManager();
    EXPECT_EQ(&GetEngineManager(), &default_manager);
    {
        FakeEngineInstance instance;
        SetGlobalEngineInstance(&instance);
        EXPECT_EQ(GetGlobalEngineInstance(), &instance);
        EXPECT_EQ(&GetEngineManager(), &instance.manager);
        // Uninstalled while the instance still exists; otherwise the global pointer would outlast
        // this block and GetEngineManager would reach a destroyed manager.
        SetGlobalEngineInstance(nullptr);
    }
    EXPECT_EQ(&GetEngineManager(), &default_manager);
}

}  // namespace
}  // namespace vorkelen
