// Helpers of Hanakiro's tests: a fresh profile and configuration folder,
// the program run as a real process under the test driver, and vorkel-probe
// for reading tables from outside.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "tests/tools/probe_runner.h"

namespace hanakiro_test {

// A fresh profile ($USERPROFILE and $HOME) and configuration folder for the
// life of the object; the previous values come back afterwards.
class FreshProfile {
public:
    FreshProfile() {
        Save("USERPROFILE");
        Save("HOME");
        Save("XDG_CONFIG_HOME");
        qputenv("USERPROFILE", Profile().toUtf8());
        qputenv("HOME", Profile().toUtf8());
        qputenv("XDG_CONFIG_HOME", Config().toUtf8());
    }
    ~FreshProfile() {
        for (const Saved& s : FSaved) {
            if (s.Had) qputenv(s.Name, s.Value);
            else qunsetenv(s.Name);
        }
    }
    QString Root() const { return FDir.path(); }
    QString Profile() const { return FDir.filePath("profile"); }
    QString Config() const { return FDir.filePath("config"); }
    QString DefaultTableFolder() const { return Profile() + "/Documents/Hanakiro/Table"; }
    QString IniFolder() const { return Profile() + "/Documents/Hanakiro/INI"; }

private:
    struct Saved {
        const char* Name;
        bool Had;
        QByteArray Value;
    };
    void Save(const char* Name) { FSaved.push_back({Name, qEnvironmentVariableIsSet(Name), qgetenv(Name)}); }

    QTemporaryDir FDir;
    std::vector<Saved> FSaved;
};

struct RunResult {
    int ExitCode = -1;
    bool Finished = false;
    QStringList Lines;  // the test driver's lines
    QString Errors;
};

// Starts Hanakiro with the environment of the process (the profile of a
// FreshProfile), the test driver running Script, and Arguments.
inline void StartHanakiro(QProcess& Program, const QString& ScriptPath, const QString& Script,
                          const QStringList& Arguments) {
    QFile file(ScriptPath);
    if (file.open(QIODevice::WriteOnly)) file.write(Script.toUtf8());
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORKEL_UI_SCRIPT", ScriptPath);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("VORKEL_UI_OUTPUT");
    Program.setProcessEnvironment(env);
    Program.start(VORKEL_HANAKIRO_PATH, Arguments);
}

inline RunResult RunHanakiro(const QString& ScriptPath, const QString& Script, const QStringList& Arguments = {}) {
    QProcess program;
    StartHanakiro(program, ScriptPath, Script, Arguments);
    RunResult result;
    result.Finished = program.waitForFinished(120000);
    if (!result.Finished) program.kill();
    result.ExitCode = program.exitCode();
    result.Lines = QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.Errors = QString::fromUtf8(program.readAllStandardError());
    return result;
}

// The probe's output lines (without the COUNT line) and its status.
inline std::vector<std::string> ProbeLines(const std::vector<std::string>& Args, int* Status = nullptr) {
    const auto [output, status] = probe_test::RunProbeOutput(Args);
    if (Status) *Status = status;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.rfind("COUNT ", 0) != 0 && !line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The file names of a folder, sorted.
inline QStringList FilesOf(const QString& Folder) {
    return QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace hanakiro_test
