// Printing a year of the diary with its cash lines to a PDF file through the
// band report layer (the built-in diary-and-cash layout), beside the limit:
// QPdfWriter drawing the same texts and lines at the same places directly.
// And a 3000 x 2000 JPEG stored through the scaled picture load, beside
// QImage's own load, scale and JPEG save.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

#include "app/printing/builtin_layouts.h"
#include "bench/bench_ratio.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/links/data_link.h"
#include "platform/ui/graphics/font.h"
#include "platform/ui/graphics/picture.h"
#include "platform/ui/graphics/picture_transform.h"
#include "platform/ui/report/report.h"
#include "platform/ui/report/report_dataset.h"
#include "platform/ui/report/report_text.h"
#include "platform/ui/text/qt_text.h"

namespace {

using namespace platform;
using vorkel_bench::RecordReference;
using vorkel_bench::ReportRatio;
using vorkel_bench::TRatioClock;

// 2024 is a leap year with 366 days, so counting from January 1 the last diary day made is
// December 30. The count is also the number of items per run, which turns both PDF timings into
// time per day.
constexpr int kDays = 365;

// The application object is made on the first call and shared afterwards. argc and argv are static
// because QApplication keeps referring to them for as long as it exists.
QApplication& App() {
    static int argc = 1;
    static char name[] = "report_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The platform plugin is chosen while QApplication is constructed, so the variable has to
        // be set before that. A platform already named in the environment is left alone; otherwise
        // the run needs no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* created = new QApplication(argc, argv);
        // Japanese font names print with installed Japanese fonts, as in the programs.
        InstallJapaneseFontSubstitutions();
        return created;
    }();
    return *app;
}

// A year of the diary, two or three cash lines a day, in a scratch folder.
struct Year {
    Year() {
        App();
        vorkeltb::StartDatasetComponents();
        const UnicodeString dir = FromQString(Folder.path());
        vorkeltb::TVORKELQuery make(nullptr);
        make.SetDatabaseName(dir);
        // One ExecSQL runs both statements, separated by the semicolon.
        make.SetSQL(
            u"CREATE TABLE \"JPDiary\" (\"Date\" DATE, \"Weather\" VARCHAR(40), \"Received\" VARCHAR(80), "
            u"\"Sent\" VARCHAR(80), \"Diary\" MEMO, \"Picture\" GRAPHIC, PRIMARY KEY (\"Date\") COMPRESS NONE);"
            u"CREATE TABLE \"KINSEN\" (\"年月日\" DATE, \"カウンタ\" AUTOINC, \"コード\" CHARACTER(4), "
            u"\"区分\" CHARACTER(10), \"摘要\" CHARACTER(40), \"入金\" FLOAT, \"出金\" FLOAT, \"残高\" FLOAT, "
            u"PRIMARY KEY (\"年月日\",\"カウンタ\"))");
        make.ExecSQL();
        Diary.SetDatabaseName(dir);
        Diary.SetTableName(u"JPDiary");
        Diary.SetIndexFieldNames(u"Date");
        Source.SetDataSet(&Diary);
        Kinsen.SetDatabaseName(dir);
        Kinsen.SetTableName(u"KINSEN");
        Kinsen.SetIndexFieldNames(u"年月日");
        // The cash table becomes the detail of the diary through its date index. The filling loop
        // sets no 年月日 on a cash line, so the line's day has to come from this link to the current
        // diary record.
        Kinsen.SetMasterSource(&Source);
        Kinsen.SetMasterFields(u"Date");
        Diary.Open();
        Kinsen.Open();
        for (int day = 0; day < kDays; ++day) {
            Diary.Append();
            Diary.FieldByName(u"Date")->SetAsDateTime(EncodeDate(2024, 1, 1) + day);
            Diary.FieldByName(u"Diary")->SetAsString(u"朝から晴れ。午後は買い物に出かけ、夕方は友人と食事をした。\r\n"
                                                     u"明日は早起きして散歩に行く予定。");
            // The day is posted before its cash lines are appended, because they hang on this
            // record through the master link.
            Diary.Post();
            // Even days get two lines and odd days three: 183 even days and 182 odd ones make 366
            // + 546 = 912 cash lines.
            for (int line = 0; line < 2 + day % 2; ++line) {
                Kinsen.Append();
                Kinsen.FieldByName(u"摘要")->SetAsString(line == 0 ? u"昼食" : u"交通費");
                Kinsen.FieldByName(u"出金")->SetAsFloat(450.0 + 10 * line + day);
                Kinsen.Post();
            }
        }
        DiaryData.SetUserName(QStringLiteral("frxDBDatasetDiary"));
        DiaryData.SetDataSet(&Diary);
        KinsenData.SetUserName(QStringLiteral("frxDBDatasetKinsen"));
        KinsenData.SetDataSet(&Kinsen);
        Report.AddDataSet(&KinsenData);
        Report.AddDataSet(&DiaryData);
        hanakiro::BuildDiaryKinsenLayout(Report);
        // Without the lookup table the account column prints nothing.
        Report.Pages().front().Bands.back().Objects.erase(Report.Pages().front().Bands.back().Objects.begin());
    }
    // The folder is declared first because the constructor's tables live in it, and the report
    // last because it refers to the data sets, which in turn refer to the tables.
    QTemporaryDir Folder;
    vorkeltb::TVORKELTable Diary, Kinsen;
    TDataSource Source{nullptr};
    TReportDataSet DiaryData{nullptr}, KinsenData{nullptr};
    TReport Report{nullptr};
};

