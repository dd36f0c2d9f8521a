#include "platform/ui/dialogs/help_window.h"

#include <QApplication>
#include <QFont>
#include <QPointer>
#include <QUrl>

#include "platform/ui/text/qt_text.h"

namespace platform {

THelpWindow::THelpWindow(QWidget* Parent) : QTextBrowser(Parent) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_QuitOnClose, false);
    setOpenExternalLinks(true);
    resize(640, 560);
    // The programs' Japanese font (substituted by what the system has), so
    // that the text needs no fallback font.
    QFont font(QStringLiteral("Meiryo UI"));
    font.setPixelSize(15);
    setFont(font);
    connect(this, &QTextBrowser::sourceChanged, this, [this] { setWindowTitle(documentTitle()); });
}

void THelpWindow::ShowFile(const UnicodeString& File) {
    setSource(QUrl::fromLocalFile(ToQString(File)));
    setWindowTitle(documentTitle());
    show();
    raise();
    activateWindow();
}

THelpWindow* ShowHelpWindow(const UnicodeString& File) {
    static QPointer<THelpWindow> window;
    if (!window) {
        window = new THelpWindow();
        // Freed with the application, not left to the end of the process.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window.data(), &QObject::deleteLater);
    }
    window->ShowFile(File);
    return window;
}

}  // namespace platform
