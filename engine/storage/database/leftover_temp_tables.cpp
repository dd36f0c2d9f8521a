/*
 * Sweeps a folder for temporary table files whose making process has ended. The sweep first claims
 * the folder in a process-wide set, then lists the files of each engine extension. The name parser
 * gives the process id that decides whether a file is deleted; 0 means leave it alone.
 */
#include "engine/storage/database/leftover_temp_tables.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/files/os_files.h"

namespace vorkelen {
namespace {

// Digits of the thread id that lead a temporary name.
constexpr std::size_t ThreadDigits = 5;

bool AllDigits(std::string_view Text) {
    return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string FolderKey(std::string Directory) {
    // Both slash styles and trailing slashes give one key: "C:\tmp\" and "C:/tmp" are both swept
    // as "C:/tmp". A lone "/" stays.
    std::replace(Directory.begin(), Directory.end(), '\\', '/');
    while (Directory.size() > 1 && Directory.back() == '/') Directory.pop_back();
    return Directory;
}

}  // namespace

uint32_t TempTableProcessID(std::string_view FileName) {
    const std::size_t point = FileName.find('.');
    const std::string_view stem = FileName.substr(0, point);
    const std::size_t underscore = stem.find('_');
    if (underscore == std::string_view::npos) return 0;
    const std::string_view prefix = stem.substr(0, underscore);
    // A prefix of five digits or fewer holds no process id, and a second underscore fails the
    // digit test.
    if (!AllDigits(prefix) || !AllDigits(stem.substr(underscore + 1)) || prefix.size() <= ThreadDigits) return 0;
    // For "123454321_7.dat" the prefix is "123454321", leaving "4321" as the process.
    const std::string_view process = prefix.substr(ThreadDigits);
    // Ten digits at most keep the sum below within 64 bits.
    if (process.size() > 10 || process.front() == '0') return 0;
    uint64_t id = 0;
    for (char c : process) id = id * 10 + static_cast<uint64_t>(c - '0');
    return id > UINT32_MAX ? 0 : static_cast<uint32_t>(id);
}

int32_t RemoveLeftoverTempTables(const std::string& Directory) {
    static std::mutex swept_lock;
    static std::set<std::string> swept;
    {
        const std::lock_guard<std::mutex> guard(swept_lock);
        // The folder is marked before the sweep, so a file whose deletion fails is not retried by
        // this process.
        if (!swept.insert(FolderKey(Directory)).second) return 0;
    }
    const TVORKELEngineManager& engine = GetEngineManager();
    std::set<std::string> extensions{engine.DataExtension(),     engine.IndexExtension(),
                                     engine.BlobExtension(),     engine.DataTempExtension(),
                                     engine.IndexTempExtension(), engine.BlobTempExtension()};
    std::string folder = Directory;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '/';
    int32_t removed = 0;
    for (const std::string& extension : extensions) {
        // An empty extension would make the pattern "*" and list every file.
        if (extension.empty()) continue;
        std::vector<std::string> names;
        vorkellb::ListFiles(names, folder + "*" + extension, true);
        for (const std::string& name : names) {
            const uint32_t process = TempTableProcessID(name);
            if (process == 0 || process == vorkellb::OSGetProcessID() || vorkellb::OSProcessExists(process)) continue;
            if (vorkellb::OSDeleteFile(folder + name)) ++removed;
        }
    }
    return removed;
}

}  // namespace vorkelen
