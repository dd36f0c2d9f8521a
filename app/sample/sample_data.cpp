/*
 * Fills a folder with made-up diary data for a span of days, and writes a print template for the
 * picture variant. The two public data functions work out the first and last day; MakeSampleDays
 * then runs the table scripts, adds the accounts, adds each day with its cash lines, and writes
 * the word list last. Texts and amounts are picked from constant tables by the day's index,
 * without randomness, so the same span gives the same content. Nothing is rolled back when a step
 * throws, so a folder can stay half filled.
 */
#include "app/sample/sample_data.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/data/dtm_hanakiro.h"
#include "app/printing/builtin_layouts.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/core/exceptions.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/values/date_time.h"
#include "platform/db/values/stream.h"
#include "platform/ui/report/report.h"
#include "platform/ui/text/qt_text.h"

namespace hanakiro {

using namespace platform;
using vorkeltb::TVORKELTable;

namespace {

constexpr const char16_t* kSampleDatabase = u"HanakiroSample";

struct Account {
    const char16_t* Code;
    const char16_t* Name;
};
constexpr Account kAccounts[] = {
    {u"100", u"給料"}, {u"110", u"雑収入"}, {u"200", u"食費"}, {u"210", u"外食"},
    {u"300", u"交通費"}, {u"400", u"日用品"}, {u"500", u"通信費"}, {u"600", u"趣味"},
};

constexpr const char16_t* kWeathers[] = {u"晴れ", u"曇り", u"雨", u"晴れ時々曇り", u"曇りのち雨", u"快晴", u"小雨"};

constexpr const char16_t* kDiaries[] = {
    u"朝から散歩に出かけた。公園の藤の花がきれいだった。",
    u"一日中家で本を読んだ。\r\n夜は鍋にした。",
    u"駅前の新しい喫茶店に入ってみた。珈琲がおいしい。",
    u"仕事が忙しく、帰りが遅くなった。",
    u"庭の草取りをした。\r\n腰が痛い。\r\n明日は休もう。",
    u"友人と電話で長話。来月会う約束をした。",
    u"図書館で調べもの。帰りに猫を見かけた。",
};

struct Spend {
    const char16_t* Code;
    const char16_t* Summary;
    double In;
    double Out;
};
// Each entry has either an income or an expense; the other amount is 0, which addLine leaves unset
// in the record.
constexpr Spend kSpends[] = {
    {u"200", u"スーパー", 0, 2380}, {u"210", u"昼食", 0, 850},      {u"300", u"電車賃", 0, 420},
    {u"400", u"洗剤", 0, 398},      {u"600", u"文庫本", 0, 770},    {u"200", u"八百屋", 0, 640},
    {u"110", u"フリマ", 1500, 0},   {u"210", u"喫茶店", 0, 550},    {u"500", u"携帯電話", 0, 3300},
};

constexpr const char16_t* kSummaryWords[] = {u"スーパー", u"昼食", u"電車賃", u"洗剤", u"文庫本", u"給料",
                                             u"喫茶店", u"携帯電話"};

// Draws a JPEG that differs by day. Day 10 gets the sky hues 370 % 360 = 10 and 490 % 360 = 130.
// The sun's centre stays between 60 and 259, since Day * 7 is taken modulo 200 before the 60 is
// added, so with radius 30 it fits into the width of 320.
QByteArray SamplePicture(int Day) {
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor::fromHsv((Day * 37) % 360, 90, 240));
    sky.setColorAt(1, QColor::fromHsv((Day * 37 + 120) % 360, 120, 160));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 230, 120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(60 + Day * 7 % 200, 70), 30, 30);
    painter.setBrush(QColor(60, 120, 70));
    painter.drawRect(0, 180, 320, 60);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

void SetText(TVORKELTable& Table, const char16_t* Field, const char16_t* Text) {
    Table.FieldByName(Field)->SetAsString(Text);
}

}  // namespace

