/*
 * Runs a text script against the program's own widgets and prints tab-separated lines about what
 * happens. The constructor sorts the script into commands and a queue of answers, installs its own
 * dialog service and filters the application's events to report windows. Start sets off a chain of
 * single-shot timers in which Step runs a command or polls a wait, so event loops, modal ones
 * included, keep turning. Dialogs take their answers from the queue; after a dialogpng some are
 * really shown, and PollDialog saves and closes them while Step holds the script.
 */
#include "platform/ui/driver/test_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include "platform/ui/app/application.h"
#include "platform/ui/choosers/file_choosers.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/text/qt_text.h"

namespace platform {
namespace {

constexpr int kStepDelayMs = 10;
// Used both for the script's waits and for the watch on a dialog to be saved.
constexpr int kPollMs = 20;
// The limit of a waitwindow or waitfile that names none, and of the wait for a dialog to appear.
constexpr int kDefaultWaitMs = 10000;
// How long a dialog to be saved stays up before it is grabbed: enough for
// the window system to map it and for it to be painted.
constexpr int kDialogSettleMs = 400;

// Keeps a text within one field of one output line, where tab separates fields and a newline ends
// the line. The pair \r\n must go first, or it would turn into two breaks: "a\r\nb" followed by a
// tab and "c" becomes a\nb c, with the break as a backslash and an n.
QString OneLine(QString Text) {
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
    Text.replace(QChar(u'\r'), QStringLiteral("\\n"));
    Text.replace(QChar(u'\n'), QStringLiteral("\\n"));
    Text.replace(QChar(u'\t'), QChar(u' '));
    return Text;
}

// Milliseconds since the first call, on a clock that a change of the system time does not move.
// The value is never negative, so a start time below zero can mean "not started".
qint64 NowMs() {
    static QElapsedTimer clock = [] { QElapsedTimer t; t.start(); return t; }();
    return clock.elapsed();
}

// Presses the button of a shown dialog that has the object name Name (the
// Qt dialog service names them OK, Yes, No, Cancel); a box without such a
// button gets its default (or only) button pressed.
void PressDialogButton(QWidget* Dialog, const QString& Name) {
    if (auto* button = Dialog->findChild<QAbstractButton*>(Name)) {
        button->click();
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(Dialog)) {
        QAbstractButton* fallback = box->defaultButton();
        if (!fallback && !box->buttons().isEmpty()) fallback = box->buttons().first();
        if (fallback) {
            fallback->click();
            return;
        }
    }
    // The last resort for any dialog without a matching button: left open, it would keep the
    // program inside its modal loop.
    if (auto* dialog = qobject_cast<QDialog*>(Dialog)) dialog->reject();
}

// Must give the object names that PressDialogButton looks for; results other than Yes, No and OK
// count as Cancel.
QString ResultButtonName(int Result) {
    switch (Result) {
        case mrYes: return QStringLiteral("Yes");
        case mrNo: return QStringLiteral("No");
        case mrOk: return QStringLiteral("OK");
        default: return QStringLiteral("Cancel");
    }
}

// The dialog service of a driven program: reports each dialog and answers it
// from the script without showing a window, or shows it for a dialogpng.
class DriverDialogService final : public TDialogService {
public:
    explicit DriverDialogService(TTestDriver& Driver) : FDriver(Driver) {}

    // Reports the dialog first, then takes the answer. ShownFor has to arm the grab before the Qt
    // service is called, because that call returns only when the dialog is closed. The value
    // returned is the script's, not the one of the box shown, and EndDialogGrab lets the script go
    // on.
    int MessageDlg(const UnicodeString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons) override {
        FDriver.Print({QStringLiteral("DIALOG"), QString::fromLatin1(MsgDlgTypeName(Type)),
                       OneLine(ToQString(MsgDlgCaption(Type))), OneLine(ToQString(Text))});
        const int result = Answer(Buttons);
        if (ShownFor(result)) {
            FQt->MessageDlg(Text, Type, Buttons);
            FDriver.EndDialogGrab();
        }
        return result;
    }

