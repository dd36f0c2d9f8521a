// Helpers of the report tests: the diary's tables made in a scratch folder
// and opened as the diary program opens them (the cash book a detail of the
// diary through its master link), report data sets on them, and PDF files
// read back with poppler's pdfinfo, pdftotext and pdfimages. PDF text is
// compared character for character, with only white space taken out.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/links/data_link.h"
#include "platform/db/values/stream.h"
#include "platform/ui/graphics/font.h"
#include "platform/ui/graphics/picture.h"
#include "platform/ui/report/report.h"
#include "platform/ui/report/report_dataset.h"
#include "platform/ui/report/report_text.h"
#include "platform/ui/text/qt_text.h"

namespace report_test {

using namespace platform;

// Output of a shell command (empty when it fails to start).
inline std::string CommandOutput(const std::string& Command) {
    std::string out;
    if (FILE* pipe = popen(Command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Text with its white space taken out (where pdftotext puts spaces and line
// breaks depends on its reading of the page); every other character stays
// as it is, so a character that reads back wrong is seen.
inline QString Squeezed(const QString& Text) {
    QString out = Text;
    out.remove(QRegularExpression(QStringLiteral("\\s")));
    return out;
}

// The text of a PDF file, one entry per page.
inline std::vector<QString> PdfPageTexts(const std::string& File) {
    const QString text = QString::fromUtf8(CommandOutput("pdftotext -enc UTF-8 '" + File + "' -"));
    std::vector<QString> pages;
    for (const QString& page : text.split(QChar(u'\f'))) pages.push_back(Squeezed(page));
    if (!pages.empty() && pages.back().isEmpty()) pages.pop_back();
    return pages;
}

// A word of a PDF page as pdftotext -bbox finds it, placed in report units.
struct TPdfWord {
    QRectF Box;
    QString Text;
};

// The words of each page of a PDF file.
inline std::vector<std::vector<TPdfWord>> PdfWords(const std::string& File) {
    const QString xml = QString::fromUtf8(CommandOutput("pdftotext -enc UTF-8 -bbox '" + File + "' -"));
    static const QRegularExpression tag(QStringLiteral(
        "<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    const double units = ReportUnitsPerInch / 72.0;
    std::vector<std::vector<TPdfWord>> pages;
    for (auto it = tag.globalMatch(xml); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith(QStringLiteral("<page"))) {
            pages.emplace_back();
            continue;
        }
        if (pages.empty()) continue;
        QString text = m.captured(5);
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
        text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const QPointF topLeft(m.captured(1).toDouble() * units, m.captured(2).toDouble() * units);
        const QPointF bottomRight(m.captured(3).toDouble() * units, m.captured(4).toDouble() * units);
        pages.back().push_back({QRectF(topLeft, bottomRight), text});
    }
    return pages;
}

// Where a text item's line lies: from its base line's start over its
// advance, from the top of the fonts it is drawn with to their bottom.
inline QRectF TextItemLine(const TPreparedItem& Item) {
    TReportObject probe;
    probe.Font = Item.Font;
    probe.LineSpacing = 0;
    const TMemoLines lines = LayoutMemoText(probe, Item.Text, 1e6);
    return QRectF(Item.Pos.x(), Item.Pos.y() - lines.Ascent, TextLineWidth(Item.Font, Item.Text),
                  lines.Ascent + lines.Descent);
}

// What a PDF page shows on the line of each text item of the prepared page
// (the words whose middle lies there, left to right), and in Stray every
// word that lies on no item's line. pdftotext also ends a word where the
// kind of script changes; a space stands only where the words are apart.
inline std::vector<std::string> PdfTextOfItems(const TPreparedPage& Page, const std::vector<TPdfWord>& Words,
                                               std::vector<std::string>& Stray) {
    std::vector<std::string> shown;
    std::vector<bool> used(Words.size(), false);
    for (const TPreparedItem& item : Page.Items) {
        if (item.Kind != TPreparedItem::TKind::Text) continue;
        const QRectF line = TextItemLine(item).adjusted(-1, 0, 1, 0);
        std::vector<const TPdfWord*> on;
        for (std::size_t i = 0; i < Words.size(); ++i) {
            if (!used[i] && line.contains(Words[i].Box.center())) {
                used[i] = true;
                on.push_back(&Words[i]);
            }
        }
        std::sort(on.begin(), on.end(), [](const TPdfWord* a, const TPdfWord* b) { return a->Box.left() < b->Box.left(); });
        QString text;
        for (std::size_t i = 0; i < on.size(); ++i) {
            if (i > 0 && on[i]->Box.left() - on[i - 1]->Box.right() >= 0.1 * on[i]->Box.height()) text += u' ';
            text += on[i]->Text;
        }
        shown.push_back(text.toStdString());
    }
    for (std::size_t i = 0; i < Words.size(); ++i) {
        if (!used[i]) Stray.push_back(Words[i].Text.toStdString());
    }
    return shown;
}

inline std::vector<std::string> Utf8(const QStringList& List) {
    std::vector<std::string> out;
    for (const QString& text : List) out.push_back(text.toStdString());
    return out;
}

// The text of each memo of the page: its lines, which follow one another
// in the same frame, joined without a break.
inline QStringList MemoTexts(const TPreparedPage& Page) {
    QStringList memos;
    QRectF box;
    for (const TPreparedItem& item : Page.Items) {
        if (item.Kind != TPreparedItem::TKind::Text) continue;
        if (memos.isEmpty() || item.Box != box) memos.push_back(QString());
        memos.back() += item.Text;
        box = item.Box;
    }
    return memos;
}

// Ink of one page of a PDF file (rendered by pdftoppm at Dpi) that lies
// neither on a line or picture of the prepared page nor on a text item's
// line inside its own memo's frame: text that runs out of its frame or over
// another memo. Each stray place is given as "x,y" in report units, with
// the texts whose frames hold it; at most Limit of them.
inline std::vector<std::string> StrayInk(const std::string& Pdf, const TPreparedPage& Page, int PageNo, const std::string& Work,
                            int Limit = 10) {
    constexpr int kDpi = 192;
    constexpr double kTolerance = 0.75;  // report units: the anti-aliased edge of a glyph or line
    const std::string stem = Work + "/ink";
    std::remove((stem + ".pgm").c_str());
    CommandOutput("pdftoppm -gray -r " + std::to_string(kDpi) + " -f " + std::to_string(PageNo) + " -l " +
                  std::to_string(PageNo) + " -singlefile '" + Pdf + "' '" + stem + "'");
    const QImage ink = QImage(QString::fromStdString(stem + ".pgm")).convertToFormat(QImage::Format_Grayscale8);
    if (ink.isNull()) return {"no page image"};
    QImage allowed(ink.size(), QImage::Format_Grayscale8);
    allowed.fill(0);
    {
        QPainter painter(&allowed);
        painter.scale(kDpi / ReportUnitsPerInch, kDpi / ReportUnitsPerInch);
        for (const TPreparedItem& item : Page.Items) {
            switch (item.Kind) {
                case TPreparedItem::TKind::Text: {
                    const QRectF line = TextItemLine(item).adjusted(-kTolerance, -kTolerance, kTolerance, kTolerance);
                    const QRectF frame = item.Box.adjusted(-kTolerance, -kTolerance, kTolerance, kTolerance);
                    painter.fillRect(line.intersected(frame), Qt::white);
                    break;
                }
                case TPreparedItem::TKind::Line:
                    painter.setPen(QPen(Qt::white, item.LineWidth + 2 * kTolerance, Qt::SolidLine, Qt::SquareCap));
                    painter.drawLine(item.Line);
                    break;
                case TPreparedItem::TKind::Image:
                    painter.fillRect(item.Rect.adjusted(-kTolerance, -kTolerance, kTolerance, kTolerance), Qt::white);
                    break;
            }
        }
    }
    std::vector<std::string> stray;
    const double unitsPerPixel = ReportUnitsPerInch / kDpi;
    const auto limit = static_cast<std::size_t>(Limit);
    for (int y = 0; y < ink.height() && stray.size() < limit; ++y) {
        const uchar* row = ink.constScanLine(y);
        const uchar* free = allowed.constScanLine(y);
        for (int x = 0; x < ink.width() && stray.size() < limit; ++x) {
            if (row[x] >= 128 || free[x] != 0) continue;
            const QPointF at(x * unitsPerPixel, y * unitsPerPixel);
            QStringList in;
            for (const TPreparedItem& item : Page.Items) {
                if (item.Kind == TPreparedItem::TKind::Text && item.Box.contains(at)) in.push_back(item.Text);
            }
            stray.push_back(
                QStringLiteral("%1,%2 %3").arg(at.x(), 0, 'f', 1).arg(at.y(), 0, 'f', 1).arg(in.join(u'|')).toStdString());
            x += 8;  // one place per stretch of ink
        }
    }
    return stray;
}

inline int PdfPageCount(const std::string& File) {
    const std::string info = CommandOutput("pdfinfo '" + File + "'");
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Images in the file (pdfimages lists two header lines, then one per image).
inline int PdfImageCount(const std::string& File) {
    const std::string list = CommandOutput("pdfimages -list '" + File + "'");
    int lines = 0;
    for (char c : list) lines += c == '\n';
    return std::max(0, lines - 2);
}

inline int Occurrences(const QString& Text, const QString& Part) { return static_cast<int>(Text.count(Squeezed(Part))); }

class DiaryTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorkel-report-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The Japanese font names of the layouts print with installed
        // Japanese fonts, as in the programs.
        InstallJapaneseFontSubstitutions();
        vorkeltb::StartDatasetComponents();
        vorkeltb::TVORKELQuery make(nullptr);
        make.SetDatabaseName(Utf8ToUtf16(dir_));
        make.SetSQL(
            u"CREATE TABLE \"JPDiary\" (\"Date\" DATE, \"Weather\" VARCHAR(40), \"Received\" VARCHAR(80), "
            u"\"Sent\" VARCHAR(80), \"Diary\" MEMO, \"Picture\" GRAPHIC, PRIMARY KEY (\"Date\") COMPRESS NONE);"
            u"CREATE TABLE \"KINSEN\" (\"年月日\" DATE, \"カウンタ\" AUTOINC, \"コード\" CHARACTER(4), "
            u"\"区分\" CHARACTER(10), \"摘要\" CHARACTER(40), \"入金\" FLOAT, \"出金\" FLOAT, \"残高\" FLOAT, "
            u"PRIMARY KEY (\"年月日\",\"カウンタ\"));"
            u"CREATE TABLE \"KAMOKU\" (\"コード\" CHARACTER(4), \"勘定科目\" CHARACTER(20), PRIMARY KEY (\"コード\"))");
        make.ExecSQL();
        diary_ = std::make_unique<vorkeltb::TVORKELTable>();
        diary_->SetDatabaseName(Utf8ToUtf16(dir_));
        diary_->SetTableName(u"JPDiary");
        diary_->SetIndexFieldNames(u"Date");
        diarySource_ = std::make_unique<TDataSource>(nullptr);
        diarySource_->SetDataSet(diary_.get());
        kinsen_ = std::make_unique<vorkeltb::TVORKELTable>();
        kinsen_->SetDatabaseName(Utf8ToUtf16(dir_));
        kinsen_->SetTableName(u"KINSEN");
        kinsen_->SetIndexFieldNames(u"年月日");
        kinsen_->SetMasterSource(diarySource_.get());
        kinsen_->SetMasterFields(u"Date");
        kamoku_ = std::make_unique<vorkeltb::TVORKELTable>();
        kamoku_->SetDatabaseName(Utf8ToUtf16(dir_));
        kamoku_->SetTableName(u"KAMOKU");
        // The cash book's fields with the account name looked up by code.
        kinsen_->FieldDefs().Update();
        for (int i = 0; i < kinsen_->TDataSet::FieldDefs().Count(); ++i) {
            kinsen_->TDataSet::FieldDefs().Items(i)->CreateField(kinsen_.get());
        }
        auto* account = new TStringField(kinsen_.get());
        account->SetSize(20);
        account->SetFieldName(u"勘定科目");
        account->SetFieldKind(fkLookup);
        account->SetLookupDataSet(kamoku_.get());
        account->SetKeyFields(u"コード");
        account->SetLookupKeyFields(u"コード");
        account->SetLookupResultField(u"勘定科目");
        account->SetDataSet(kinsen_.get());
        diary_->Open();
        kamoku_->Open();
        for (const auto& [code, name] : {std::pair{u"A1", u"食費"}, std::pair{u"B2", u"収入"}}) {
            kamoku_->Append();
            kamoku_->FieldByName(u"コード")->SetAsString(code);
            kamoku_->FieldByName(u"勘定科目")->SetAsString(name);
            kamoku_->Post();
        }
        kinsen_->Open();
        diaryData_ = std::make_unique<TReportDataSet>(nullptr);
        diaryData_->SetUserName(QStringLiteral("frxDBDatasetDiary"));
        diaryData_->SetDataSet(diary_.get());
        kinsenData_ = std::make_unique<TReportDataSet>(nullptr);
        kinsenData_->SetUserName(QStringLiteral("frxDBDatasetKinsen"));
        kinsenData_->SetDataSet(kinsen_.get());
    }
    void TearDown() override {
        kinsenData_.reset();
        diaryData_.reset();
        kinsen_.reset();
        kamoku_.reset();
        diarySource_.reset();
        diary_.reset();
        vorkeltb::ShutDownDatasetComponents();
        std::filesystem::remove_all(dir_);
    }

    std::string Path(const std::string& Name) const { return dir_ + "/" + Name; }

    void AddDay(int Year, int Month, int Day, const QString& Diary, const QByteArray& Picture = {}) {
        diary_->Append();
        diary_->FieldByName(u"Date")->SetAsDateTime(EncodeDate(Year, Month, Day));
        diary_->FieldByName(u"Diary")->SetAsString(FromQString(Diary));
        if (!Picture.isEmpty()) {
            TMemoryStream stream;
            stream.WriteBuffer(Picture.constData(), static_cast<int32_t>(Picture.size()));
            stream.SetPosition(0);
            static_cast<TBlobField*>(diary_->FieldByName(u"Picture"))->LoadFromStream(stream);
        }
        diary_->Post();
    }
    // A cash line on the diary's current day.
    void AddLine(const char16_t* Summary, double Income, double Expense) {
        kinsen_->Append();
        kinsen_->FieldByName(u"コード")->SetAsString(Income != 0 ? u"B2" : u"A1");
        kinsen_->FieldByName(u"摘要")->SetAsString(Summary);
        kinsen_->FieldByName(u"入金")->SetAsFloat(Income);
        kinsen_->FieldByName(u"出金")->SetAsFloat(Expense);
        kinsen_->Post();
    }
    void GotoDay(int Year, int Month, int Day) {
        for (diary_->First(); !diary_->Eof(); diary_->Next()) {
            if (diary_->FieldByName(u"Date")->AsDateTime() == EncodeDate(Year, Month, Day)) return;
        }
        FAIL() << "no day " << Year << "-" << Month << "-" << Day;
    }
    void AddDataSets(TReport& Report) {
        Report.AddDataSet(diaryData_.get());
        Report.AddDataSet(kinsenData_.get());
    }
    static QByteArray Jpeg(int Width, int Height, QColor Color) {
        QImage image(Width, Height, QImage::Format_RGB32);
        image.fill(Color);
        return JpegBytes(image);
    }

    std::string dir_;
    std::unique_ptr<vorkeltb::TVORKELTable> diary_, kinsen_, kamoku_;
    std::unique_ptr<TDataSource> diarySource_;
    std::unique_ptr<TReportDataSet> diaryData_, kinsenData_;
};

}  // namespace report_test
