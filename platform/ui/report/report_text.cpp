/*
 * Turns a memo's text into lines and draws them: ExpandMemoText fills in the bracketed
 * expressions, LayoutLines breaks the result into lines for LayoutMemoText and FitMemoText, and
 * DrawReportText paints one line. Measuring and drawing share ScaledFont and OwnGlyphRuns and must
 * go on doing so, or the widths found in layout no longer hold for the text drawn. Inside, fonts
 * are kFontScale times larger, and measures are divided down before they leave. The glyph tables
 * behind OwnGlyphRuns are built once per family and kept under a lock. FormatDisplayDate stands
 * apart and formats dates by tokens.
 */
#include "platform/ui/report/report_text.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>

#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include "platform/core/format_settings.h"
#include "platform/ui/report/report_dataset.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

namespace {

// Indexed by WeekDay, so Sunday has to stay first, here and in the two day tables that follow.
const char16_t* const kShortDayEn[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const kLongDayEn[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday",
                                      u"Saturday"};
const char16_t* const kDayJa[] = {u"日", u"月", u"火", u"水", u"木", u"金", u"土"};
// FormatDisplayDate indexes the month tables with month - 1, so January stands at 0.
const char16_t* const kShortMonthEn[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                         u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const kLongMonthEn[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                        u"July",    u"August",   u"September", u"October", u"November", u"December"};

// Sunday is 0; day 0 (30 December 1899) was a Saturday.
int WeekDay(TDateTime Value) {
    // Floor drops the time of day. Adding 6 puts day 0 on Saturday, as (0 + 6) % 7 is 6. Earlier
    // days can leave a negative remainder, such as -2 for day -8; adding 7 and taking % 7 again
    // makes that 5, a Friday, so the name tables are never indexed below 0.
    const auto day = static_cast<long long>(std::floor(Value));
    return static_cast<int>(((day + 6) % 7 + 7) % 7);
}

// Counts how often the character at At repeats from there, upper and lower case alike, so YYyy is
// one run of 4. At must lie inside Format. The count is at least 1, and FormatDisplayDate relies
// on that to move forward.
int RunLength(const QString& Format, qsizetype At) {
    const QChar c = Format[At].toLower();
    int n = 0;
    while (At + n < Format.size() && Format[At + n].toLower() == c) ++n;
    return n;
}

// A number wider than Width stays whole: at width 2, 5 gives 05 and 123 gives 123.
QString Padded(int Value, int Width) { return QString::number(Value).rightJustified(Width, u'0'); }

}  // namespace

// Walks the format one run of equal letters at a time, the length of the run choosing the form.
// For 5 March 2024, day 45356, yyyy/mm/dd gives 2024, 03 and 05 with date separators between, and
// ddd gives Tue, since (45356 + 6) % 7 is 2.
QString FormatDisplayDate(const QString& Format, TDateTime Value) {
    int year = 0, month = 0, day = 0;
    DecodeDate(Value, year, month, day);
    const int weekDay = WeekDay(Value);
    QString out;
    qsizetype i = 0;
    while (i < Format.size()) {
        const QChar c = Format[i];
        if (c == u'"' || c == u'\'') {
            // Quoted text runs to the next quote of the same kind, so one kind may hold the other.
            // With no closing quote the rest of the format is the text, and stop + 1 then lies
            // past the end and finishes the loop.
            const qsizetype end = Format.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? Format.size() : end;
            out += Format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        const int n = RunLength(Format, i);
        switch (c.toLower().unicode()) {
            case u'y':
                // One or two letters give the last two digits, 2005 as 05; three or more give the
                // whole year.
                out += n <= 2 ? Padded(year % 100, 2) : Padded(year, 4);
                break;
            case u'm':
                // The letter m is the month wherever it stands. There are no time tokens, so a
                // letter such as h is copied by the default case.
                if (n == 1) out += QString::number(month);
                else if (n == 2) out += Padded(month, 2);
                else if (n == 3) out += QString::fromUtf16(kShortMonthEn[month - 1]);
                else out += QString::fromUtf16(kLongMonthEn[month - 1]);
                break;
            case u'd':
                if (n == 1) out += QString::number(day);
                else if (n == 2) out += Padded(day, 2);
                else if (n == 3) out += QString::fromUtf16(kShortDayEn[weekDay]);
                else out += QString::fromUtf16(kLongDayEn[weekDay]);
                break;
            case u'a':
                // Three letters give the day's single character and four or more add the ending: 火
                // and 火曜日 for a Tuesday. Shorter runs are not tokens and are copied as they stand.
                if (n >= 3) {
                    out += QString::fromUtf16(kDayJa[weekDay]);
                    if (n >= 4) out += QStringLiteral("曜日");
                } else {
                    out += Format.mid(i, n);
                }
                break;
            case u'/':
                // A run of slashes gives one separator, since i moves past the whole run.
                out += QChar(GetFormatSettings().DateSeparator);
                break;
            default:
                out += Format.mid(i, n);
                break;
        }
        i += n;
    }
    return out;
}

// Scans the memo's text once from left to right and writes to a separate string, so a value that
// itself holds brackets goes in as it is and is not expanded again.
QString ExpandMemoText(const TReportObject& Memo, const TMemoContext& Context) {
    const QString& text = Memo.Text;
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'[', i);
        if (open < 0) {
            out += text.mid(i);
            break;
        }
        const qsizetype close = text.indexOf(u']', open + 1);
        // An opening bracket that is never closed is ordinary text, copied with everything around
        // it.
        if (close < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, open - i);
        // The first closing bracket ends the expression, so a name cannot contain one.
        const QString expression = text.mid(open + 1, close - open - 1).trimmed();
        // The date ignores the memo's FormatKind and DisplayFormat, which are passed on for fields
        // alone.
        if (expression.compare(QLatin1String("Date"), Qt::CaseInsensitive) == 0) {
            out += ToQString(DateToStr(Context.Today));
        } else if (expression.compare(QLatin1String("Page"), Qt::CaseInsensitive) == 0 ||
                   expression.compare(QLatin1String("Page#"), Qt::CaseInsensitive) == 0) {
            out += QString::number(Context.Page);
        } else {
            const qsizetype dot = expression.indexOf(u'.');
            // With no dot, or with one in first place, there is no data set name to look up. A
            // bracketed word such as [Note] therefore raises and is not printed as text.
            if (dot <= 0) throw EReportError("式を評価できません: " + expression.toStdString());
            const QString dataSetName = expression.left(dot).trimmed();
            QString fieldName = expression.mid(dot + 1).trimmed();
            // The quotes are optional and one pair is taken off: in Orders."Unit" the first dot is
            // at 6, and the 6 characters after it are cut to Unit. The length test keeps a lone
            // quote from counting as both ends.
            if (fieldName.size() >= 2 && fieldName.front() == u'"' && fieldName.back() == u'"') {
                fieldName = fieldName.mid(1, fieldName.size() - 2);
            }
            // An empty std::function throws when called, so it is tested first; a context without
            // a lookup then ends as a data set not found.
            TReportDataSet* dataSet = Context.FindDataSet ? Context.FindDataSet(dataSetName) : nullptr;
            if (dataSet == nullptr) {
                throw EReportError("データセットが見つかりません: " + dataSetName.toStdString());
            }
            // EReportError derives from Exception, so its handler has to come first. It passes
            // such errors on unchanged, while any other Exception gains the expression's text, to
            // show which field failed, and becomes an EReportError.
            try {
                out += dataSet->FieldText(fieldName, Memo.FormatKind, Memo.DisplayFormat);
            } catch (const EReportError&) {
                throw;
            } catch (const Exception& e) {
                throw EReportError(expression.toStdString() + ": " + e.what());
            }
        }
        i = close + 1;
    }
    return out;
}

namespace {

// Fonts are set up at this multiple of their height (see DrawReportText).
constexpr double kFontScale = 16;
// The smallest height a text is reduced to.
constexpr double kSmallestFontHeight = 1;

// Qt takes pixel sizes as whole numbers, so the enlarged font can follow heights in steps of 1/16:
// 10.3 becomes 164.8, rounded to 165, which is 10.3125 after scaling down. The lower bound of 1 is
// there because Qt refuses a pixel size of zero or less.
QFont ScaledFont(const TReportFont& Font) {
    QFont font;
    font.setFamilies(ReportFontFamilies(Font.Name));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(Font.Height * kFontScale))));
    font.setBold(Font.Bold);
    font.setItalic(Font.Italic);
    font.setUnderline(Font.Underline);
    // Without kerning a character's advance does not hang on its neighbours.
    font.setKerning(false);
    return font;
}

