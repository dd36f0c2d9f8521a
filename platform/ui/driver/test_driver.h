// The test driver: a script that works a program's windows as a user would,
// for tests that run the program as a real process. It is active only when
// the environment variable VORKEL_UI_SCRIPT names a script file, from the
// application object's construction on, so dialogs during start-up are
// answered too. Output goes to standard output (or to the file that
// VORKEL_UI_OUTPUT names), one line per event, fields separated by tabs:
//
//   WINDOW  <object name>  <caption>          a window was shown
//   DIALOG  <kind>  <caption>  <text>         a dialog was asked for
//   FAIL    <script line>  <reason>           a command could not be done
//   DONE                                      the script has run to its end
//
// Line breaks in texts print as "\n". Dialog kinds: warning, error,
// information, confirmation, custom (message dialogs); box, box-information,
// box-question, box-warning, box-error (plain boxes); password, login, font,
// openpicture, savepicture.
//
// Script commands, one per line (blank lines and lines starting with # are
// skipped); NAME is a widget's or menu item's object name, or "Outer/Inner"
// for a named child of a named widget (a navigator's button):
//   click NAME | tick NAME on|off | type NAME TEXT | key NAME KEY
//   select NAME TEXT (combo box item, list item, tab) | date NAME YYYY-MM-DD
//   folder NAME PATH | file NAME FILENAME | menu NAME | close NAME
//   waitwindow NAME [MS] | waitfile PATH [MS] | sleep MS | png NAME PATH | quit
//   answer OK|Yes|No|Cancel | answer password TEXT | answer file PATH
//   dialogpng PATH
//   answer login USER PASSWORD
// Answers are taken by the dialogs in the order they are written, whatever
// commands stand between them; a dialog with no answer left gets OK (or Yes).
// Dialogs are answered without a window, except the next message dialog,
// plain box, password dialog or font dialog after a dialogpng: that one is
// shown as the program would show it, saved as a PNG to PATH once it has
// been drawn, and then answered through its own buttons (the font dialog
// leaves the font as it was, as the answer without a window does). The
// script waits while such a dialog is up. A dialogpng as the script's first
// command waits for a dialog the program shows while it starts.
// KEY is a Qt key name with optional Shift+ / Ctrl+ (Return, Tab, Down, ...).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QPointer>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/text.h"

class QWidget;

namespace platform {

class TTestDriver : public QObject {
    Q_OBJECT
public:
    // The driver named by the environment, or null.
    static std::unique_ptr<TTestDriver> CreateFromEnvironment();
    TTestDriver(const QStringList& Script, std::FILE* Output);
    ~TTestDriver() override;

    // Begins running the commands (the message loop is running).
    void Start();
    void Print(const QStringList& Fields);

    // The next answer for a dialog, empty when none is left.
    QString NextAnswer();

    // The file that the next dialog is to be saved to (a dialogpng), empty
    // when none; taking it clears it.
    QString TakeDialogPng();
    // Waits, with the script held, for a modal window other than the one up
    // now to show, saves it to Path once drawn and hands it to Answer, which
    // closes it. Called just before the dialog is run; EndDialogGrab, once
    // the call that ran it has returned, lets the script go on.
    void GrabNextDialog(const QString& Path, std::function<void(QWidget*)> Answer);
    void EndDialogGrab();

    // Finds a widget (or, for menu items, any object) by object name among
    // the visible windows first, then all windows.
    static QObject* FindObject(const QString& Name);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct Command {
        int Line = 0;
        QString Verb;
        QStringList Args;
        QString Rest;  // everything after the first argument
    };

    void Step();
    void PollDialog();
    void Schedule(int DelayMs);
    bool Execute(const Command& C, QString& Failure);
    bool WaitSatisfied(const Command& C);

    std::vector<Command> FCommands;
    std::deque<QString> FAnswers;
    std::size_t FNext = 0;
    qint64 FWaitStarted = -1;
    std::FILE* FOutput;
    bool FOwnsOutput = false;
    bool FStarted = false;

    // The dialogpng waiting for its dialog, and the dialog being grabbed.
    QString FDialogPng;
    int FDialogPngLine = 0;
    struct DialogGrab {
        QString Path;
        int Line = 0;
        QPointer<QWidget> Before;
        std::function<void(QWidget*)> Answer;
        qint64 Started = -1;
        qint64 SeenAt = -1;
        bool Answered = false;
        bool GaveUp = false;  // no dialog came in time
    };
    std::unique_ptr<DialogGrab> FGrab;
};

}  // namespace platform
