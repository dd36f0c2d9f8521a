// Points $XDG_CONFIG_HOME at a fresh temporary folder for a test's life.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

namespace platform_test {

class TempConfig {
public:
    TempConfig() : FOld(qgetenv("XDG_CONFIG_HOME")), FHad(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", FDir.path().toUtf8());
    }
    ~TempConfig() {
        if (FHad) qputenv("XDG_CONFIG_HOME", FOld);
        else qunsetenv("XDG_CONFIG_HOME");
    }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
    bool FHad;
};

}  // namespace platform_test
