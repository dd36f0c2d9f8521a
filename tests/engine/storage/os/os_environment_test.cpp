/*
 * Checks the engine's view of its surroundings: system error codes and texts, locale numbers,
 * buffer resizing, GUID text, the temporary folder, process and machine identity, and the clock.
 * Most tests compare a result with a fixed table or with the same fact asked directly from POSIX.
 * Two helpers support them: a matcher for GUID text, itself tested before it judges generated
 * values, and a guard that changes an environment variable for one scope. The tests of errno and
 * of TMPDIR change state outside themselves, so the order of their steps matters.
 */
#include "engine/storage/os/os_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace vorkellb;

// Several system errors share one engine code, so the mapping cannot be reversed. Codes without a
// meaning of their own here, such as 0 and EAGAIN, give 11047, the same as EIO and ENOSPC.
TEST(OSErrorToEngineCode, MapsEachSystemErrorToItsEngineCode) {
    const struct {
        int errnum;
        int32_t code;
    } cases[] = {
        {ENOENT, 11010},  {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
        {EPERM, 11013},   {EBUSY, 11013},   {EEXIST, 11013}, {EISDIR, 11013}, {EROFS, 11013},
        {ETXTBSY, 11013}, {EBADF, 11014},   {ENOMEM, 11016}, {ENODEV, 11023}, {ENXIO, 11023},
        {EXDEV, 11025},   {EIO, 11047},     {ENOSPC, 11047}, {0, 11047},      {EAGAIN, 11047},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OSErrorToEngineCode(c.errnum), c.code) << "errno " << c.errnum;
    }
}

TEST(OSErrorToEngineCode, ReadsTheThreadsLastError) {
    // The form without an argument reads errno at the time of the call, so nothing that could
    // change errno may come between setting it and the checks.
    errno = ENOENT;
    EXPECT_EQ(OSGetLastError(), ENOENT);
    EXPECT_EQ(OSErrorToEngineCode(), 11010);
    errno = EXDEV;
    EXPECT_EQ(OSErrorToEngineCode(), 11025);
}

TEST(OSErrorMessage, GivesTheSystemsTextForACode) {
    EXPECT_EQ(OSErrorMessage(ENOENT), "No such file or directory");
    EXPECT_EQ(OSErrorMessage(EACCES), "Permission denied");
    EXPECT_EQ(OSErrorMessage(999999), "Unknown error 999999");
}

TEST(LocaleIDs, PackAndUnpackLanguageAndSortIds) {
    EXPECT_EQ(MakeLanguageID(0x11, 0x01), 0x0411u);  // Japanese, Japan
    EXPECT_EQ(MakeLanguageID(0x09, 0x01), 0x0409u);  // English, United States
    // The sub-language starts at bit 10: 0x01 becomes 0x0400, and 0x1FF cut to 0xFF completes
    // 0x04FF.
    EXPECT_EQ(MakeLanguageID(0x1FF, 0x01), 0x04FFu);  // primary kept to 8 bits
    EXPECT_EQ(MakeLocaleID(0x0411, 0), 0x0411u);
    EXPECT_EQ(MakeLocaleID(0x0411, 1), 0x10411u);
    EXPECT_EQ(MakeLocaleID(0x123411, 1), 0x13411u);  // language kept to 16 bits
    EXPECT_EQ(PrimaryLanguageID(0x0411), 0x11u);
    EXPECT_EQ(SubLanguageID(0x0411), 0x01u);
    // Unpacking takes the low 10 bits as the primary language, though packing keeps just 8 of
    // them. 0x0BFF therefore gives 0x3FF, and the 6 bits above give the sub-language.
    EXPECT_EQ(PrimaryLanguageID(0x0BFF), 0x3FFu);
    EXPECT_EQ(SubLanguageID(0xFC00), 0x3Fu);
}

TEST(OSIsLocaleInstalled, FollowsTheEnginesLocaleTable) {
    EXPECT_TRUE(OSIsLocaleInstalled(0x0411));   // Japanese
    EXPECT_TRUE(OSIsLocaleInstalled(0x0409));   // English (United States)
    EXPECT_TRUE(OSIsLocaleInstalled(0x10407));  // German, phone book order
    EXPECT_FALSE(OSIsLocaleInstalled(0));
    EXPECT_FALSE(OSIsLocaleInstalled(0x7777));
}

TEST(ResizeBuffer, GrowsZeroFilledShrinksOnlyWhenAllowedAndFrees) {
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    ResizeBuffer(0, buffer, size, true);  // empty stays empty
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);

    ResizeBuffer(100, buffer, size, false);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer[i], 0) << i;
    // Non-zero marks let the next checks tell bytes carried over from bytes newly filled with
    // zero.
    std::memset(buffer, 0xAB, 100);

    ResizeBuffer(150, buffer, size, false);
    EXPECT_EQ(size, 150);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer[i], 0xAB) << i;
    for (int i = 100; i < 150; ++i) ASSERT_EQ(buffer[i], 0) << i;

    // With shrinking not allowed, a smaller request leaves the size at 150. The same request with
    // the flag set cuts it to 50 and keeps the first 50 bytes.
    ResizeBuffer(50, buffer, size, false);
    EXPECT_EQ(size, 150);
    ResizeBuffer(50, buffer, size, true);
    EXPECT_EQ(size, 50);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(buffer[i], 0xAB) << i;

    // A negative size frees the buffer even though shrinking is not allowed, and resets both the
    // pointer and the size.
    ResizeBuffer(-1, buffer, size, false);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
}

