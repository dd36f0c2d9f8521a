// The operating-system layer's view of the process environment: the
// temporary and current folders, the computer name, process and thread ids,
// the UTC clock, GUIDs, path separators, locale and language ids, the last
// operating-system error with its text and its engine error code, and the
// engine's zero-filling buffer resize.
//
// Plain functions without locks; each may run on any thread. Texts returned
// are engine text (CP932 bytes) and belong to the caller. A buffer handed to
// ResizeBuffer is owned by the caller's variable and must only ever be
// resized or freed through ResizeBuffer.
#pragma once

#include <cstdint>
#include <string>

namespace vorkellb {

// The temporary folder ($TMPDIR, else /tmp) with a trailing separator.
std::string OSGetTempPath();
// The current directory.
std::string OSGetCurrentDirectory();
// The host name, at most 15 characters.
std::string OSGetComputerName();

uint32_t OSGetProcessID();
// False only when no process of that id exists on this machine (a process
// of another user still counts as existing).
bool OSProcessExists(uint32_t ProcessID);
// The kernel's id of the calling thread (distinct across processes too).
uint32_t OSGetThreadID();

// The current UTC time as a calendar date-time: days since 30 December 1899,
// the fraction being the time of day.
double OSGetUTCDateTime();

// A new random (version 4) GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX},
// upper case, 38 characters.
std::string NewGUIDText();

// "\", "/", ":" and ".".
std::string GetPathSeparator();
std::string GetAltPathSeparator();
std::string GetDriveSeparator();
std::string GetExtensionSeparator();

// Locale id: the sort id in bits 16 and up, the language id in the low 16 bits.
uint32_t MakeLocaleID(uint32_t Language, uint32_t Sort);
// Language id: the sub-language in bits 10 and up, the primary language in the low bits.
uint32_t MakeLanguageID(uint32_t Primary, uint32_t Sub);
uint32_t PrimaryLanguageID(uint32_t LanguageID);
uint32_t SubLanguageID(uint32_t LanguageID);
// Whether the engine offers the locale (its own locale table decides, not
// the machine's installed locales).
bool OSIsLocaleInstalled(uint32_t LocaleID);

// The calling thread's last operating-system error number (errno).
int32_t OSGetLastError();

// The engine error code of an operating-system error number:
//   ENOENT, ENOTDIR                                  11010 (VORKEL_OSENOENT)
//   EMFILE, ENFILE                                   11012 (VORKEL_OSEMFILE)
//   EACCES, EPERM, EBUSY, EEXIST, EISDIR, EROFS,
//   ETXTBSY                                          11013 (VORKEL_OSEACCES)
//   EBADF                                            11014 (VORKEL_OSEBADF)
//   ENOMEM                                           11016 (VORKEL_OSENOMEM)
//   ENODEV, ENXIO                                    11023 (VORKEL_OSENODEV)
//   EXDEV                                            11025 (VORKEL_OSENOTSAM)
//   anything else                                    11047 (VORKEL_OSUNKNOWN)
// A file held by another open against the asked sharing fails with EBUSY.
int32_t OSErrorToEngineCode(int ErrorNumber);
// The engine error code of the calling thread's last operating-system error.
int32_t OSErrorToEngineCode();

// The system's (English) message for an error number.
std::string OSErrorMessage(int32_t Code);

// Resizes a zero-filled heap buffer. NewSize <= 0 frees a non-empty buffer
// (Buffer becomes null, BufferSize 0). A larger size grows the buffer and
// zero-fills the added bytes (a fresh buffer is all zeros). A smaller size
// shrinks it only with AllowShrink. Throws std::bad_alloc when memory runs out.
void ResizeBuffer(int32_t NewSize, uint8_t*& Buffer, int32_t& BufferSize, bool AllowShrink);

// The smallest multiple of Step that is not below Value.
int64_t RoundUpToMultiple(int64_t Value, int64_t Step);

}  // namespace vorkellb