namespace {

// The days First to Last, each with its texts, cash lines and, every fifth
// day counted from First, a picture.
TSampleDataCounts MakeSampleDays(const UnicodeString& Folder, TDateTime First, TDateTime Last) {
    std::filesystem::create_directories(std::filesystem::path(Utf16ToUtf8(Folder)));
    TSampleDataCounts counts;
    TComponent owner(nullptr);
    auto* database = new vorkeltb::TVORKELDatabase(&owner);
    database->SetDatabaseName(kSampleDatabase);
    database->SetDirectory(Folder);
    auto* query = new vorkeltb::TVORKELQuery(&owner);
    query->SetDatabaseName(kSampleDatabase);
    // The scripts run before any table is opened, because they create the tables that the code
    // below fills.
    for (const char16_t* script : {kJPDiaryScript, kKinsenScript, kKamokuScript}) {
        query->Close();
        query->SQL().SetText(script);
        query->ExecSQL();
    }
    auto table = [&](const char16_t* Name) {
        auto* t = new TVORKELTable(&owner);
        t->SetDatabaseName(kSampleDatabase);
        t->SetTableName(Name);
        t->Open();
        return t;
    };
    TVORKELTable& accounts = *table(u"KAMOKU");
    for (const Account& a : kAccounts) {
        accounts.Append();
        SetText(accounts, u"コード", a.Code);
        SetText(accounts, u"勘定科目", a.Name);
        accounts.Post();
        ++counts.Accounts;
    }
    TVORKELTable& diary = *table(u"JPDiary");
    TVORKELTable& cash = *table(u"KINSEN");
    int y = 0, m = 0, d = 0;
    // The index counts from 0 at First, whatever its calendar day. The end is tested inside, so
    // Last itself is included and a First after Last adds no day.
    for (int day = 0;; ++day) {
        const TDateTime date = First + day;
        if (date > Last) break;
        DecodeDate(date, y, m, d);
        diary.Append();
        diary.FieldByName(u"Date")->SetAsDateTime(date);
        SetText(diary, u"Weather", kWeathers[day % std::size(kWeathers)]);
        SetText(diary, u"Diary", kDiaries[day % std::size(kDiaries)]);
        if (day % 4 == 1) SetText(diary, u"Sent", u"はがき（叔母へ）");
        if (day % 6 == 2) SetText(diary, u"Received", u"宅配便（実家から野菜）");
        if (day % 5 == 0) {
            const QByteArray jpeg = SamplePicture(day);
            TMemoryStream stream;
            stream.Write(jpeg.constData(), static_cast<int32_t>(jpeg.size()));
            // Writing leaves the stream at its end; rewinding lets the field load from the first
            // byte.
            stream.Seek(0, soBeginning);
            static_cast<TBlobField*>(diary.FieldByName(u"Picture"))->LoadFromStream(stream);
            ++counts.Pictures;
        }
        diary.Post();
        ++counts.Days;

        auto addLine = [&](const Spend& s) {
            cash.Append();
            cash.FieldByName(u"年月日")->SetAsDateTime(date);
            SetText(cash, u"コード", s.Code);
            SetText(cash, u"摘要", s.Summary);
            if (s.In != 0) cash.FieldByName(u"入金")->SetAsFloat(s.In);
            if (s.Out != 0) cash.FieldByName(u"出金")->SetAsFloat(s.Out);
            cash.Post();
            ++counts.CashLines;
        };
        // The salary falls on the calendar's first, so a span that holds two firsts gets two such
        // lines.
        if (d == 1) addLine({u"100", u"給料", 250000, 0});
        // Days get one, two or three lines in turn. Day 4 has 1 + 4 % 3 = 2, with indexes 8 and 9
        // % 9 = 0, so the list wraps around. The 31 days of May give 61 lines, 62 with the salary.
        for (int line = 0; line < 1 + day % 3; ++line) addLine(kSpends[(day * 2 + line) % std::size(kSpends)]);
    }
    std::ofstream words(std::filesystem::path(Utf16ToUtf8(Folder)) / "TekiHist.items", std::ios::binary);
    for (const char16_t* word : kSummaryWords) words << UnicodeToAnsi(word) << "\r\n";
    // A stream that failed to open ignores the writes and keeps its failed state, so this check
    // after the loop catches that too.
    if (!words) throw Exception("TekiHist.items cannot be written");
    return counts;
}

}  // namespace

TSampleDataCounts MakeSampleData(const UnicodeString& Folder, int Year, int Month) {
    const TDateTime first = EncodeDate(Year, Month, 1);
    // Stepping back one day from the next month's first handles month lengths and leap years: for
    // February 2024, 1 March minus 1 is 29 February.
    const TDateTime next = Month == 12 ? EncodeDate(Year + 1, 1, 1) : EncodeDate(Year, Month + 1, 1);
    return MakeSampleDays(Folder, first, next - 1);
}

TSampleDataCounts MakeRecentSampleData(const UnicodeString& Folder, TDateTime Today) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Today, year, month, day);
    // For 15 January 2025 the span is 1 December 2024 to 15 January, 46 days. Encoding the date
    // anew drops the time of day from Today.
    const TDateTime first = month == 1 ? EncodeDate(year - 1, 12, 1) : EncodeDate(year, month - 1, 1);
    return MakeSampleDays(Folder, first, EncodeDate(year, month, day));
}

void MakeSampleTemplates(const UnicodeString& IniFolder) {
    const std::filesystem::path folder(Utf16ToUtf8(IniFolder));
    std::filesystem::create_directories(folder);
    TReport layout(nullptr);
    BuildDiaryKinsenPictureLayout(layout);
    // The name has to match the TemplateFile of print variant 3, which the print dialog looks for
    // in its INI folder.
    layout.SaveToFile(ToQString(IniFolder + u"/" + kPictureTemplateName));
}

}  // namespace hanakiro
