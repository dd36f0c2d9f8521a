/*
 * Sets up the process-wide application object, runs Qt's event loop and gives exceptions that
 * leave handlers one common treatment. CallProtected, TQtApplication::notify and CreateForm pass
 * them to HandleException, which calls OnException or shows the text chosen by ExceptionMessage.
 * Adopt makes the first widget the main form and watches it; its accepted close leads through
 * eventFilter to Terminate. Run and Terminate share FTerminated and FRunning, so a request to end
 * counts even before the loop starts.
 */
#include "platform/ui/app/application.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringDecoder>

#include "platform/core/exceptions.h"
#include "platform/ui/app/error_text.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/dialogs/login_hook.h"
#include "platform/ui/dialogs/password_hook.h"
#include "platform/ui/driver/test_driver.h"
#include "platform/ui/graphics/font.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

TApplication* Application = nullptr;

TQtApplication::TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Only Qt's texts: the process's locale stays as it is (the fonts the
    // system picks follow it; the date pickers set their Japanese locale
    // themselves).
    if (FQtTranslations.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                             QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        FQtTranslationsInstalled = installTranslator(&FQtTranslations);
    }
}

TQtApplication::~TQtApplication() {
    if (FQtTranslationsInstalled) removeTranslator(&FQtTranslations);
}

bool TQtApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(e);
        return false;
    }
}

TApplication::TApplication() {
    Application = this;
    // Without this Qt would quit when the last window closes; here only Terminate ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallJapaneseFontSubstitutions();
    InstallPasswordDialogHook();
    InstallRemoteLoginDialogHook();
    FDriver = TTestDriver::CreateFromEnvironment();
}

TApplication::~TApplication() {
    FDriver.reset();
    // Later objects may use earlier ones, so A, B, C go as C, B, A. An object already deleted
    // elsewhere left a null QPointer, and deleting null does nothing.
    for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) delete it->data();
    FCreated.clear();
    if (Application == this) Application = nullptr;
}

void TApplication::HelpContents() { ShowHelpFile(FHelpFile); }

void TApplication::Adopt(QObject* Object) {
    FCreated.emplace_back(Object);
    auto* widget = qobject_cast<QWidget*>(Object);
    if (widget && !FMainForm) {
        FMainForm = widget;
        widget->installEventFilter(this);
    }
}

bool TApplication::eventFilter(QObject* Watched, QEvent* Event) {
    // The main form closing ends the program once the close was accepted;
    // the check runs after the form has handled the event.
    if (Watched == FMainForm && Event->type() == QEvent::Close) {
        // The filter sees the close before the form does, so the check is queued. A form that
        // refused the close is still visible then, and the program goes on.
        QPointer<QWidget> form = FMainForm;
        QMetaObject::invokeMethod(this, [this, form] {
            if (form && !form->isVisible()) Terminate();
        }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(Watched, Event);
}

void TApplication::Run() {
    if (FTerminated) return;
    if (FMainForm && ShowMainForm) FMainForm->show();
    // Showing the form can run handlers that call Terminate. FRunning is still false then, so no
    // quit was asked for and exec would not return by itself.
    if (FTerminated) return;
    FRunning = true;
    if (FDriver) FDriver->Start();
    QApplication::exec();
    FRunning = false;
}

void TApplication::Terminate() {
    FTerminated = true;
    if (FRunning) QApplication::quit();
}

void TApplication::ProcessMessages() { QApplication::processEvents(); }

void TApplication::HandleException(const std::exception& E) {
    if (dynamic_cast<const EAbort*>(&E)) return;
    if (OnException) OnException(E);
    else ShowException(E);
}

void TApplication::ShowException(const std::exception& E) {
    Dialogs().MessageBox(ExceptionMessage(E), FTitle, TBoxIcon::Error, mbOK);
}

void CallProtected(const std::function<void()>& Handler) {
    // An empty handler is allowed, so callers pass unset callbacks such as OnChange without
    // testing them.
    if (!Handler) return;
    try {
        Handler();
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(e);
    }
}

namespace {
TErrorExplainer& Explainer() {
    static TErrorExplainer explainer;
    return explainer;
}
}  // namespace

void SetErrorExplainer(TErrorExplainer Function) { Explainer() = std::move(Function); }

UnicodeString ExceptionMessage(const std::exception& E) {
    if (Explainer()) {
        UnicodeString explained = Explainer()(E);
        if (!explained.empty()) return explained;
    }
    std::string_view text = E.what();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // decode() returns a lazy proxy; storing it in a QString does the decoding, which must happen
    // before hasError() is asked. CP932 bytes 83 65, for example, cannot start a UTF-8 sequence,
    // so the raw text goes to AnsiToUnicode.
    QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!utf8.hasError()) return FromQString(decoded);
    return AnsiToUnicode(text);
}

}  // namespace platform