// For each character of the basic plane, whether the font of Family has a
// glyph for it and whether the glyph is its own: one that no lower code
// point also has. A PDF
// file's text layer maps each glyph back to one character, the lowest that
// has it, so a character sharing its glyph comes back as another (～ U+FF5E
// as 〜 U+301C in the IPA fonts). Empty when the family is not installed.
enum TGlyph : std::uint8_t { gNone, gOwn, gShared };
// Building a table means asking for the glyphs of the whole basic plane, so each family is done
// once. The reference returned outlives the lock: std::map keeps its elements in place when others
// are added, and a table is not changed after the call that built it.
const std::vector<std::uint8_t>& OwnGlyphs(const QString& Family) {
    static std::mutex lock;
    static std::map<QString, std::vector<std::uint8_t>> known;
    const std::lock_guard<std::mutex> guard(lock);
    auto found = known.find(Family);
    if (found != known.end()) return found->second;
    std::vector<std::uint8_t>& own = known[Family];
    QFont font(Family);
    font.setPixelSize(16);
    const QRawFont raw = QRawFont::fromFont(font);
    // Qt answers a missing family with a substitute font, which the comparison of names finds out.
    // The empty entry is already in the map by then, so the search is not repeated.
    if (!raw.isValid() || raw.familyName().compare(Family, Qt::CaseInsensitive) != 0) return own;
    QString all;
    for (char32_t c = 1; c <= 0xFFFF; ++c) {
        // Position i has to stand for character i + 1. Neighbouring surrogates could join into one
        // character and shift all that follow, so spaces hold their places.
        all += (c >= 0xD800 && c <= 0xDFFF) ? QChar(u' ') : QChar(static_cast<char16_t>(c));
    }
    const QList<quint32> glyphs = raw.glyphIndexesForString(all);
    // A different count would break the pairing of glyphs with characters, so the table stays
    // empty and callers treat the family as not installed.
    if (glyphs.size() != all.size()) return own;
    own.assign(0x10000, gNone);
    std::map<quint32, char32_t> firstOwner;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        const char32_t c = static_cast<char32_t>(i + 1);
        // Glyph 0 is the font's mark for a missing character, and the surrogate places hold the
        // glyph of the space put there. Both stay gNone.
        if (glyphs[i] == 0 || (c >= 0xD800 && c <= 0xDFFF)) continue;
        // emplace leaves an existing entry alone and the loop climbs, so the first owner is the
        // lowest code point. Where U+301C and U+FF5E have one glyph, U+301C comes first and is
        // gOwn; U+FF5E then finds it there and becomes gShared.
        own[c] = firstOwner.emplace(glyphs[i], c).first->second == c ? gOwn : gShared;
    }
    return own;
}

