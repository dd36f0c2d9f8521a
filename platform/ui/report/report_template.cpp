/*
 * Turns a report template into XML and back. Writing walks the pages, their bands and the bands'
 * objects; reading mirrors it with one function per level, each entered with the reader on a start
 * tag and left with it on the matching end tag. That shared position lets each nested loop find
 * its next sibling. Unknown elements and attributes are passed over and absent attributes take
 * defaults, while a number that does not parse raises EReportError at once. XML errors below the
 * root stay in the reader, end the loops and are raised by ReadReportTemplate last.
 */
#include "platform/ui/report/report_template.h"

#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "platform/ui/report/report_text.h"

namespace platform {

namespace {

// The reader compares the root element with this same constant, so changing it makes templates
// already written unreadable.
const char* const kRoot = "VorkelReport";
// ReadReportTemplate accepts this number and no other, so raising it alone shuts out every
// template written before.
constexpr int kVersion = 1;

// The shortest text that reads back as the same double.
QString Number(double Value) { return QString::number(Value, 'g', QLocale::FloatingPointShortest); }
// Flags go out as 1 or 0 because TAttributes::Flag reads them through Integer; a word such as true
// would raise there.
QString Flag(bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); }

// These words must match the ones ReadObject compares with, letter for letter, since a word it
// does not know reads back as Left. Left leaves the switch by break and shares the final return
// with any value outside the enumeration.
const char* HAlignName(TReportHAlign Align) {
    switch (Align) {
        case TReportHAlign::Center: return "Center";
        case TReportHAlign::Right: return "Right";
        case TReportHAlign::Left: break;
    }
    return "Left";
}
// Top is the fallback both here and in ReadObject, so the two have to change together.
const char* VAlignName(TReportVAlign Align) {
    switch (Align) {
        case TReportVAlign::Center: return "Center";
        case TReportVAlign::Bottom: return "Bottom";
        case TReportVAlign::Top: break;
    }
    return "Top";
}
// A new kind needs a case here and a comparison in ReadObject; without them it is written and read
// back as Text.
const char* FormatKindName(TReportFormatKind Kind) {
    switch (Kind) {
        case TReportFormatKind::Numeric: return "Numeric";
        case TReportFormatKind::Date: return "Date";
        case TReportFormatKind::Text: break;
    }
    return "Text";
}

// Any kind other than Memo goes out as a Picture. The element name is the only record of the kind,
// and ReadBand picks the kind by that name.
void WriteObject(QXmlStreamWriter& xml, const TReportObject& object) {
    const bool memo = object.Kind == TReportObjectKind::Memo;
    xml.writeStartElement(memo ? "Memo" : "Picture");
    xml.writeAttribute("Name", object.Name);
    xml.writeAttribute("Left", Number(object.Left));
    xml.writeAttribute("Top", Number(object.Top));
    xml.writeAttribute("Width", Number(object.Width));
    xml.writeAttribute("Height", Number(object.Height));
    if (memo) {
        xml.writeAttribute("FontName", object.Font.Name);
        xml.writeAttribute("FontHeight", Number(object.Font.Height));
        xml.writeAttribute("FontBold", Flag(object.Font.Bold));
        xml.writeAttribute("FontItalic", Flag(object.Font.Italic));
        xml.writeAttribute("FontUnderline", Flag(object.Font.Underline));
        // The frame is a set of bits written as one decimal number.
        xml.writeAttribute("Frame", QString::number(object.Frame));
        xml.writeAttribute("FrameWidth", Number(object.FrameWidth));
        xml.writeAttribute("HAlign", HAlignName(object.HAlign));
        xml.writeAttribute("VAlign", VAlignName(object.VAlign));
        xml.writeAttribute("FormatKind", FormatKindName(object.FormatKind));
        xml.writeAttribute("DisplayFormat", object.DisplayFormat);
        xml.writeAttribute("AutoWidth", Flag(object.AutoWidth));
        xml.writeAttribute("Stretch", Flag(object.Stretch));
        xml.writeAttribute("WordWrap", Flag(object.WordWrap));
        xml.writeAttribute("Gap", Number(object.Gap));
        xml.writeAttribute("LineSpacing", Number(object.LineSpacing));
        xml.writeAttribute("Underlines", Flag(object.Underlines));
        // QXmlStreamWriter takes attributes only straight after a start tag, so this child element
        // has to follow the last of them. A memo attribute added later belongs above this line.
        xml.writeTextElement("Text", object.Text);
    } else {
        xml.writeAttribute("DataSet", object.DataSetName);
        xml.writeAttribute("DataField", object.DataField);
        xml.writeAttribute("KeepAspectRatio", Flag(object.KeepAspectRatio));
    }
    xml.writeEndElement();
}

// Reads attributes of one element, raising for values that do not parse.
class TAttributes {
public:
    // Takes the attributes and line number of the reader's present element, so it has to be made
    // while the reader is still on the start tag. The callers fetch their values before they step
    // on to the children.
    explicit TAttributes(const QXmlStreamReader& xml) : FAttributes(xml.attributes()), FLine(xml.lineNumber()) {}
    // Default stands in only when the attribute is absent; an attribute that is present but empty
    // gives an empty string.
    QString Text(const char* Name, const QString& Default = {}) const {
        return FAttributes.hasAttribute(QLatin1String(Name)) ? FAttributes.value(QLatin1String(Name)).toString()
                                                             : Default;
    }
    // Absent and unreadable are different cases: a missing attribute gives Default, while an empty
    // or malformed value raises.
    double Real(const char* Name, double Default) const {
        if (!FAttributes.hasAttribute(QLatin1String(Name))) return Default;
        bool ok = false;
        const double value = FAttributes.value(QLatin1String(Name)).toDouble(&ok);
        if (!ok) Fail(Name);
        return value;
    }
    // Takes whole decimal numbers: 12 is read, while 1.5 or an empty value raises through Fail.
    int Integer(const char* Name, int Default) const {
        if (!FAttributes.hasAttribute(QLatin1String(Name))) return Default;
        bool ok = false;
        const int value = FAttributes.value(QLatin1String(Name)).toInt(&ok);
        if (!ok) Fail(Name);
        return value;
    }
    // Any nonzero whole number counts as true, so 2 reads as true. Default travels through Integer
    // as 1 or 0.
    bool Flag(const char* Name, bool Default) const { return Integer(Name, Default ? 1 : 0) != 0; }
    // Because this never returns, Real and Integer need no result for the failed case, and
    // ReadBand can go on to use the band's kind after it.
    [[noreturn]] void Fail(const char* Name) const {
        throw EReportError("レポートテンプレートの値が不正です: " + std::string(Name) + " (" +
                           std::to_string(FLine) + " 行)");
    }

private:
    QXmlStreamAttributes FAttributes;
    qint64 FLine;
};

// Members such as Left and Gap are handed in as their own default, so an absent attribute leaves
// what a fresh TReportObject holds. Changing those initial values in the model changes what a
// template lacking the attribute means.
TReportObject ReadObject(QXmlStreamReader& xml, bool Memo) {
    const TAttributes a(xml);
    TReportObject object;
    object.Kind = Memo ? TReportObjectKind::Memo : TReportObjectKind::Picture;
    object.Name = a.Text("Name");
    object.Left = a.Real("Left", object.Left);
    object.Top = a.Real("Top", object.Top);
    object.Width = a.Real("Width", object.Width);
    object.Height = a.Real("Height", object.Height);
    if (Memo) {
        object.Font.Name = a.Text("FontName", object.Font.Name);
        object.Font.Height = a.Real("FontHeight", object.Font.Height);
        object.Font.Bold = a.Flag("FontBold", false);
        object.Font.Italic = a.Flag("FontItalic", false);
        object.Font.Underline = a.Flag("FontUnderline", false);
        // Bits outside fsAll are dropped, so a frame value with extra bits loads without them
        // instead of failing.
        object.Frame = a.Integer("Frame", 0) & fsAll;
        object.FrameWidth = a.Real("FrameWidth", object.FrameWidth);
        // Unlike numbers, these words are not checked: one that matches no comparison falls to
        // Left, Top or Text. Case matters, so center reads as Left.
        const QString h = a.Text("HAlign", "Left"), v = a.Text("VAlign", "Top"), k = a.Text("FormatKind", "Text");
        object.HAlign = h == "Center" ? TReportHAlign::Center : h == "Right" ? TReportHAlign::Right : TReportHAlign::Left;
        object.VAlign = v == "Center" ? TReportVAlign::Center : v == "Bottom" ? TReportVAlign::Bottom : TReportVAlign::Top;
        object.FormatKind = k == "Numeric" ? TReportFormatKind::Numeric
                            : k == "Date"  ? TReportFormatKind::Date
                                           : TReportFormatKind::Text;
        object.DisplayFormat = a.Text("DisplayFormat");
        object.AutoWidth = a.Flag("AutoWidth", false);
        object.Stretch = a.Flag("Stretch", false);
        // This is the one memo flag whose absence means true.
        object.WordWrap = a.Flag("WordWrap", true);
        object.Gap = a.Real("Gap", object.Gap);
        object.LineSpacing = a.Real("LineSpacing", object.LineSpacing);
        object.Underlines = a.Flag("Underlines", false);
    } else {
        object.DataSetName = a.Text("DataSet");
        object.DataField = a.Text("DataField");
        object.KeepAspectRatio = a.Flag("KeepAspectRatio", true);
    }
    // readNextStartElement returns false at this object's end tag, which leaves the reader where
    // ReadBand's loop needs it. Each child must be consumed whole, or the next call would step
    // into it and take its end tag for the object's. If Text occurs twice, the last one stays.
    while (xml.readNextStartElement()) {
        if (Memo && xml.name() == QLatin1String("Text")) {
            object.Text = xml.readElementText();
        } else {
            xml.skipCurrentElement();
        }
    }
    return object;
}

// The data set and the child band are kept as names and not looked up here, so a name that matches
// nothing still passes reading.
TReportBand ReadBand(QXmlStreamReader& xml) {
    const TAttributes a(xml);
    TReportBand band;
    // The kind has no default: a name that BandKindFromName turns down raises.
    if (!BandKindFromName(a.Text("Kind"), band.Kind)) a.Fail("Kind");
    band.Name = a.Text("Name");
    band.Top = a.Real("Top", 0);
    band.Height = a.Real("Height", band.Height);
    band.Visible = a.Flag("Visible", true);
    band.Stretched = a.Flag("Stretched", false);
    band.DataSetName = a.Text("DataSet");
    band.PrintIfDetailEmpty = a.Flag("PrintIfDetailEmpty", false);
    band.ChildName = a.Text("Child");
    band.PrintChildIfInvisible = a.Flag("PrintChildIfInvisible", false);
    // Objects are appended in file order, which is the order WriteReportTemplate writes them in,
    // so a round trip keeps their sequence.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Memo")) {
            band.Objects.push_back(ReadObject(xml, true));
        } else if (xml.name() == QLatin1String("Picture")) {
            band.Objects.push_back(ReadObject(xml, false));
        } else {
            xml.skipCurrentElement();
        }
    }
    return band;
}

