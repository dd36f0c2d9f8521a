// Kagiban: sets, changes or removes the password of Hanakiro's diary table.
// The engine's global components (the engine and the "Default" session)
// live from before the window to after it.
#include "engine/dataset/engine/dataset_namespace.h"
#include "platform/ui/app/application.h"
#include "tool/kagiban_form.h"

int main(int argc, char** argv) {
    struct DatasetComponents {
        DatasetComponents() { vorkeltb::StartDatasetComponents(); }
        ~DatasetComponents() { vorkeltb::ShutDownDatasetComponents(); }
    } dataset_components;
    platform::TQtApplication qt(argc, argv);
    platform::TApplication application;
    application.SetTitle(u"パスワード設定解除");
    application.CreateForm<kagiban::TForm1>();
    application.Run();
    return 0;
}