// Families that give the characters which share a glyph in the IPA fonts
// (the full-width tilde, yen, pound and cent signs, the horizontal bar and
// others) glyphs of their own: the BIZ UD fonts have one for every character
// of the Windows Japanese code page, in the Mincho or the Gothic style of the
// font they stand in for.
const QStringList& OwnGlyphFamilies(const QString& Primary) {
    // The order is one of preference: OwnGlyphRuns takes the first family that has the character
    // as gOwn.
    static const QStringList gothicFirst{QStringLiteral("BIZ UDGothic"), QStringLiteral("BIZ UDMincho"),
                                         QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Serif CJK JP"),
                                         QStringLiteral("DejaVu Sans")};
    static const QStringList minchoFirst{QStringLiteral("BIZ UDMincho"), QStringLiteral("BIZ UDGothic"),
                                         QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Serif CJK JP"),
                                         QStringLiteral("DejaVu Sans")};
    // Primary is the first name from ReportFontFamilies, so ＭＳ 明朝 has become IPAMincho by now and
    // matches. A family with neither word gets the Gothic order.
    const bool mincho = Primary.contains(QStringLiteral("Mincho"), Qt::CaseInsensitive) ||
                        Primary.contains(QStringLiteral("Serif"), Qt::CaseInsensitive);
    return mincho ? minchoFirst : gothicFirst;
}

