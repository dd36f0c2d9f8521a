// Files of canned SQL results. A result table lives in memory while it is
// small and moves to the session's private folder once the files of one
// result hold more than the result memory limit, so that a small result
// never touches the disk and a large one never holds the process's memory.
//
// The SQL processor names the private folders whose in-memory temporary
// files are results (RegisterResultFolder); the file registry then makes
// those files result files. A result file that spills keeps its in-memory
// name and moves its bytes to a file of the same name on disk (another
// name of the same pattern when that one is taken), removed again when the
// in-memory file goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vorkelen {

class TVORKELEngineManager;
class TVORKELFile;

// Bytes the files of one result may hold in memory together; 16 MiB unless set.
inline constexpr int64_t DefaultResultMemoryLimit = int64_t{16} * 1024 * 1024;
int64_t ResultMemoryLimit();
void SetResultMemoryLimit(int64_t Bytes);

// Folder (with its trailing delimiter) whose in-memory temporary files are results.
void RegisterResultFolder(const std::string& Folder);
// A result file object for Name when it lies in a registered folder, else null.
std::unique_ptr<TVORKELFile> NewResultFile(TVORKELEngineManager* Owner, const std::string& Name);

}  // namespace vorkelen
