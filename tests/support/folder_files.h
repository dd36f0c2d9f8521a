// A folder's files and their bytes, for tests that show a statement or an
// operation left the files as they were.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace test_support {

inline std::string FileBytes(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of a folder but the lock file, with its bytes; with
// LowerCaseNames the names are folded, so that a file renamed only in its
// letter case compares equal.
inline std::map<std::string, std::string> FolderFiles(const std::string& Dir, bool LowerCaseNames = false) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
        if (entry.path().filename() == "vorkel.lck") continue;
        std::string name = entry.path().filename().string();
        if (LowerCaseNames) {
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        files[name] = FileBytes(entry.path());
    }
    return files;
}

}  // namespace test_support