    // Works like MessageDlg, but the caption comes from the caller and the kind from the icon; an
    // icon other than the four tested prints plain "box".
    int MessageBox(const UnicodeString& Text, const UnicodeString& Caption, TBoxIcon Icon,
                   TMsgDlgButtons Buttons) override {
        const char* kind = Icon == TBoxIcon::Information ? "box-information"
                           : Icon == TBoxIcon::Question ? "box-question"
                           : Icon == TBoxIcon::Warning ? "box-warning"
                           : Icon == TBoxIcon::Error ? "box-error"
                                                     : "box";
        FDriver.Print({QStringLiteral("DIALOG"), QString::fromLatin1(kind), OneLine(ToQString(Caption)),
                       OneLine(ToQString(Text))});
        const int result = Answer(Buttons);
        if (ShownFor(result)) {
            FQt->MessageBox(Text, Caption, Icon, Buttons);
            FDriver.EndDialogGrab();
        }
        return result;
    }

    bool PasswordDialog(const std::function<void(const UnicodeString&)>& AddPassword) override {
        FDriver.Print({QStringLiteral("DIALOG"), QStringLiteral("password"), QString(), QString()});
        QString answer = FDriver.NextAnswer();
        // "password abc" gives "abc", the text after the 9 characters of the prefix. Anything else
        // cancels, an empty queue and a bare "password" included, since answers are trimmed when
        // the script is read.
        const bool given = answer.startsWith(QStringLiteral("password "));
        if (const QString png = FDriver.TakeDialogPng(); !png.isEmpty()) {
            const QString password = given ? answer.mid(9) : QString();
            // Armed before the dialog is shown. The lambda runs later, from PollDialog, and so
            // holds copies; the edit and buttons are found by object names such as TPasswordDialog
            // sets.
            FDriver.GrabNextDialog(png, [given, password](QWidget* Dialog) {
                if (auto* edit = Dialog->findChild<QLineEdit*>(QStringLiteral("Password"))) edit->setText(password);
                PressDialogButton(Dialog, given ? QStringLiteral("OK") : QStringLiteral("Cancel"));
            });
            // Here the Qt service receives AddPassword and its result counts, so the driver does
            // not call AddPassword itself.
            const bool accepted = FQt->PasswordDialog(AddPassword);
            FDriver.EndDialogGrab();
            return accepted;
        }
        if (!given) return false;
        AddPassword(FromQString(answer.mid(9)));
        return true;
    }

    // Answers from the script without showing a window, and leaves a pending dialogpng for a later
    // dialog. Without a "login " answer both strings stay unchanged.
    bool RemoteLoginDialog(UnicodeString& UserName, UnicodeString& Password) override {
        FDriver.Print({QStringLiteral("DIALOG"), QStringLiteral("login"), QString(), QString()});
        QString answer = FDriver.NextAnswer();
        if (!answer.startsWith(QStringLiteral("login "))) return false;
        const QString names = answer.mid(6);
        // Splits at the first space, so a password may hold spaces but a user name may not: "bob
        // my key" gives "bob" and "my key". For "bob" alone the index is -1, left(-1) returns the
        // whole string, and the password is empty.
        const qsizetype space = names.indexOf(QLatin1Char(' '));
        UserName = FromQString(names.left(space));
        Password = space < 0 ? UnicodeString() : FromQString(names.mid(space + 1));
        return true;
    }

    bool FontDialog(TFont& Font, QWidget* Parent) override {
        FDriver.Print({QStringLiteral("DIALOG"), QStringLiteral("font"), QString(), QString()});
        QString answer = FDriver.NextAnswer();
        // An empty queue accepts here, unlike in the password, login and picture dialogs. Font is
        // left alone either way.
        const bool ok = answer.isEmpty() || answer == QStringLiteral("OK");
        if (const QString png = FDriver.TakeDialogPng(); !png.isEmpty()) {
            // Ends the dialog through accept or reject, so no button name is needed.
            FDriver.GrabNextDialog(png, [ok](QWidget* Dialog) {
                if (auto* dialog = qobject_cast<QDialog*>(Dialog)) ok ? dialog->accept() : dialog->reject();
            });
            // Shown on a copy: the answer keeps the font as it was.
            TFont shown = Font;
            FQt->FontDialog(shown, Parent);
            FDriver.EndDialogGrab();
        }
        return ok;
    }

