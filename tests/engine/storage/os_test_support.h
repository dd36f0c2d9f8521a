// Helpers of the operating-system layer's tests: a scratch folder of one's
// own, file contents, and a vorkel-probe process to hold or try something
// from a second process and talk to through its output lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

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

// One vorkel-probe run with its standard output on a pipe.
class ProbeProcess {
public:
    explicit ProbeProcess(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> argv_text{VORKEL_PROBE_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, VORKEL_PROBE_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start vorkel-probe");
        }
        out_ = fdopen(fds[0], "r");
    }
    ~ProbeProcess() {
        if (pid_ > 0) Stop();
        if (out_ != nullptr) fclose(out_);
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // The next output line without its line break; empty at the end.
    std::string ReadLine() {
        std::string line;
        int c;
        while ((c = fgetc(out_)) != EOF && c != '\n') line += static_cast<char>(c);
        return line;
    }

    // Waits for the end of the run; the exit status.
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Ends a holding run at once; what it held is released with it.
    void Stop() {
        kill(pid_, SIGTERM);
        Wait();
    }

private:
    pid_t pid_ = 0;
    FILE* out_ = nullptr;
};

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
