// hanakiro-sample DIR [YEAR MONTH [INIDIR]]: makes a sample data folder for
// Hanakiro (see app/sample/sample_data.h) and prints what it holds: the days
// of that month, or without one the days from the first of last month up to
// today; with INIDIR, also the sample profile's INI folder with its print
// template.
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/data/program_values.h"
#include "app/sample/sample_data.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "platform/core/text.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: hanakiro-sample DIR [YEAR MONTH [INIDIR]]\n");
        return 2;
    }
    // Pictures are drawn without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    vorkeltb::StartDatasetComponents();
    int status = 0;
    try {
        const platform::UnicodeString folder = platform::Utf8ToUtf16(argv[1]);
        const hanakiro::TSampleDataCounts counts =
            argc >= 4 ? hanakiro::MakeSampleData(folder, std::atoi(argv[2]), std::atoi(argv[3]))
                      : hanakiro::MakeRecentSampleData(folder, hanakiro::Today());
        std::printf("days %d\ncash lines %d\naccounts %d\npictures %d\n", counts.Days, counts.CashLines,
                    counts.Accounts, counts.Pictures);
        if (argc == 5) {
            hanakiro::MakeSampleTemplates(platform::Utf8ToUtf16(argv[4]));
            std::printf("template %s/%s\n", argv[4], platform::Utf16ToUtf8(hanakiro::kPictureTemplateName).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    vorkeltb::ShutDownDatasetComponents();
    return status;
}