    bool OpenPictureDialog(const UnicodeString& Filter, UnicodeString& FileName, QWidget*) override {
        FDriver.Print({QStringLiteral("DIALOG"), QStringLiteral("openpicture"), QString(),
                       OneLine(ToQString(Filter))});
        QString answer = FDriver.NextAnswer();
        // "file " is 5 characters and the rest is the path, spaces included. Any other answer
        // cancels and leaves FileName as it was.
        if (!answer.startsWith(QStringLiteral("file "))) return false;
        FileName = FromQString(answer.mid(5));
        return true;
    }

    bool SavePictureDialog(UnicodeString& FileName, QWidget*) override {
        FDriver.Print({QStringLiteral("DIALOG"), QStringLiteral("savepicture"), QString(), QString()});
        QString answer = FDriver.NextAnswer();
        if (!answer.startsWith(QStringLiteral("file "))) return false;
        FileName = FromQString(answer.mid(5));
        return true;
    }

    // Reports the path and opens nothing, so a scripted run starts no other program.
    void OpenDocument(const UnicodeString& Path) override {
        FDriver.Print({QStringLiteral("OPEN"), OneLine(ToQString(Path))});
    }

private:
    // For a dialogpng: arranges for the message dialog about to be shown
    // to be saved and then closed with the button of Result (the script's
    // answer stands whatever the box has). False without a dialogpng.
    bool ShownFor(int Result) {
        // Takes the path even if the grab then fails, so one dialogpng serves one dialog.
        const QString png = FDriver.TakeDialogPng();
        if (png.isEmpty()) return false;
        const QString button = ResultButtonName(Result);
        FDriver.GrabNextDialog(png, [button](QWidget* Dialog) { PressDialogButton(Dialog, button); });
        return true;
    }

    // Turns the next answer into a result that fits the box's buttons. An answer that names a
    // missing button, or none at all, falls through to the defaults at the end.
    int Answer(TMsgDlgButtons Buttons) {
        QString a = FDriver.NextAnswer();
        if (a == QStringLiteral("Yes") && (Buttons & mbYes)) return mrYes;
        if (a == QStringLiteral("No") && (Buttons & mbNo)) return mrNo;
        if (a == QStringLiteral("Cancel") && (Buttons & mbCancel)) return mrCancel;
        // Without a Cancel button the answer means No where there is one, so a Yes/No box gives
        // mrNo; a box with just OK gives mrCancel.
        if (a == QStringLiteral("Cancel")) return Buttons & mbNo ? mrNo : mrCancel;
        if (a == QStringLiteral("OK") && (Buttons & mbOK)) return mrOk;
        // The default prefers OK, then Yes, then Cancel: "No" on an OK/Cancel box gives mrOk, and
        // an empty answer on a Yes/No box gives mrYes.
        if (Buttons & mbOK || Buttons == 0) return mrOk;
        if (Buttons & mbYes) return mrYes;
        return mrCancel;
    }