TReportPage ReadPage(QXmlStreamReader& xml) {
    const TAttributes a(xml);
    TReportPage page;
    page.Name = a.Text("Name", page.Name);
    page.PaperWidth = a.Real("PaperWidth", page.PaperWidth);
    page.PaperHeight = a.Real("PaperHeight", page.PaperHeight);
    page.LeftMargin = a.Real("LeftMargin", page.LeftMargin);
    page.RightMargin = a.Real("RightMargin", page.RightMargin);
    page.TopMargin = a.Real("TopMargin", page.TopMargin);
    page.BottomMargin = a.Real("BottomMargin", page.BottomMargin);
    // A sheet needs both sizes above zero. The check stands before the loop, so a bad page raises
    // without its bands being read.
    if (page.PaperWidth <= 0 || page.PaperHeight <= 0) a.Fail("PaperWidth");
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Band")) {
            page.Bands.push_back(ReadBand(xml));
        } else {
            xml.skipCurrentElement();
        }
    }
    return page;
}

}  // namespace

// Attributes are written even when they hold a default value, so a template written here does not
// change its meaning when the defaults used in reading do.
QByteArray WriteReportTemplate(const TReportTemplate& Template) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    // The indentation is only for people: the reading loops go from start tag to start tag and
    // pass over the white space between.
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(kRoot);
    xml.writeAttribute("Version", QString::number(kVersion));
    // Data sets come first, then the script and the pages, but reading goes by element name and
    // takes them in any order.
    for (const QString& name : Template.DataSetNames) {
        xml.writeStartElement("DataSet");
        xml.writeAttribute("UserName", name);
        xml.writeEndElement();
    }
    xml.writeTextElement("Script", Template.Script);
    for (const TReportPage& page : Template.Pages) {
        xml.writeStartElement("Page");
        xml.writeAttribute("Name", page.Name);
        xml.writeAttribute("PaperWidth", Number(page.PaperWidth));
        xml.writeAttribute("PaperHeight", Number(page.PaperHeight));
        xml.writeAttribute("LeftMargin", Number(page.LeftMargin));
        xml.writeAttribute("RightMargin", Number(page.RightMargin));
        xml.writeAttribute("TopMargin", Number(page.TopMargin));
        xml.writeAttribute("BottomMargin", Number(page.BottomMargin));
        for (const TReportBand& band : page.Bands) {
            xml.writeStartElement("Band");
            xml.writeAttribute("Kind", BandKindName(band.Kind));
            xml.writeAttribute("Name", band.Name);
            xml.writeAttribute("Top", Number(band.Top));
            xml.writeAttribute("Height", Number(band.Height));
            xml.writeAttribute("Visible", Flag(band.Visible));
            xml.writeAttribute("Stretched", Flag(band.Stretched));
            xml.writeAttribute("DataSet", band.DataSetName);
            xml.writeAttribute("PrintIfDetailEmpty", Flag(band.PrintIfDetailEmpty));
            xml.writeAttribute("Child", band.ChildName);
            xml.writeAttribute("PrintChildIfInvisible", Flag(band.PrintChildIfInvisible));
            for (const TReportObject& object : band.Objects) WriteObject(xml, object);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

TReportTemplate ReadReportTemplate(const QByteArray& Xml) {
    QXmlStreamReader xml(Xml);
    TReportTemplate result;
    // Empty input, text that is not XML and XML with another root all end here with the same
    // message, because readNextStartElement is false when no element can be read.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String(kRoot)) {
        throw EReportError("レポートテンプレートではありません");
    }
    // A missing Version reads as 0, which differs from kVersion and so fails like a wrong one.
    if (TAttributes(xml).Integer("Version", 0) != kVersion) TAttributes(xml).Fail("Version");
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Page")) {
            result.Pages.push_back(ReadPage(xml));
        } else if (xml.name() == QLatin1String("Script")) {
            result.Script = xml.readElementText();
        } else if (xml.name() == QLatin1String("DataSet")) {
            // The name has to be read before the skip, while the reader is still on the start tag.
            result.DataSetNames.push_back(TAttributes(xml).Text("UserName"));
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    // An XML error below the root makes readNextStartElement return false at each level, so the
    // loops unwind as if the elements had ended. Without this check a file cut off in the middle
    // would come back as a shorter, seemingly whole template. Child elements inside Script or Text
    // are reported here too, since readElementText treats them as errors.
    if (xml.hasError()) {
        throw EReportError("レポートテンプレートを読めません: " + xml.errorString().toStdString() + " (" +
                           std::to_string(xml.lineNumber()) + " 行)");
    }
    return result;
}

}  // namespace platform
