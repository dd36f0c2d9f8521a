// Helpers of the operating-system layer's tests: a scratch folder of one's
// own, file contents, and a vorkel-probe process to hold or try something
// from a second process and talk to through its output lines.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/tools/probe_runner.h"

namespace os_test {

// A new empty folder under Base (the working directory when empty), removed
// with everything in it at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::filesystem::path& base = {}) {
        std::filesystem::path root = base.empty() ? std::filesystem::current_path() : base;
        std::string pattern = (root / "os_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder in " + root.string());
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The full name of an entry in the folder, as text.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using probe_test::ProbeProcess;

struct ProbeResult {
    std::vector<std::string> Lines;
    int Status = 0;
};

// Runs vorkel-probe to its end.
inline ProbeResult RunProbe(const std::vector<std::string>& args) {
    ProbeProcess process(args);
    ProbeResult result;
    for (std::string line = process.ReadLine(); !line.empty(); line = process.ReadLine()) {
        result.Lines.push_back(line);
    }
    result.Status = process.Wait();
    return result;
}

// The first output line of a run to its end.
inline std::string ProbeAnswer(const std::vector<std::string>& args) {
    ProbeResult result = RunProbe(args);
    return result.Lines.empty() ? std::string() : result.Lines.front();
}

// Long enough that a holding run holds until the test stops it.
inline const std::string kHoldUntilStopped = "600000";

}  // namespace os_test