    TTestDriver& FDriver;
    // The real dialogs, used only when one is to be saved.
    std::unique_ptr<TDialogService> FQt = MakeQtDialogService();
};

// Strips the modifier prefixes in whatever order they come, then lets QKeySequence read the one
// key left: "Ctrl+Shift+F3" gives F3 with both modifiers, "Ctrl++" the plus key. The prefixes are
// case-sensitive. False when no key is left, as for "Ctrl+"; Key is then not set.
bool ParseKey(const QString& Text, int& Key, Qt::KeyboardModifiers& Modifiers) {
    Modifiers = Qt::NoModifier;
    QString rest = Text;
    for (;;) {
        if (rest.startsWith(QStringLiteral("Shift+"))) { Modifiers |= Qt::ShiftModifier; rest = rest.mid(6); }
        else if (rest.startsWith(QStringLiteral("Ctrl+"))) { Modifiers |= Qt::ControlModifier; rest = rest.mid(5); }
        else if (rest.startsWith(QStringLiteral("Alt+"))) { Modifiers |= Qt::AltModifier; rest = rest.mid(4); }
        else break;
    }
    QKeySequence sequence(rest);
    if (sequence.isEmpty()) return false;
    Key = sequence[0].key();
    return true;
}

// Delivers press and release straight to Target and waits for both to be handled, so the window
// need not be the active one.
void SendKey(QWidget* Target, int Key, Qt::KeyboardModifiers Modifiers, const QString& Text) {
    QKeyEvent press(QEvent::KeyPress, Key, Modifiers, Text);
    QApplication::sendEvent(Target, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Modifiers, Text);
    QApplication::sendEvent(Target, &release);
}

}  // namespace

// Returns null when no script is named, which leaves the program undriven. A script that can't be
// read still gives a driver, with no commands, so that the failure shows in the output.
std::unique_ptr<TTestDriver> TTestDriver::CreateFromEnvironment() {
    QString scriptPath = qEnvironmentVariable("VORKEL_UI_SCRIPT");
    if (scriptPath.isEmpty()) return nullptr;
    QFile file(scriptPath);
    QStringList lines;
    if (file.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(file.readAll()).split(QChar(u'\n'));
    std::FILE* output = stdout;
    QString outputPath = qEnvironmentVariable("VORKEL_UI_OUTPUT");
    bool owns = false;
    if (!outputPath.isEmpty()) {
        // If the output file can't be opened, the lines go to stdout, which the driver must not
        // close; hence the flag.
        if (std::FILE* f = std::fopen(QFile::encodeName(outputPath).constData(), "w")) {
            output = f;
            owns = true;
        }
    }
    auto driver = std::make_unique<TTestDriver>(lines, output);
    driver->FOwnsOutput = owns;
    if (!file.isOpen()) driver->Print({QStringLiteral("FAIL"), QStringLiteral("0"), QStringLiteral("no script")});
    return driver;
}

// Needs the application object to exist, since the event filter is installed on it. Lines count
// from 1, with blank and comment lines included, so that a FAIL names the line as an editor shows
// it.
TTestDriver::TTestDriver(const QStringList& Script, std::FILE* Output) : FOutput(Output) {
    int lineNumber = 0;
    for (QString line : Script) {
        ++lineNumber;
        if (line.endsWith(QChar(u'\r'))) line.chop(1);
        QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QChar(u'#'))) continue;
        Command c;
        c.Line = lineNumber;
        c.Args = trimmed.split(QChar(u' '), Qt::SkipEmptyParts);
        c.Verb = c.Args.takeFirst();
        if (!c.Args.isEmpty()) {
            // Rest is the text after the first argument and one space, with inner spaces kept:
            // "select Combo New York" finds "Combo" at 7, so at is 12 and Rest is "New York". The
            // search starts behind the verb, or the name "e" in "type e x" would be found inside
            // "type".
            qsizetype at = trimmed.indexOf(c.Args.first(), c.Verb.size()) + c.Args.first().size();
            c.Rest = at < trimmed.size() ? trimmed.mid(at + 1) : QString();
        }
        // Answers leave the command list and are queued before the run starts, so only their order
        // among themselves matters, not their place between commands. "answer " is 7 characters.
        if (c.Verb == QStringLiteral("answer")) {
            FAnswers.push_back(trimmed.mid(7).trimmed());
            continue;
        }
        FCommands.push_back(c);
    }
    // A dialogpng at the head of the script is for a dialog the program
    // shows while it starts, before the script runs.
    if (!FCommands.empty() && FCommands.front().Verb == QStringLiteral("dialogpng") &&
        !FCommands.front().Args.isEmpty()) {
        FDialogPng = FCommands.front().Args.join(QChar(u' '));
        FDialogPngLine = FCommands.front().Line;
        // Already carried out, so Step begins with the command after it.
        FNext = 1;
    }
    // The service refers back to this driver, so dialogs may be asked for only while the driver
    // lives.
    SetDialogService(std::make_unique<DriverDialogService>(*this));
    qApp->installEventFilter(this);
}

TTestDriver::~TTestDriver() {
    // qApp is null when the application object has gone first.
    if (qApp) qApp->removeEventFilter(this);
    if (FOwnsOutput) std::fclose(FOutput);
}

// Flushes after each line, so a reader sees events as they happen and keeps them if the program
// then dies. Fields are joined as they are, which is why captions and messages pass through
// OneLine first.
void TTestDriver::Print(const QStringList& Fields) {
    QByteArray line = Fields.join(QChar(u'\t')).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), FOutput);
    std::fflush(FOutput);
}

// An empty string means the queue is used up; each dialog decides what that stands for.
QString TTestDriver::NextAnswer() {
    if (FAnswers.empty()) return QString();
    QString a = FAnswers.front();
    FAnswers.pop_front();
    return a;
}