// The runs of Text that the font would draw with a glyph shared with another
// character, each set to a family in which the character has a glyph of its
// own, so that the text written is the text a PDF file gives back.
QList<QTextLayout::FormatRange> OwnGlyphRuns(const QString& Text, const TReportFont& Font) {
    QList<QTextLayout::FormatRange> runs;
    const QString primaryFamily = ReportFontFamilies(Font.Name).front();
    const std::vector<std::uint8_t>& primary = OwnGlyphs(primaryFamily);
    // Without a table nothing is known of the family's glyphs, so the whole text stays in the main
    // font.
    if (primary.empty()) return runs;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i].unicode();
        // The table covers single UTF-16 units; a surrogate is half of a character beyond it and
        // is left alone.
        if (primary[c] != gShared || Text[i].isSpace() || Text[i].isSurrogate()) continue;
        // If no family qualifies, the character gets no run and keeps its shared glyph.
        for (const QString& family : OwnGlyphFamilies(primaryFamily)) {
            const std::vector<std::uint8_t>& other = OwnGlyphs(family);
            if (other.empty() || other[c] != gOwn) continue;
            QTextLayout::FormatRange run;
            // Positions count from the start of Text, so the runs fit only the string they were
            // made for. LayoutLines makes them anew for each paragraph.
            run.start = static_cast<int>(i);
            run.length = 1;
            run.format.setFontFamilies(QStringList{family});
            runs.push_back(run);
            break;
        }
    }
    return runs;
}

TMemoLines LayoutLines(const TReportObject& Memo, const TReportFont& Font, const QString& Text, double Width) {
    const QFont font = ScaledFont(Font);
    const QFontMetricsF metrics(font);
    TMemoLines result;
    result.Font = Font;
    result.LineSpacing = Memo.LineSpacing;
    // Starting from the font's own metrics gives even an empty text a line height.
    double ascent = metrics.ascent(), descent = metrics.descent();
    QString text = WithQtLineBreaks(Text);
    // One break at the end closes the last line and does not open another: A with one break is one
    // line, A with two is two, and a lone break gives no lines at all.
    if (text.endsWith(u'\n')) text.chop(1);
    if (!text.isEmpty()) {
        QTextOption option;
        // With wrapping, a word longer than the width is broken inside; without it, each paragraph
        // is one line however wide.
        option.setWrapMode(Memo.WordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        for (const QString& paragraph : text.split(u'\n')) {
            if (paragraph.isEmpty()) {
                // An empty paragraph still takes up a line, so blank lines count towards the
                // height.
                result.Lines.emplace_back();
                continue;
            }
            QTextLayout layout(paragraph, font);
            layout.setTextOption(option);
            // The runs change widths, so they have to be set before the lines are made or the
            // breaks would fall in the wrong places.
            layout.setFormats(OwnGlyphRuns(paragraph, Font));
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width is enlarged like the font. The lower bound covers a memo whose gaps
                // leave zero or negative width.
                line.setLineWidth(std::max(1.0, Width) * kFontScale);
                // A character the font lacks is drawn with another font,
                // whose height the line takes on.
                ascent = std::max(ascent, line.ascent());
                descent = std::max(descent, line.descent());
                result.Lines.push_back(paragraph.mid(line.textStart(), line.textLength()));
            }
            layout.endLayout();
        }
    }
    // Back to report units: a scaled ascent of 160 and descent of 32 with a spacing of 1 give 10 +
    // 2 + 1 = 13 a line. All lines share the tallest ascent and descent found, so one character
    // from a taller font widens every step.
    result.Ascent = ascent / kFontScale;
    result.Descent = descent / kFontScale;
    result.LineHeight = result.Ascent + result.Descent + Memo.LineSpacing;
    return result;
}

// Lays the layout's text out on one line, with the runs drawn in fonts of
// their own; the layout keeps the line.
QTextLine LayOutOneLine(QTextLayout& Layout, const QList<QTextLayout::FormatRange>& Runs) {
    // Runs must come from the very text that Layout holds. The line returned is a handle into
    // Layout and is good only while Layout lives.
    Layout.setFormats(Runs);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    Layout.setTextOption(option);
    Layout.beginLayout();
    const QTextLine line = Layout.createLine();
    Layout.endLayout();
    return line;
}

}  // namespace

QStringList ReportFontFamilies(const QString& Name) {
    static const struct {
        const char16_t* windows;
        const char* installed;
    } kMeasured[] = {
        {u"ＭＳ 明朝", "IPAMincho"},    {u"MS Mincho", "IPAMincho"},      {u"ＭＳ Ｐ明朝", "IPAPMincho"},
        {u"MS PMincho", "IPAPMincho"}, {u"ＭＳ ゴシック", "IPAGothic"}, {u"MS Gothic", "IPAGothic"},
        {u"ＭＳ Ｐゴシック", "IPAPGothic"}, {u"MS PGothic", "IPAPGothic"},
    };
    // Names are compared whole, without regard to case. A name not in the table comes back alone,
    // so the list is never empty, and OwnGlyphRuns relies on that when it takes the front.
    for (const auto& entry : kMeasured) {
        if (Name.compare(QString::fromUtf16(entry.windows), Qt::CaseInsensitive) == 0) {
            return {QString::fromLatin1(entry.installed), Name};
        }
    }
    return {Name};
}

