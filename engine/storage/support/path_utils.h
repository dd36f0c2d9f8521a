// Name and path helpers of the engine's 8-bit file and directory names.
// Names are written with "\" as the engine has them; on this system "/" is a
// path delimiter as well (a directory such as /home/user/Table is a path),
// and the operating-system layer turns either into "/". A "\" that is the
// second byte of a double-byte character is never taken for a delimiter.
//
// "Trimmed" removes blanks and control characters at both ends. Free of
// state; any thread may call these. Nothing here raises.
#pragma once

#include <string>
#include <string_view>

namespace vorkellb {

// Every "/" becomes "\".
std::string ConvertForwardSlashes(std::string_view Name);
// The text before the extension (from the last "." after the last path
// delimiter). When Ext is not empty the extension, point included, must equal
// it ignoring case; otherwise, and without an extension, Name is unchanged.
std::string RemoveFileExtension(std::string_view Name, std::string_view Ext);
// Name trimmed; its extension is replaced by New when it equals Expected
// ignoring case, otherwise New is appended.
std::string ForceFileExtension(std::string_view Name, std::string_view Expected, std::string_view New);
// Trimmed; a non-empty text that does not end in a path delimiter gets "\".
std::string EnsureTrailingBackslash(std::string_view Name);
// Trimmed, then one "\" (or every "\") removed at that end.
std::string StripOneLeadingBackslash(std::string_view Name);
std::string StripOneTrailingBackslash(std::string_view Name);
std::string StripLeadingBackslashes(std::string_view Name);
std::string StripTrailingBackslashes(std::string_view Name);
std::string StripOuterBackslashes(std::string_view Name);
// The name holds ":" or a path delimiter: it names a directory, not a database.
bool IsPathLikeName(std::string_view Name);
// The directory, outer backslashes stripped, is "Memory" ignoring case.
bool IsInMemoryDirectory(std::string_view Directory);
// The file-name part of Path, then RemoveFileExtension with Ext.
std::string ExtractNameWithoutExtension(std::string_view Path, std::string_view Ext);

}  // namespace vorkellb
