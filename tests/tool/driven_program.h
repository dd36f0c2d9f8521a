// Runs one of our programs as a real process on the offscreen platform under
// the test driver: the script is written to a file, the driver's output
// lines are collected, and a run that does not end in time is killed.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kagiban_test {

struct DrivenRun {
    std::vector<std::string> Lines;  // the driver's output lines
    int Status = -1;                 // the exit status; -1 when killed

    // The lines of one kind ("DIALOG", "FAIL", ...), without the kind.
    std::vector<std::string> Of(const std::string& Kind) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines) {
            if (line.rfind(Kind + "\t", 0) == 0) found.push_back(line.substr(Kind.size() + 1));
            else if (line == Kind) found.push_back({});
        }
        return found;
    }
};

// Runs Program with Arguments; Work is a scratch folder for the script and
// the output. Environment entries override the test's own.
inline DrivenRun RunDriven(const std::string& Program, const std::vector<std::string>& Arguments,
                           const std::string& Script, const std::string& Work,
                           const std::map<std::string, std::string>& Environment, int TimeoutSeconds = 90) {
    static std::atomic<int> runs{0};  // runs may overlap (one program beside another)
    const std::string stem = Work + "/driver-" + std::to_string(++runs);
    std::ofstream(stem + ".script") << Script;
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["VORKEL_UI_SCRIPT"] = stem + ".script";
    env["VORKEL_UI_OUTPUT"] = stem + ".out";
    for (const auto& [name, value] : Environment) env[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvText{Program};
    argvText.insert(argvText.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    DrivenRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, Program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream output(stem + ".out");
    for (std::string line; std::getline(output, line);) run.Lines.push_back(line);
    return run;
}

inline std::string Joined(const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines) text += line + "\n";
    return text;
}

}  // namespace kagiban_test