QString TTestDriver::TakeDialogPng() {
    QString png;
    png.swap(FDialogPng);
    return png;
}

// Call it just before showing the dialog: the timer then fires inside the dialog's modal loop.
// Answer must close the dialog, or the call that showed it does not return.
void TTestDriver::GrabNextDialog(const QString& Path, std::function<void(QWidget*)> Answer) {
    FGrab = std::make_unique<DialogGrab>();
    FGrab->Path = Path;
    FGrab->Line = FDialogPngLine;
    // A modal dialog that is already up must not be taken for the new one.
    FGrab->Before = QApplication::activeModalWidget();
    FGrab->Answer = std::move(Answer);
    FGrab->Started = NowMs();
    QTimer::singleShot(kPollMs, this, &TTestDriver::PollDialog);
}

// A poll still pending finds no grab and stops.
void TTestDriver::EndDialogGrab() { FGrab.reset(); }

void TTestDriver::PollDialog() {
    if (!FGrab || FGrab->Answered || FGrab->GaveUp) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != FGrab->Before && modal->isVisible()) {
        // The settling time counts from the first poll that sees the dialog visible, not from the
        // request.
        if (FGrab->SeenAt < 0) FGrab->SeenAt = NowMs();
        if (NowMs() - FGrab->SeenAt >= kDialogSettleMs) {
            if (!modal->grab().save(FGrab->Path, "PNG")) {
                Print({QStringLiteral("FAIL"), QString::number(FGrab->Line), QStringLiteral("cannot save")});
            }
            // Set before Answer runs, since closing the dialog can run program code and a poll in
            // the meantime must do nothing. A failed save is reported, but the dialog is still
            // answered.
            FGrab->Answered = true;
            FGrab->Answer(modal);
            return;
        }
    } else if (NowMs() - FGrab->Started >= kDefaultWaitMs) {
        // The script goes on (to its quit, say) rather than wait for ever.
        Print({QStringLiteral("FAIL"), QString::number(FGrab->Line), QStringLiteral("no dialog shown")});
        // Frees the script in Step while the grab itself stays until EndDialogGrab.
        FGrab->GaveUp = true;
        return;
    }
    QTimer::singleShot(kPollMs, this, &TTestDriver::PollDialog);
}

// Sees every event of the application and passes it on unchanged. Only windows are reported: child
// widgets, tooltips and popups such as menus would flood the output.
bool TTestDriver::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::Show && Watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(Watched);
        if (w->isWindow() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup) {
            Print({QStringLiteral("WINDOW"), w->objectName(), OneLine(w->windowTitle())});
        }
    }
    return QObject::eventFilter(Watched, Event);
}

void TTestDriver::Start() {
    // A second chain of timers would run the script at twice the pace, so repeated calls do
    // nothing.
    if (FStarted) return;
    FStarted = true;
    Schedule(0);
}

void TTestDriver::Schedule(int DelayMs) { QTimer::singleShot(DelayMs, this, &TTestDriver::Step); }

QObject* TTestDriver::FindObject(const QString& Name) {
    // "Outer/Inner" names a child of a named object (a navigator's button).
    if (qsizetype slash = Name.indexOf(QChar(u'/')); slash > 0) {
        // Splits at the first slash only: "A/B/C" looks inside A for a child whose name is "B/C".
        // The outer name holds no slash, so the recursion is one level deep.
        QObject* outer = FindObject(Name.left(slash));
        return outer ? outer->findChild<QObject*>(Name.mid(slash + 1)) : nullptr;
    }
    QObject* fallback = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QObject* found = top->objectName() == Name ? top : top->findChild<QObject*>(Name);
        if (!found) continue;
        auto* w = qobject_cast<QWidget*>(found);
        // A visible match wins, as several windows may use the same object name. The first hidden
        // match is kept as a fallback, so a hidden object can still be found. An object that is no
        // widget, such as an action, needs only its window to be visible.
        if (top->isVisible() && (!w || w->isVisible())) return found;
        if (!fallback) fallback = found;
    }
    return fallback;
}

