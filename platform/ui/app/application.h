// The application object: title, help file, the forms and data modules the
// program creates, the message loop and the default handling of exceptions.
//
// - The first form created is the main form; closing it ends the program.
// - Forms and data modules created through CreateForm belong to the
//   application and are freed in reverse order of creation when it is freed.
// - An object's OnCreate (TCreatable::DoCreate) runs inside CreateForm; an
//   exception there goes to the default handling (its message in an error
//   box) and start-up goes on with the object created.
// - Terminate before Run makes Run end at once (Qt itself drops a quit asked
//   for before its loop runs).
// - An event handler runs under CallProtected: an exception leaving it goes
//   to HandleException (EAbort silently, others to OnException or an error
//   box captioned with the title). TQtApplication::notify is the last resort
//   for handlers that were not wrapped; Qt's own frames are not built to be
//   unwound, so every handler of ours is wrapped.
//
// One application object per process, made after the QApplication and freed
// before it; `Application` points to it. GUI thread only.
#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTranslator>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/core/text.h"

namespace platform {

class TTestDriver;

// Something the application creates whose OnCreate runs after construction.
class TCreatable {
public:
    virtual ~TCreatable() = default;
    virtual void DoCreate() {}
};

// The QApplication of the programs: routes exceptions out of event handlers
// to the application object's default handling, and makes Qt's own texts
// (dialog labels, standard buttons, edit menus) Japanese with Qt's
// translations ("qtbase_ja.qm"; English stays when they are not installed).
// The translator is a member: it is taken out of the application before the
// QApplication part goes, so nothing translates through it while Qt shuts
// down and no Qt object outlives the application.
class TQtApplication : public QApplication {
public:
    TQtApplication(int& argc, char** argv);
    ~TQtApplication() override;
    bool notify(QObject* Receiver, QEvent* Event) override;

private:
    QTranslator FQtTranslations;
    bool FQtTranslationsInstalled = false;
};

class TApplication : public QObject {
    Q_OBJECT
public:
    TApplication();
    ~TApplication() override;

    const UnicodeString& Title() const { return FTitle; }
    void SetTitle(const UnicodeString& Title) { FTitle = Title; }
    const UnicodeString& HelpFile() const { return FHelpFile; }
    void SetHelpFile(const UnicodeString& HelpFile) { FHelpFile = HelpFile; }
    // Opens the help file's contents (a missing file is said in a message).
    void HelpContents();

    // Creates T (a form, a data module or any QObject) owned by the
    // application, then runs its OnCreate under the default handling.
    template <class T, class... Args>
    T* CreateForm(Args&&... args) {
        T* object = new T(std::forward<Args>(args)...);
        Adopt(object);
        if constexpr (std::is_base_of_v<TCreatable, T>) {
            try {
                static_cast<TCreatable*>(object)->DoCreate();
            } catch (const std::exception& e) {
                HandleException(e);
            }
        }
        return object;
    }
    // Takes an object made elsewhere into the application's creation order.
    void Adopt(QObject* Object);

    QWidget* MainForm() const { return FMainForm; }
    bool ShowMainForm = true;

    // Shows the main form and runs the message loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    bool Running() const { return FRunning; }
    void ProcessMessages();

    // The default handling of an exception that nobody caught.
    void HandleException(const std::exception& E);
    void ShowException(const std::exception& E);
    std::function<void(const std::exception&)> OnException;

    // The test driver when one is active (see driver/test_driver.h).
    TTestDriver* Driver() const { return FDriver.get(); }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    UnicodeString FTitle;
    UnicodeString FHelpFile;
    std::vector<QPointer<QObject>> FCreated;
    QPointer<QWidget> FMainForm;
    bool FTerminated = false;
    bool FRunning = false;
    std::unique_ptr<TTestDriver> FDriver;
};

extern TApplication* Application;

// Runs an event handler; an exception leaving it goes to the application's
// default handling (or is dropped when there is no application object).
void CallProtected(const std::function<void()>& Handler);

// The text of an exception's message: UTF-8 when it is valid UTF-8, else the
// engine's CP932.
UnicodeString ExceptionMessage(const std::exception& E);

}  // namespace platform
