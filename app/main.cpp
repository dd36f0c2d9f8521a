// Hanakiro's main routine: the application, the splash window, the help file
// and title, then the data module (which finds the data folder, creates
// missing tables and opens them), the main window and the picture dialogs;
// the splash goes and the message loop runs until the main window closes.
#include <QCoreApplication>
#include <QDir>

#include "app/data/dtm_hanakiro.h"
#include "app/main_window/hanakiro_form.h"
#include "app/data/program_values.h"
#include "app/pictures/gazou_kensaku_form.h"
#include "app/pictures/gazou_size_form.h"
#include "app/startup/splash.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"

namespace {

int RunHanakiro() {
    platform::TApplication application;

    auto* splash = new hanakiro::TFormSplash();
    splash->ShowAndPaint();

    application.SetHelpFile(
        platform::FromQString(QDir(QCoreApplication::applicationDirPath()).filePath("HanakiroHelp.html")));
    application.SetTitle(u"はなきろ");

    application.CreateForm<hanakiro::TDtmHanakiro>();
    if (!hanakiro::DtmHanakiro->DataReady()) {
        // Start-up has said why it cannot go on; the windows would only
        // add failures of their own.
        delete splash;
        return 0;
    }
    application.CreateForm<hanakiro::TFormHanakiro>();
    application.CreateForm<hanakiro::TFormGazouKensaku>(hanakiro::DtmHanakiro->DbTableDiary);
    application.CreateForm<hanakiro::TFormGazouSize>();

    delete splash;
    application.Run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::TQtApplication qt(argc, argv);
    vorkeltb::StartDatasetComponents();
    // The application frees the windows and the data module before the
    // engine's components go.
    const int result = RunHanakiro();
    vorkeltb::ShutDownDatasetComponents();
    return result;
}