TEST(RoundUpToMultiple, GivesTheSmallestMultipleNotBelowTheValue) {
    const struct {
        int64_t value, step, expected;
    } cases[] = {{256, 256, 256}, {257, 256, 512}, {0, 32, 0}, {1, 32, 32}, {31, 32, 32}, {65, 32, 96}};
    // Exact multiples, 0 included, stay as they are; others go up to the next one, so 65 in steps
    // of 32 gives 96.
    for (const auto& c : cases) EXPECT_EQ(RoundUpToMultiple(c.value, c.step), c.expected) << c.value;
}

// True for "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}": upper-case hexadecimal
// digits, version 4, variant Y one of 8, 9, A, B.
bool IsVersionFourGuidText(const std::string& text) {
    constexpr std::string_view kForm = "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}";
    // The lengths must agree before the loop, which indexes the text by positions of the form.
    if (text.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        switch (kForm[i]) {
            case 'X':
                if (!hex) return false;
                break;
            case 'Y':
                if (c != '8' && c != '9' && c != 'A' && c != 'B') return false;
                break;
            // Braces, hyphens and the version digit 4 stand for themselves in the form and must
            // match exactly.
            default:
                if (c != kForm[i]) return false;
        }
    }
    return true;
}

TEST(NewGUIDText, IsABracedUpperCaseVersionFourGuid) {
    EXPECT_TRUE(IsVersionFourGuidText("{0123ABCD-EF01-4A2B-8C3D-0123456789EF}"));
    // Each text breaks one rule: lower-case digits, version 3, variant C, no braces, a digit
    // missing, an underscore in place of a hyphen.
    for (const char* wrong : {"{0123abcd-EF01-4A2B-8C3D-0123456789EF}", "{0123ABCD-EF01-3A2B-8C3D-0123456789EF}",
                              "{0123ABCD-EF01-4A2B-CC3D-0123456789EF}", "0123ABCD-EF01-4A2B-8C3D-0123456789EF",
                              "{0123ABCD-EF01-4A2B-8C3D-0123456789E}", "{0123ABCD_EF01-4A2B-8C3D-0123456789EF}"}) {
        EXPECT_FALSE(IsVersionFourGuidText(wrong)) << wrong;
    }
    // A set drops duplicates, so 100 entries at the end mean that 100 calls gave 100 different
    // texts.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string guid = NewGUIDText();
        ASSERT_EQ(guid.size(), 38u);
        ASSERT_TRUE(IsVersionFourGuidText(guid)) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Sets or clears an environment variable for one test and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, because the pointer from getenv may no longer be valid
        // after setenv or unsetenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // An empty optional means the variable did not exist before. It is then removed again,
        // since an empty value would be a different state.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // The name is kept as a pointer, so its text must outlive the guard. The tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Each case has its own block, so the guard restores TMPDIR before the next case sets it. A
// variable set to empty text counts as not set, and a separator already present is not doubled.
TEST(OSGetTempPath, IsTmpdirElseTmpWithATrailingSeparator) {
    {
        ScopedEnv env("TMPDIR", "/var/scratch");
        EXPECT_EQ(OSGetTempPath(), "/var/scratch/");
    }
    {
        ScopedEnv env("TMPDIR", "/var/scratch/");
        EXPECT_EQ(OSGetTempPath(), "/var/scratch/");
    }
    {
        ScopedEnv env("TMPDIR", "");
        EXPECT_EQ(OSGetTempPath(), "/tmp/");
    }
    {
        ScopedEnv env("TMPDIR", nullptr);
        EXPECT_EQ(OSGetTempPath(), "/tmp/");
    }
}

TEST(OSEnvironment, ReportsTheProcessItsThreadsAndTheMachine) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(OSGetCurrentDirectory(), cwd);

    char host[256] = {};
    // One byte less than the zeroed array is offered, so the name stays terminated even if the
    // system cuts it.
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const std::string name = OSGetComputerName();
    EXPECT_LE(name.size(), 15u);
    // The engine keeps at most the first 15 characters of the host name.
    EXPECT_EQ(name, std::string(host).substr(0, 15));

    EXPECT_EQ(OSGetProcessID(), static_cast<uint32_t>(getpid()));
    const uint32_t main_thread = OSGetThreadID();
    uint32_t other_thread = 0;
    // The thread is joined in the same statement, so its id is written before the comparison reads
    // it.
    std::thread([&] { other_thread = OSGetThreadID(); }).join();
    EXPECT_NE(main_thread, other_thread);
    EXPECT_EQ(main_thread, OSGetThreadID());

    // The main separator is the backslash, with the slash as the alternative, although the
    // temporary path above ends in a slash.
    EXPECT_EQ(GetPathSeparator(), "\\");
    EXPECT_EQ(GetAltPathSeparator(), "/");
    EXPECT_EQ(GetDriveSeparator(), ":");
    EXPECT_EQ(GetExtensionSeparator(), ".");
}

TEST(OSGetUTCDateTime, CountsDaysSinceTheEndOf1899) {
    // time() may read a coarser clock than the engine's, so a second of
    // slack on each side keeps the check about days, not clock ticks.
    const double before = 25569.0 + static_cast<double>(std::time(nullptr) - 1) / 86400.0;
    const double now = OSGetUTCDateTime();
    const double after = 25569.0 + static_cast<double>(std::time(nullptr) + 2) / 86400.0;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
