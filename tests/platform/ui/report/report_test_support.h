// Helpers of the report tests: the diary's tables made in a scratch folder
// and opened as the diary program opens them (the cash book a detail of the
// diary through its master link), report data sets on them, and PDF files
// read back with poppler's pdfinfo, pdftotext and pdfimages. PDF text is
// compared after NFKC normalisation with white space taken out, because
// shared CJK glyphs can come back as radical code points (⽇ for 日, and
// ⻑ for 長, which NFKC leaves alone).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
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

// Radicals of the CJK supplement block that NFKC leaves alone but that share
// their glyph with an ideograph the reports print.
inline QString WithoutRadicals(QString Text) {
    static const std::pair<char16_t, char16_t> kRadicals[] = {
        {u'⻑', u'長'}, {u'⻄', u'西'}, {u'⻘', u'青'}, {u'⻝', u'食'}, {u'⻩', u'黄'},
        {u'⻨', u'麦'}, {u'⻆', u'角'}, {u'⻤', u'鬼'}, {u'⻲', u'亀'}, {u'⻟', u'食'},
    };
    for (const auto& [radical, ideograph] : kRadicals) Text.replace(QChar(radical), QChar(ideograph));
    return Text;
}

inline QString Squeezed(const QString& Text) {
    QString out = WithoutRadicals(Text.normalized(QString::NormalizationForm_KC));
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