// Checks once without blocking; Step calls it again at each poll. The sleep case relies on
// FWaitStarted, which Step sets beforehand. File paths here are a single word, as the next word is
// the time limit.
bool TTestDriver::WaitSatisfied(const Command& C) {
    if (C.Verb == QStringLiteral("waitwindow")) {
        auto* w = qobject_cast<QWidget*>(FindObject(C.Args.value(0)));
        return w && w->isVisible();
    }
    if (C.Verb == QStringLiteral("waitfile")) return QFileInfo::exists(C.Args.value(0));
    if (C.Verb == QStringLiteral("sleep")) return NowMs() - FWaitStarted >= C.Args.value(0).toInt();
    return true;
}

void TTestDriver::Step() {
    if (FNext >= FCommands.size()) return;
    // A dialog being shown for a dialogpng holds the script until the
    // program's call that showed it has returned.
    if (FGrab && !FGrab->GaveUp) {
        Schedule(kPollMs);
        return;
    }
    const Command c = FCommands[FNext];
    bool isWait = c.Verb == QStringLiteral("waitwindow") || c.Verb == QStringLiteral("waitfile") ||
                  c.Verb == QStringLiteral("sleep");
    if (isWait) {
        // Below zero marks a wait that has just begun. FNext stays put until the wait ends, so
        // each poll comes back to the same command.
        if (FWaitStarted < 0) FWaitStarted = NowMs();
        if (!WaitSatisfied(c)) {
            // A second word sets the limit in milliseconds: "waitfile out.txt 3000" waits 3
            // seconds, without it 10. For sleep the limit is about 12 days, so that its own
            // duration ends it and not a timeout.
            int limit = c.Verb == QStringLiteral("sleep") ? 1 << 30 : c.Args.value(1, QString::number(kDefaultWaitMs)).toInt();
            if (NowMs() - FWaitStarted < limit) {
                Schedule(kPollMs);
                return;
            }
            // A timeout is reported and the script goes on with the next command.
            Print({QStringLiteral("FAIL"), QString::number(c.Line), QStringLiteral("timeout")});
        }
        FWaitStarted = -1;
        ++FNext;
        Schedule(0);
        return;
    }
    // Moved on before the command runs: a Step from inside a modal loop would otherwise run the
    // same command again.
    ++FNext;
    // Scheduled before acting: a modal loop that the action opens keeps the
    // script going from inside it.
    Schedule(kStepDelayMs);
    QString failure;
    if (!Execute(c, failure)) Print({QStringLiteral("FAIL"), QString::number(c.Line), failure});
    // Checked after Execute, because steps nested in a modal loop may have moved FNext on. The
    // quit command prints its own DONE.
    if (FNext >= FCommands.size() && c.Verb != QStringLiteral("quit")) {
        Print({QStringLiteral("DONE")});
    }
}

