/*
 * Creates one Qt application for the whole test binary through a gtest environment registered
 * during static initialisation, before main runs, and gives tests a way to drain the event queue.
 */
#include "tests/platform/ui/support/qt_test_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include "platform/ui/app/application.h"

namespace platform_test {
namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they are static and outlive SetUp.
        static int argc = 1;
        static char name[] = "vorkel-ui-tests";
        static char* argv[] = {name, nullptr};
        FApp = new platform::TQtApplication(argc, argv);
    }
    void TearDown() override {
        delete FApp;
        FApp = nullptr;
    }

private:
    QApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void ProcessEvents() {
    // Sent explicitly because processEvents alone can leave objects given to deleteLater
    // undeleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace platform_test
