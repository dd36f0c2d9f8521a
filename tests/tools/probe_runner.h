// Runs vorkel-probe from a test: to its end for its whole output, or as a
// second process that holds something while the test reads its lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace probe_test {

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

    // Everything the run still writes, up to its end.
    std::string ReadAll() {
        std::string text;
        char chunk[4096];
        while (std::size_t n = fread(chunk, 1, sizeof(chunk), out_)) text.append(chunk, n);
        return text;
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

// Runs vorkel-probe to its end: its whole standard output and exit status.
inline std::pair<std::string, int> RunProbeOutput(const std::vector<std::string>& args) {
    ProbeProcess process(args);
    std::string output = process.ReadAll();
    return {std::move(output), process.Wait()};
}

// The same for arguments written as one shell command line (quotes allowed).
inline std::pair<std::string, int> RunProbeCommandLine(const std::string& arguments) {
    const std::string command = std::string(VORKEL_PROBE_PATH) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"popen failed", -1};
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) output.append(chunk, n);
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace probe_test