// The year is built on the first call and kept until the process ends. Both PDF benchmarks call
// this before their timed loop, so they print the same records and neither one's time includes
// filling the tables.
Year& Shared() {
    static Year* year = new Year;
    return *year;
}

// Replays the report's prepared pages with a bare QPainter. The pages are laid out before the
// loop, so the time covers drawing and writing the file. The result is recorded under "pdf", the
// key BM_ReportToPdf passes for its ratio, so this benchmark is registered first.
void BM_PdfDirect_Limit(benchmark::State& state) {
    Year& year = Shared();
    year.Report.PrepareReport();
    const TPreparedPages& pages = year.Report.PreparedPages();
    const QString file = QDir(year.Folder.path()).filePath(QStringLiteral("direct.pdf"));
    // One untimed run first, so that neither side pays for loading the fonts.
    year.Report.ExportToPdf(file);
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        QPdfWriter writer(file);
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Without margins the painter's origin is the corner of the sheet, so item positions can
        // be used unchanged.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        // Positions are taken as 96 to the inch and the writer has 300 dots to the inch, a factor
        // of 3.125: an item at x = 96 lands on dot 300, one inch in.
        const double scale = 300.0 / 96.0;
        for (int i = 0; i < pages.Count(); ++i) {
            // QPdfWriter starts with a page already open; calling newPage for the first one too
            // would put an empty sheet in front.
            if (i > 0) writer.newPage();
            // scale() multiplies the current transform, so it is undone after each page. Otherwise
            // the second page would be drawn at 3.125 x 3.125, nearly ten times the size.
            painter.save();
            painter.scale(scale, scale);
            // Items of kinds other than text and line are passed over.
            for (const TPreparedItem& item : pages.Page(i).Items) {
                if (item.Kind == TPreparedItem::TKind::Text) {
                    painter.setFont(ReportQFont(item.Font));
                    painter.drawText(item.Pos, item.Text);
                } else if (item.Kind == TPreparedItem::TKind::Line) {
                    painter.drawLine(item.Line);
                }
            }
            painter.restore();
        }
        // Ending the painter completes the PDF, so it is done before the clock stops. Left to the
        // destructor, that work would fall outside the measured time.
        painter.end();
        clock.Stop();
    }
    state.SetItemsProcessed(state.iterations() * kDays);
    RecordReference(state, "pdf", clock.NanosecondsPer(state.iterations() * kDays));
}
BENCHMARK(BM_PdfDirect_Limit)->Unit(benchmark::kMillisecond);

void BM_ReportToPdf(benchmark::State& state) {
    Year& year = Shared();
    const QString file = QDir(year.Folder.path()).filePath(QStringLiteral("report.pdf"));
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        year.Report.ExportToPdf(file);
        clock.Stop();
    }
    // Read once after the loop, so the page count adds nothing to the time.
    state.counters["pages"] = year.Report.PreparedPages().Count();
    state.SetItemsProcessed(state.iterations() * kDays);
    ReportRatio(state, "pdf", clock.NanosecondsPer(state.iterations() * kDays));
}
BENCHMARK(BM_ReportToPdf)->Unit(benchmark::kMillisecond);

// A 3000 x 2000 JPEG file with some detail in it.
const QString& LargeJpeg() {
    // The folder comes before the path because the initialiser below writes into it. The picture
    // is made once, on the first call, which both JPEG benchmarks make before timing.
    static QTemporaryDir* folder = new QTemporaryDir;
    static const QString file = [] {
        App();
        QImage image(3000, 2000, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Format_RGB32 stores a scan line as an array of QRgb, which is what the cast above
            // relies on. The channels wrap at 256: the pixel at x = 300, y = 10 gets red 44, green
            // 10 and blue 54.
            for (int x = 0; x < image.width(); ++x) row[x] = qRgb(x % 256, y % 256, (x + y) % 256);
        }
        const QString path = QDir(folder->path()).filePath(QStringLiteral("large.jpg"));
        image.save(path, "JPEG");
        return path;
    }();
    return file;
}

void BM_ScaleAndSave_Reference(benchmark::State& state) {
    const QString& file = LargeJpeg();
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        // The file is decoded anew in each run. The height keeps the proportions at width 1024:
        // 2000 x 1024 / 3000 = 682.67, cut to 682, so Qt need not work out the aspect ratio.
        const QImage scaled = QImage(file).scaled(1024, 682, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        scaled.save(&buffer, "JPEG", 75);
        benchmark::DoNotOptimize(bytes.size());
        clock.Stop();
    }
    state.SetItemsProcessed(state.iterations());
    RecordReference(state, "jpeg", clock.NanosecondsPer(state.iterations()));
}
BENCHMARK(BM_ScaleAndSave_Reference)->Unit(benchmark::kMillisecond);

void BM_ScaledPictureLoad(benchmark::State& state) {
    const QString& file = LargeJpeg();
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        // The load shows the picture first (for its size), then stores it scaled.
        const QImage shown = LoadPictureFile(FromQString(file));
        // The function gets the path and the shown size, not the decoded image. 1024 is the width
        // the reference scales to.
        const QByteArray bytes = PictureBytesToStore(FromQString(file), shown.width(), shown.height(), true, 1024);
        benchmark::DoNotOptimize(bytes.size());
        clock.Stop();
    }
    state.SetItemsProcessed(state.iterations());
    ReportRatio(state, "jpeg", clock.NanosecondsPer(state.iterations()));
}
BENCHMARK(BM_ScaledPictureLoad)->Unit(benchmark::kMillisecond);

}  // namespace
