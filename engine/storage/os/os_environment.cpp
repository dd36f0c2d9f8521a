/*
 * Asks Linux and the C library about the process and the machine, and adds small helpers for ids,
 * error codes and buffer sizes. Folder and host names pass through FromSystemText on the way out,
 * so callers receive engine text and not the system's UTF-8. The functions that read errno must
 * run straight after the failing call, because a later library call may overwrite it. ResizeBuffer
 * works on a pointer and a size held by the caller, and the two must only change together.
 */
#include "engine/storage/os/os_environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <csignal>
#include <cstdint>
#include <sys/random.h>
#include <unistd.h>

#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/locale_table.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

bool IsAscii(std::string_view text) {
    // The element type must be unsigned: where plain char is signed, bytes from 0x80 up would be
    // negative and pass the test.
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// System text (UTF-8) as engine text.
std::string FromSystemText(std::string_view text) {
    return IsAscii(text) ? std::string(text) : platform::Utf8ToAnsi(text);
}

// Days between 30 December 1899 and 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

}  // namespace

std::string OSGetTempPath() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    // back() needs a non-empty string, which holds because an empty TMPDIR was already replaced by
    // /tmp.
    if (path.back() != '/') path += '/';
    return FromSystemText(path);
}

std::string OSGetCurrentDirectory() {
    std::string buffer(4096, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the path did not fit, so the buffer doubles and the call is repeated.
        // Another error, such as a removed directory, gives an empty string.
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return FromSystemText(buffer);
}

std::string OSGetComputerName() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    // The array is zeroed and gethostname gets one byte less than its size, so the name is always
    // terminated. The cut to 15 counts bytes before conversion.
    std::string result(name, strnlen(name, 15));
    return FromSystemText(result);
}

uint32_t OSGetProcessID() { return static_cast<uint32_t>(getpid()); }

bool OSProcessExists(uint32_t ProcessID) {
    // Zero would address the caller's own process group, and a value above INT32_MAX would turn
    // negative as pid_t, which kill also reads as a group.
    if (ProcessID == 0 || ProcessID > static_cast<uint32_t>(INT32_MAX)) return false;
    // Signal 0 delivers nothing and only tests the target. A failure such as EPERM still proves
    // that the process exists.
    return kill(static_cast<pid_t>(ProcessID), 0) == 0 || errno != ESRCH;
}

uint32_t OSGetThreadID() { return static_cast<uint32_t>(gettid()); }

double OSGetUTCDateTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    // For example, noon on 2 January 1970 is 129600 seconds, which gives 25569 + 1.5 = 25570.5.
    return kUnixEpochDays + seconds / 86400.0;
}

std::string NewGUIDText() {
    uint8_t bytes[16];
    std::size_t filled = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until
    // all 16 are filled.
    while (filled < sizeof(bytes)) {
        ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    text += '}';
    return text;
}

std::string GetPathSeparator() { return "\\"; }
std::string GetAltPathSeparator() { return "/"; }
std::string GetDriveSeparator() { return ":"; }
std::string GetExtensionSeparator() { return "."; }

uint32_t MakeLocaleID(uint32_t Language, uint32_t Sort) { return (Sort << 16) | (Language & 0xFFFF); }

// Primary 0x11 with Sub 1 gives 0x400 | 0x11 = 0x411, which the two functions below split again
// into 0x11 and 1.
uint32_t MakeLanguageID(uint32_t Primary, uint32_t Sub) { return ((Sub << 10) & 0x3FFFF) | (Primary & 0xFF); }

uint32_t PrimaryLanguageID(uint32_t LanguageID) { return LanguageID & 0x3FF; }

uint32_t SubLanguageID(uint32_t LanguageID) { return (LanguageID >> 10) & 0x3F; }

bool OSIsLocaleInstalled(uint32_t LocaleID) { return FindLocaleTableEntry(LocaleID) != nullptr; }

int32_t OSGetLastError() { return errno; }

int32_t OSErrorToEngineCode(int ErrorNumber) {
    using namespace vorkelcn;
    switch (ErrorNumber) {
        case ENOENT:
        case ENOTDIR:
            return VORKEL_OSENOENT;
        case EMFILE:
        case ENFILE:
            return VORKEL_OSEMFILE;
        case EACCES:
        case EPERM:
        case EBUSY:
        case EEXIST:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return VORKEL_OSEACCES;
        case EBADF:
            return VORKEL_OSEBADF;
        case ENOMEM:
            return VORKEL_OSENOMEM;
        case ENODEV:
        case ENXIO:
            return VORKEL_OSENODEV;
        case EXDEV:
            return VORKEL_OSENOTSAM;
        default:
            return VORKEL_OSUNKNOWN;
    }
}

int32_t OSErrorToEngineCode() { return OSErrorToEngineCode(errno); }

std::string OSErrorMessage(int32_t Code) {
    const char* text = strerrordesc_np(Code);
    if (text == nullptr) return "Unknown error " + std::to_string(Code);
    return text;
}

void ResizeBuffer(int32_t NewSize, uint8_t*& Buffer, int32_t& BufferSize, bool AllowShrink) {
    if (NewSize <= 0) {
        if (BufferSize > 0 || Buffer != nullptr) {
            std::free(Buffer);
            Buffer = nullptr;
            BufferSize = 0;
        }
        return;
    }
    if (NewSize > BufferSize) {
        if (BufferSize == 0) {
            std::free(Buffer);
            Buffer = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(NewSize), 1));
            if (Buffer == nullptr) throw std::bad_alloc();
        } else {
            // The result goes to a separate variable, so when realloc fails the caller still owns
            // the old block with its old size.
            auto* grown = static_cast<uint8_t*>(std::realloc(Buffer, static_cast<std::size_t>(NewSize)));
            if (grown == nullptr) throw std::bad_alloc();
            std::memset(grown + BufferSize, 0, static_cast<std::size_t>(NewSize - BufferSize));
            Buffer = grown;
        }
        BufferSize = NewSize;
    } else if (NewSize < BufferSize && AllowShrink) {
        auto* shrunk = static_cast<uint8_t*>(std::realloc(Buffer, static_cast<std::size_t>(NewSize)));
        if (shrunk == nullptr) throw std::bad_alloc();
        Buffer = shrunk;
        BufferSize = NewSize;
    }
}

int64_t RoundUpToMultiple(int64_t Value, int64_t Step) {
    // The test of Step comes first and keeps the remainder from dividing by zero. Value 13 with
    // Step 8 gives 8 * (1 + 1) = 16, while 16 stays 16.
    if (Step <= 0 || Value % Step == 0) return Value;
    return Step * (Value / Step + 1);
}

}  // namespace vorkellb
