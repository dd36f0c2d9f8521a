// The loopback database server (vorkel-probe loopback-server) as a child
// process of a test: started on a folder with a request log and switches,
// its port read from its first output line, stopped and reaped on
// destruction.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace remote_test {

// The server process; stopped and reaped on destruction.
class LoopbackServer {
public:
    LoopbackServer(const std::string& Directory, const std::string& LogPath, const std::vector<std::string>& Extra) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
        FPid = fork();
        if (FPid == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            std::vector<std::string> args = {VORKEL_PROBE_PATH, "loopback-server", Directory, "--log", LogPath,
                                             "--idle-ms", "10000"};
            args.insert(args.end(), Extra.begin(), Extra.end());
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        FILE* out = fdopen(pipeFds[0], "r");
        char line[64] = {};
        if (out == nullptr || fgets(line, sizeof line, out) == nullptr) throw std::runtime_error("no server");
        std::sscanf(line, "PORT %d", &FPort);
        fclose(out);
    }
    ~LoopbackServer() { Stop(); }
    void Stop() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
        FPid = 0;
    }
    int Port() const { return FPort; }

private:
    pid_t FPid = 0;
    int FPort = 0;
};

}  // namespace remote_test
