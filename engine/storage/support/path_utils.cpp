/*
 * Builds and takes apart Windows path names held as single strings, working on characters rather
 * than bytes. In CP932 text the second byte of a two-byte character can have the value of a
 * backslash, so the searches step through a name from its front with NextCharIndex. The helpers in
 * the unnamed namespace return views or indexes into the caller's text, while the public functions
 * return new strings. Nothing here touches the disk or keeps state.
 */
#include "engine/storage/support/path_utils.h"

#include <algorithm>

#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkellb {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Blanks and control characters lie below the second-byte range.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// Index of the last single-byte character of Name that is in Chars; npos when none.
std::size_t LastCharOf(std::string_view Name, std::string_view Chars) {
    std::size_t last = npos;
    for (std::size_t i = 0; i < Name.size();) {
        const std::size_t next = cp932::NextCharIndex(Name, i);
        // A step of one byte marks a single-byte character; without this test a two-byte character
        // ending in 0x5C would count as a delimiter.
        if (next - i == 1 && Chars.find(Name[i]) != npos) last = i;
        i = next;
    }
    return last;
}

// Index of the last character of Name, npos for an empty name.
std::size_t LastCharIndex(std::string_view Name) {
    std::size_t last = npos;
    for (std::size_t i = 0; i < Name.size(); i = cp932::NextCharIndex(Name, i)) last = i;
    return last;
}

bool EndsWithChar(std::string_view Name, std::string_view Chars) {
    const std::size_t last = LastCharIndex(Name);
    // When the last character takes two bytes, last + 1 falls short of the size and the answer is
    // false.
    return last != npos && last + 1 == Name.size() && Chars.find(Name[last]) != npos;
}

constexpr std::string_view kDelimiters = "\\/";
constexpr std::string_view kDelimitersAndDrive = "\\/:";

// Start of the extension (its point) after the last of `delimiters`; npos when none.
std::size_t ExtensionStart(std::string_view Name, std::string_view delimiters) {
    const std::size_t dot = LastCharOf(Name, ".");
    if (dot == npos) return npos;
    const std::size_t delimiter = LastCharOf(Name, delimiters);
    // A point before the last delimiter belongs to a directory: in "a.b\c" the point at 1 precedes
    // the delimiter at 3, so there is no extension.
    return delimiter != npos && dot < delimiter ? npos : dot;
}

}  // namespace

std::string ConvertForwardSlashes(std::string_view Name) {
    std::string out(Name);
    std::replace(out.begin(), out.end(), '/', '\\');  // "/" lies below the second-byte range
    return out;
}

std::string RemoveFileExtension(std::string_view Name, std::string_view Ext) {
    const std::size_t dot = ExtensionStart(Name, kDelimiters);
    if (dot == npos) return std::string(Name);
    // Ext includes its point. An empty Ext removes whatever extension is there, and one that
    // differs leaves the name whole.
    if (!Ext.empty() && CompareAnsiTextNoCase(Name.substr(dot), Ext) != 0) return std::string(Name);
    return std::string(Name.substr(0, dot));
}

std::string ForceFileExtension(std::string_view Name, std::string_view Expected, std::string_view New) {
    const std::string_view name = Trimmed(Name);
    const std::size_t dot = ExtensionStart(name, kDelimitersAndDrive);
    const std::string_view ext = dot == npos ? std::string_view() : name.substr(dot);
    // Only the expected extension is replaced; another one is kept and New goes after it. With
    // ".dat" expected and ".idx" new, "a.dat" gives "a.idx" but "a.txt" gives "a.txt.idx".
    if (CompareAnsiTextNoCase(ext, Expected) == 0) {
        return std::string(name.substr(0, name.size() - ext.size())) + std::string(New);
    }
    return std::string(name) + std::string(New);
}

std::string EnsureTrailingBackslash(std::string_view Name) {
    const std::string_view name = Trimmed(Name);
    // An empty name stays empty, since a lone backslash would mean the root directory. A final "/"
    // also counts as a delimiter and is kept.
    if (name.empty() || EndsWithChar(name, kDelimiters)) return std::string(name);
    return std::string(name) + "\\";
}

std::string StripOneLeadingBackslash(std::string_view Name) {
    std::string_view name = Trimmed(Name);
    // The first byte always starts a character, so no walk is needed here.
    if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
    return std::string(name);
}

std::string StripOneTrailingBackslash(std::string_view Name) {
    std::string_view name = Trimmed(Name);
    if (EndsWithChar(name, "\\")) name.remove_suffix(1);
    return std::string(name);
}

std::string StripLeadingBackslashes(std::string_view Name) {
    std::string name = StripOneLeadingBackslash(Name);
    for (;;) {
        std::string next = StripOneLeadingBackslash(name);
        // Each pass also trims, so blanks between backslashes go too; the loop ends once a pass
        // changes nothing.
        if (next == name) return name;
        name = std::move(next);
    }
}

std::string StripTrailingBackslashes(std::string_view Name) {
    std::string name = StripOneTrailingBackslash(Name);
    for (;;) {
        std::string next = StripOneTrailingBackslash(name);
        if (next == name) return name;
        name = std::move(next);
    }
}

std::string StripOuterBackslashes(std::string_view Name) {
    return StripTrailingBackslashes(StripLeadingBackslashes(Name));
}

bool IsPathLikeName(std::string_view Name) { return LastCharOf(Name, kDelimitersAndDrive) != npos; }

bool IsInMemoryDirectory(std::string_view Directory) {
    return SameAnsiTextNoCase(StripOuterBackslashes(Directory), "Memory");
}

std::string ExtractNameWithoutExtension(std::string_view Path, std::string_view Ext) {
    const std::size_t delimiter = LastCharOf(Path, kDelimitersAndDrive);
    // The directory is cut off first, drive colon included: "C:t.dat" with ".dat" gives "t".
    return RemoveFileExtension(delimiter == npos ? Path : Path.substr(delimiter + 1), Ext);
}

}  // namespace vorkellb
