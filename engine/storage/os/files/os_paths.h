// File names between the engine and the operating system, for the
// operating-system layer's file functions.
//
// The engine names files in CP932 text with "\" or "/" between the parts and
// without regard to letter case. The system sees UTF-8 names with "/" and
// keeps letter case. These helpers translate a name, find the spelling that
// exists on disk, and match names against a file mask. Letter case is folded
// for ASCII letters only, and never on the second byte of a double-byte
// character. Plain functions without state; they read directories but change
// nothing on disk.
#pragma once

#include <string>
#include <string_view>

namespace vorkellb {

// The system's form of an engine name: every "\" outside double-byte
// characters becomes "/", and the CP932 text becomes UTF-8.
std::string ToSystemPath(std::string_view Name);

// A system path in which each part that does not exist as written is
// replaced by the entry of its folder that equals it ignoring letter case
// (the first in byte order when several do). Parts with no such entry, and
// everything below them, are kept as written.
std::string ResolveLetterCase(const std::string& SystemPath);
// ResolveLetterCase of ToSystemPath.
std::string ResolveSystemPath(std::string_view Name);

// A system name (UTF-8) as engine text (CP932).
std::string FromSystemName(std::string_view Name);

// Equality of two system names with ASCII letters compared ignoring case.
bool SameNameIgnoringCase(std::string_view A, std::string_view B);

// The folder part of a system path ("" when there is none; "/" for the root)
// and the name after the last "/".
std::string SystemDirectoryPart(std::string_view Path);
std::string SystemNamePart(std::string_view Path);

// Whether a system name matches a file mask: "*" stands for any run of
// characters, "?" for exactly one character, ASCII letters match ignoring
// case, and "*.*" matches every name.
bool MatchFileMask(std::string_view Name, std::string_view Mask);

}  // namespace vorkellb
