// The sample data folder that Hanakiro's sample program makes (a month of
// days with texts, pictures and cash lines, the accounts and the summary
// words), made once for the test program by running that program; the
// tests work on copies of it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kagiban_test {

class SampleOnce {
public:
    SampleOnce() {
        char pattern[] = "/tmp/vorkel-sample-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        Root = pattern;
        const std::string folder = Root + "/Table";
        std::vector<std::string> args{HANAKIRO_SAMPLE_PATH, folder, "2024", "5"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, HANAKIRO_SAMPLE_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) Path = folder;
    }
    ~SampleOnce() {
        std::error_code ignored;
        if (!Root.empty()) std::filesystem::remove_all(Root, ignored);
    }
    SampleOnce(const SampleOnce&) = delete;
    SampleOnce& operator=(const SampleOnce&) = delete;

    std::string Root;
    std::string Path;  // empty when the sample could not be made
};

// The sample folder; empty when it could not be made.
inline const std::string& SampleFolder() {
    static const SampleOnce sample;
    return sample.Path;
}

}  // namespace kagiban_test