QFont ReportQFont(const TReportFont& Font) {
    QFont font = ScaledFont(Font);
    // Replaces the enlarged size with the height in whole pixels: 10.3 becomes 10 and 10.5 becomes
    // 11.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(Font.Height))));
    return font;
}

void DrawReportText(QPainter& Painter, const QPointF& BaseLine, const TReportFont& Font, const QString& Line) {
    Painter.save();
    // The move comes before the scaling, so BaseLine is in the caller's units and the text then
    // starts at the origin of the enlarged ones.
    Painter.translate(BaseLine);
    Painter.scale(1 / kFontScale, 1 / kFontScale);
    const QFont font = ScaledFont(Font);
    const QList<QTextLayout::FormatRange> runs = OwnGlyphRuns(Line, Font);
    if (runs.isEmpty()) {
        Painter.setFont(font);
        Painter.drawText(QPointF(0, 0), Line);
    } else {
        QTextLayout layout(Line, font);
        const QTextLine line = LayOutOneLine(layout, runs);
        // layout.draw places the top of the line where drawText places its base line. Lifting by
        // the ascent puts the base line at 0 in both branches.
        if (line.isValid()) layout.draw(&Painter, QPointF(0, -line.ascent()));
    }
    Painter.restore();
}

TMemoLines LayoutMemoText(const TReportObject& Memo, const QString& Text, double Width) {
    return LayoutLines(Memo, Memo.Font, Text, Width);
}

TMemoLines FitMemoText(const TReportObject& Memo, const QString& Text, double Width, double Height) {
    constexpr double kTolerance = 0.001;
    TMemoLines lines = LayoutLines(Memo, Memo.Font, Text, Width);
    // The tolerance takes up rounding in the sums, so a memo exactly as high as its text is not
    // reduced.
    if (Memo.Stretch || lines.Lines.empty() || lines.TextHeight(Memo.Gap) <= Height + kTolerance) return lines;
    // Smaller steps by turns: a smaller font may also need fewer lines.
    TReportFont font = Memo.Font;
    const double room = Height - 2 * Memo.Gap;
    const double oneLine = lines.Ascent + lines.Descent;
    double size = font.Height;
    // Jumps straight to a size at which one line fits, to save rounds. With Height 20 and Gap 2
    // the room is 16; a line of 24 from a font of 18 gives 18 * 16 / 24 = 12. Gaps that use up the
    // whole height give 0, which the loop raises to the smallest size.
    if (oneLine > room && oneLine > 0) size = font.Height * std::max(room, 0.0) / oneLine;
    for (;;) {
        size = std::max(size, kSmallestFontHeight);
        font.Height = size;
        // Only the font shrinks; Gap and LineSpacing keep the memo's values.
        lines = LayoutLines(Memo, font, Text, Width);
        // Each round takes 3% off, from 12 to 11.64 to about 11.29, so the loop must end. At the
        // smallest size the lines are returned even if they are still too tall.
        if (lines.TextHeight(Memo.Gap) <= Height + kTolerance || size <= kSmallestFontHeight) return lines;
        size *= 0.97;
    }
}

double TextLineWidth(const TReportFont& Font, const QString& Line) {
    const QList<QTextLayout::FormatRange> runs = OwnGlyphRuns(Line, Font);
    // Chooses between plain font and layout as DrawReportText does, so the width is that of the
    // glyphs drawn.
    if (runs.isEmpty()) return QFontMetricsF(ScaledFont(Font)).horizontalAdvance(Line) / kFontScale;
    QTextLayout layout(Line, ScaledFont(Font));
    const QTextLine line = LayOutOneLine(layout, runs);
    return line.isValid() ? line.naturalTextWidth() / kFontScale : 0;
}

double MemoTextWidth(const TReportObject& Memo, const QString& Text) {
    double widest = 0;
    // Breaks in the text count but wrapping does not. Both gaps are added, so the result is a
    // width for the memo and not for its text: a widest line of 40 with a gap of 2 gives 44, and
    // an empty text gives the gaps alone.
    for (const QString& line : WithQtLineBreaks(Text).split(u'\n')) {
        widest = std::max(widest, TextLineWidth(Memo.Font, line));
    }
    return widest + 2 * Memo.Gap;
}

}  // namespace platform