// Carries out one command, or returns false with the reason in Failure. The order of the tests
// matters: quit and dialogpng need no object, menu needs an action, png and close work on disabled
// widgets too, and the verbs below them need an enabled widget.
bool TTestDriver::Execute(const Command& C, QString& Failure) {
    const QString& verb = C.Verb;
    if (verb == QStringLiteral("quit")) {
        Print({QStringLiteral("DONE")});
        if (Application) Application->Terminate();
        else QApplication::quit();
        return true;
    }
    if (verb == QStringLiteral("dialogpng")) {
        if (C.Args.isEmpty()) return Failure = QStringLiteral("no file"), false;
        // Only stores the path; the next dialog that can be shown takes it. A second dialogpng
        // before that replaces the first.
        FDialogPng = C.Args.join(QChar(u' '));
        FDialogPngLine = C.Line;
        return true;
    }
    QString name = C.Args.value(0);
    // The object is looked up before the verb is known, so a misspelt verb with an unknown name is
    // reported as "no widget".
    QObject* object = FindObject(name);
    if (verb == QStringLiteral("menu")) {
        auto* action = qobject_cast<QAction*>(object);
        if (!action) return Failure = QStringLiteral("no menu item ") + name, false;
        // Triggering a disabled action does nothing in Qt, so it is reported instead of passing
        // unnoticed.
        if (!action->isEnabled()) return Failure = QStringLiteral("disabled"), false;
        action->trigger();
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return Failure = QStringLiteral("no widget ") + name, false;
    if (verb == QStringLiteral("png")) {
        return widget->grab().save(C.Rest, "PNG") ? true : (Failure = QStringLiteral("cannot save"), false);
    }
    if (verb == QStringLiteral("close")) {
        // Closes the window that holds the widget, as its close button would. The program may
        // refuse, and the command still succeeds.
        widget->window()->close();
        return true;
    }
    if (!widget->isEnabled()) return Failure = QStringLiteral("disabled"), false;
    if (verb == QStringLiteral("click") || verb == QStringLiteral("tick")) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!button) return Failure = QStringLiteral("not a button"), false;
        if (verb == QStringLiteral("tick")) {
            // Any second word but "off", or none, means on. The button is clicked only when its
            // state differs, so the program's click handlers run as for a user and a repeated tick
            // changes nothing.
            bool want = C.Args.value(1) != QStringLiteral("off");
            if (button->isChecked() != want) button->click();
        } else {
            button->click();
        }
        return true;
    }
    if (verb == QStringLiteral("type")) {
        widget->setFocus(Qt::OtherFocusReason);
        // Sends the characters as text without a key code, so kana or kanji need no key of their
        // own. Rest keeps the spaces between words.
        for (QChar ch : C.Rest) SendKey(widget, 0, Qt::NoModifier, QString(ch));
        return true;
    }
    if (verb == QStringLiteral("key")) {
        int key;
        Qt::KeyboardModifiers modifiers;
        if (!ParseKey(C.Args.value(1), key, modifiers)) return Failure = QStringLiteral("bad key"), false;
        QWidget* target = QApplication::focusWidget() && QApplication::focusWidget()->window() == widget->window() &&
                                  name == QStringLiteral("focus")
                              ? QApplication::focusWidget()
                              : widget;
        // Carries no text, so this suits keys such as F3 or Ctrl+End; the type command is for
        // entering characters.
        SendKey(target, key, modifiers, QString());
        return true;
    }
    if (verb == QStringLiteral("select")) {
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // The whole text must match, case included. Setting the index emits
            // currentIndexChanged, but not activated, which Qt keeps for the user's choice.
            int index = combo->findText(C.Rest);
            if (index < 0) return Failure = QStringLiteral("no item"), false;
            combo->setCurrentIndex(index);
            return true;
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                // The object name of the page works as well as the caption, which has to be
                // spelled with its "&" if it has one.
                if (tabs->tabText(i) == C.Rest || tabs->widget(i)->objectName() == C.Rest) {
                    tabs->setCurrentIndex(i);
                    return true;
                }
            }
            return Failure = QStringLiteral("no tab"), false;
        }
        if (auto* list = qobject_cast<QListWidget*>(widget)) {
            auto items = list->findItems(C.Rest, Qt::MatchExactly);
            if (items.isEmpty()) return Failure = QStringLiteral("no item"), false;
            // Among items with equal text the first is taken.
            list->setCurrentItem(items.first());
            return true;
        }
        return Failure = QStringLiteral("cannot select"), false;
    }
    if (verb == QStringLiteral("date")) {
        auto* edit = qobject_cast<QDateEdit*>(widget);
        // Expects the form YYYY-MM-DD; a day the calendar lacks is invalid and fails.
        QDate date = QDate::fromString(C.Args.value(1), Qt::ISODate);
        if (!edit || !date.isValid()) return Failure = QStringLiteral("not a date"), false;
        // As the user does it: through the editor's own date change.
        if (!QMetaObject::invokeMethod(edit, "UserSetDate", Q_ARG(QDate, date))) edit->setDate(date);
        return true;
    }
    if (verb == QStringLiteral("folder")) {
        auto* list = qobject_cast<TDirectoryListBox*>(widget);
        if (!list) return Failure = QStringLiteral("not a folder list"), false;
        // Rest allows spaces in the path. The command reports success without checking where the
        // list ended up.
        list->SetDirectory(FromQString(C.Rest));
        return true;
    }
    if (verb == QStringLiteral("file")) {
        auto* list = qobject_cast<TFileListBox*>(widget);
        if (!list) return Failure = QStringLiteral("not a file list"), false;
        if (!list->SelectFile(FromQString(C.Rest))) return Failure = QStringLiteral("no file"), false;
        return true;
    }
    // Reached only with an existing, enabled widget, as the tests above return first.
    return Failure = QStringLiteral("unknown command ") + verb, false;
}

}  // namespace platform
