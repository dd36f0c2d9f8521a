/*
 * Turns engine file names into the paths the system knows and back, and matches names against
 * masks. A lookup runs in two steps: separators and encoding are converted first, then the path is
 * walked from its first part, each part being tried as written and, failing that, searched for in
 * the folder resolved so far. Only the existence test and the folder search know whether memory
 * files or the disk are in use. Nothing is cached, so an answer holds only until the files change.
 */
#include "engine/storage/os/files/os_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <optional>
#include <vector>

#include "engine/storage/os/files/os_memory_files.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Exists(const std::string& path) {
    if (os_detail::UsingMemoryFiles()) return os_detail::memory::PathExists(path);
    struct stat st{};
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // name.
    return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& directory, std::string_view name) {
    // A "/" put after an empty folder would turn a relative name into an absolute one.
    if (directory.empty()) return std::string(name);
    if (directory.back() == '/') return directory + std::string(name);
    return directory + '/' + std::string(name);
}

// The entry of Directory that equals Name ignoring case, first in byte order.
std::optional<std::string> FindEntryIgnoringCase(const std::string& directory, std::string_view name) {
    if (os_detail::UsingMemoryFiles()) {
        std::string found = os_detail::memory::FindNameIgnoringCase(directory, name);
        if (found.empty()) return std::nullopt;
        return found;
    }
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = readdir(dir)) {
        std::string_view entry_name(entry->d_name);
        if (entry_name == "." || entry_name == "..") continue;
        // readdir gives entries in no fixed order; keeping the smallest makes the choice
        // repeatable: of "Foo" and "foo", "Foo" wins.
        if (SameNameIgnoringCase(entry_name, name) && (!found || entry_name < *found)) {
            found = std::string(entry_name);
        }
    }
    closedir(dir);
    return found;
}

// The UTF-8 length of the character that starts with byte c.
std::size_t Utf8Length(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    // A stray continuation byte counts as one character, so callers always move forward.
    return 1;
}

bool MatchMaskAt(std::string_view name, std::string_view mask) {
    while (!mask.empty()) {
        const char m = mask.front();
        if (m == '*') {
            while (!mask.empty() && mask.front() == '*') mask.remove_prefix(1);
            if (mask.empty()) return true;
            // Tries the rest of the mask at each character start: for "ab.tbl" and "*.TBL" it
            // fails at 0 and 1 and matches at 2. Stepping by whole characters keeps a later "?"
            // from starting inside one.
            for (std::size_t i = 0; i <= name.size(); i += (i < name.size() ? Utf8Length(name[i]) : 1)) {
                if (MatchMaskAt(name.substr(i), mask)) return true;
            }
            return false;
        }
        if (name.empty()) return false;
        if (m == '?') {
            // A name cut off inside a character has fewer bytes than its lead byte announces;
            // removing more than remain would be undefined.
            name.remove_prefix(std::min(name.size(), Utf8Length(name.front())));
            mask.remove_prefix(1);
            continue;
        }
        if (FoldAscii(m) != FoldAscii(name.front())) return false;
        name.remove_prefix(1);
        mask.remove_prefix(1);
    }
    return name.empty();
}

}  // namespace

std::string ToSystemPath(std::string_view Name) {
    // Plain ASCII holds no lead byte: only its backslashes change.
    if (IsAscii(Name)) {
        std::string converted(Name);
        std::replace(converted.begin(), converted.end(), '\\', '/');
        return converted;
    }
    std::string converted(Name);
    for (std::size_t i = 0; i < converted.size(); ++i) {
        const auto c = static_cast<unsigned char>(converted[i]);
        // In CP932 the bytes 0x83 0x5C are one character, so that 0x5C must not become "/". This
        // has to happen before the conversion to UTF-8, while the byte pairs are still there.
        if (platform::IsCp932LeadByte(c) && i + 1 < converted.size()) {
            ++i;  // the trail byte may be 0x5C and is part of the character
        } else if (c == '\\') {
            converted[i] = '/';
        }
    }
    if (IsAscii(converted)) return converted;  // moved, not copied
    return platform::AnsiToUtf8(converted);
}

std::string ResolveSystemPath(std::string_view Name) { return ResolveLetterCase(ToSystemPath(Name)); }

std::string ResolveLetterCase(const std::string& path) {
    if (path.empty() || Exists(path)) return path;

    // An empty result stands for the current folder, which the search opens as ".".
    std::string result = path.front() == '/' ? "/" : "";
    bool missing = false;  // once a folder is missing, nothing below it can be found
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        std::string candidate = Join(result, part);
        // "." and ".." are kept as written because the folder search skips them.
        if (missing || part == "." || part == ".." || Exists(candidate)) {
            result = std::move(candidate);
            continue;
        }
        if (auto entry = FindEntryIgnoringCase(result, part)) {
            // With only "/data/foo" present, "/data/Foo/x" goes on from "/data/foo", so "x" is
            // looked up in the real folder.
            result = Join(result, *entry);
        } else {
            result = std::move(candidate);
            missing = true;
        }
    }
    // The walk drops empty parts, and with them a closing "/", which is put back here.
    if (path.back() == '/' && !result.empty() && result.back() != '/') result += '/';
    return result;
}

std::string FromSystemName(std::string_view Name) {
    return IsAscii(Name) ? std::string(Name) : platform::Utf8ToAnsi(Name);
}

bool SameNameIgnoringCase(std::string_view A, std::string_view B) {
    // Folding never changes a name's length, so different lengths cannot match.
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        if (FoldAscii(A[i]) != FoldAscii(B[i])) return false;  // UTF-8: ASCII bytes are whole characters
    }
    return true;
}

std::string SystemDirectoryPart(std::string_view Path) {
    const std::size_t slash = Path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // For "/x" the part before the slash is empty, which would read as no folder at all.
    if (slash == 0) return "/";
    return std::string(Path.substr(0, slash));
}

std::string SystemNamePart(std::string_view Path) {
    const std::size_t slash = Path.rfind('/');
    return std::string(slash == std::string_view::npos ? Path : Path.substr(slash + 1));
}

bool MatchFileMask(std::string_view Name, std::string_view Mask) {
    // Matched literally, this mask would refuse names without a dot, such as "data".
    if (Mask == "*.*") return true;
    return MatchMaskAt(Name, Mask);
}

}  // namespace vorkellb
