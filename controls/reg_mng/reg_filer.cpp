/*
 * Turns typed values into text entries of an INI-style storage and back. Scalars, fonts and lists
 * pass through the virtual ReadValue and WriteValue, so a derived filer that overrides these two
 * redirects them together; a byte stream in the registry goes to the storage object directly, and
 * a component is a byte stream built in memory. FRegItem has to be set beforehand, as it supplies
 * section, identifier and default. Lists and hexadecimal streams keep a count entry beside their
 * numbered entries, and a writer reads the old count before replacing it.
 */
#include "controls/reg_mng/reg_filer.h"

#include <QBuffer>
#include <QLayout>
#include <QWidget>

#include <algorithm>

#include "platform/ui/component/component_stream.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/settings/ini_file.h"
#include "platform/ui/text/number_text.h"
#include "platform/ui/text/qt_text.h"

namespace controls {

using platform::IntToStr;
using platform::StrToIntDef;
using platform::TCustomIniFile;
using platform::TIniFile;
using platform::TRegistryIniFile;

namespace {

// Folds only a to z, whatever the locale; the result is compared with fixed ASCII words.
UnicodeString UpperAscii(UnicodeString s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return s;
}

constexpr int kHexDigitsPerLine = 64;

// Accepts both letter cases, although WriteStream writes capitals; -1 marks a character that is no
// hexadecimal digit.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

// Callers must test the result, since null comes back after the dialog. ReadStream and WriteStream
// rely on the type made here: while RegType is rtReg the object is a TRegistryIniFile, which is
// what makes their static_cast valid.
std::unique_ptr<TCustomIniFile> TRegFiler::OpenStorage() {
    if (FRegManager->RegType() == rtReg) {
        if (!FRegManager->RegDir().empty()) return std::make_unique<TRegistryIniFile>(FRegManager->RegDir());
        platform::MessageDlg(u"can not create Registry object.", platform::mtError, platform::mbOK);
        return nullptr;
    }
    if (!FRegManager->IniFileName().empty()) return std::make_unique<TIniFile>(FRegManager->IniFileName());
    platform::MessageDlg(u"can not create Inifile object.", platform::mtError, platform::mbOK);
    return nullptr;
}

void TRegFiler::ReadValue(const UnicodeString& Section, const UnicodeString& Ident, UnicodeString& Value,
                          const UnicodeString& Default) {
    // Set before any test, so the caller gets the default even when a name is empty or no storage
    // can be opened.
    Value = Default;
    if (Section.empty() || Ident.empty()) return;
    if (auto storage = OpenStorage()) Value = storage->ReadString(Section, Ident, Default);
}

void TRegFiler::WriteValue(const UnicodeString& Section, const UnicodeString& Ident, const UnicodeString& Value) {
    if (Section.empty() || Ident.empty()) return;
    if (auto storage = OpenStorage()) storage->WriteString(Section, Ident, Value);
}

void TRegFiler::DeleteKey(const UnicodeString& Section, const UnicodeString& Ident) {
    if (Section.empty() || Ident.empty()) return;
    if (auto storage = OpenStorage()) storage->DeleteKey(Section, Ident);
}

bool TRegFiler::GetAsBoolean() {
    if (!FRegItem) return false;
    // The default may be a word, but the value read below is parsed as a number. The default is
    // therefore reduced to "1" or "0" first: "Yes" becomes "1" and reads as true, while "on"
    // becomes "0".
    UnicodeString d = UpperAscii(FRegItem->DefaultValue);
    bool defaultTrue = d == u"1" || d == u"TRUE" || d == u"YES";
    UnicodeString text;
    ReadValue(FRegItem->Section, FRegItem->Ident, text, defaultTrue ? u"1" : u"0");
    return StrToIntDef(text, 0) != 0;
}

void TRegFiler::SetAsBooleanValue(bool Value) {
    if (FRegItem) WriteValue(FRegItem->Section, FRegItem->Ident, Value ? u"1" : u"0");
}

int32_t TRegFiler::GetAsInteger() {
    if (!FRegItem) return 0;
    UnicodeString text;
    ReadValue(FRegItem->Section, FRegItem->Ident, text, FRegItem->DefaultValue);
    // Text that is no number, stored or default, gives 0.
    return StrToIntDef(text, 0);
}

void TRegFiler::SetAsIntegerValue(int32_t Value) {
    if (FRegItem) WriteValue(FRegItem->Section, FRegItem->Ident, IntToStr(Value));
}

UnicodeString TRegFiler::GetAsString() {
    if (!FRegItem) return {};
    UnicodeString text;
    ReadValue(FRegItem->Section, FRegItem->Ident, text, FRegItem->DefaultValue);
    return text;
}

void TRegFiler::SetAsStringValue(const UnicodeString& Value) {
    if (FRegItem) WriteValue(FRegItem->Section, FRegItem->Ident, Value);
}

long double TRegFiler::AsFloat() {
    if (!FRegItem) return 0;
    UnicodeString text;
    ReadValue(FRegItem->Section, FRegItem->Ident, text, FRegItem->DefaultValue);
    // With nothing stored, the item's DefaultValue goes through the same conversion, so it has to
    // be a number written in the form StrToFloat reads.
    return platform::StrToFloat(text);
}

void TRegFiler::SetAsFloat(long double Value) {
    if (FRegItem) WriteValue(FRegItem->Section, FRegItem->Ident, platform::FloatToStr(Value));
}

// Each attribute is read with the font's present value as default, so one that was never stored
// leaves the font as it is. Text that is no number is treated differently: a bad size keeps the
// present size, a bad style or charset becomes 0.
void TRegFiler::ReadFont(platform::TFont& Font) {
    if (!FRegItem) return;
    const UnicodeString& s = FRegItem->Section;
    const UnicodeString& i = FRegItem->Ident;
    UnicodeString text;
    ReadValue(s, i + u"_FontName", text, Font.Name);
    Font.Name = text;
    ReadValue(s, i + u"_FontSize", text, IntToStr(Font.Size()));
    int32_t size = StrToIntDef(text, Font.Size());
    if (size != Font.Size()) Font.SetSize(size);
    ReadValue(s, i + u"_FontColor", text, platform::ColorToString(Font.Color));
    Font.Color = platform::StringToColor(text);
    ReadValue(s, i + u"_FontStyle", text, IntToStr(Font.Style));
    Font.Style = StrToIntDef(text, 0);
    ReadValue(s, i + u"_FontCharset", text, IntToStr(Font.Charset));
    Font.Charset = StrToIntDef(text, 0);
}

void TRegFiler::WriteFont(const platform::TFont& Font) {
    if (!FRegItem) return;
    const UnicodeString& s = FRegItem->Section;
    const UnicodeString& i = FRegItem->Ident;
    WriteValue(s, i + u"_FontName", Font.Name);
    WriteValue(s, i + u"_FontSize", IntToStr(Font.Size()));
    WriteValue(s, i + u"_FontColor", platform::ColorToString(Font.Color));
    WriteValue(s, i + u"_FontStyle", IntToStr(Font.Style));
    WriteValue(s, i + u"_FontCharset", IntToStr(Font.Charset));
}

// The cut bounds the loops of the callers when the stored number is damaged: a count of 500000 in
// a section of 12 values gives 12. It is an upper bound and not the exact number of items, because
// the section's other values, the count entry among them, are included in the 12.
int32_t TRegFiler::ReadCount(const UnicodeString& Section, const UnicodeString& Ident) {
    UnicodeString text;
    ReadValue(Section, Ident, text, u"0");
    int32_t count = StrToIntDef(text, 0);
    if (count <= 0) return 0;
    auto storage = OpenStorage();
    int32_t held = storage ? static_cast<int32_t>(storage->ReadSection(Section).size()) : 0;
    return std::min(count, held);
}

void TRegFiler::ReadStrings(QStringList& Strings) {
    Strings.clear();
    if (!FRegItem) return;
    const UnicodeString& s = FRegItem->Section;
    const UnicodeString& i = FRegItem->Ident;
    int32_t count = ReadCount(s, i + u"_ItemCount");
    for (int32_t n = 0; n < count; ++n) {
        UnicodeString line;
        // An entry missing below the count becomes an empty line, so the later lines keep their
        // index.
        ReadValue(s, i + u"_Item" + IntToStr(n), line, u"");
        Strings.append(platform::ToQString(line));
    }
}

void TRegFiler::WriteStrings(const QStringList& Strings) {
    if (!FRegItem) return;
    const UnicodeString& s = FRegItem->Section;
    const UnicodeString& i = FRegItem->Ident;
    // The old count has to be read before the new one is written, as it alone tells which entries
    // are left over. Going from 5 lines to 3 deletes _Item4 and _Item3, then overwrites _Item0 to
    // _Item2.
    int32_t old = ReadCount(s, i + u"_ItemCount");
    int32_t count = static_cast<int32_t>(Strings.size());
    for (int32_t n = old - 1; n >= count; --n) DeleteKey(s, i + u"_Item" + IntToStr(n));
    // An empty list leaves no count entry; ReadCount then falls back to "0" and ReadStrings gives
    // an empty list.
    if (count == 0) {
        DeleteKey(s, i + u"_ItemCount");
        return;
    }
    WriteValue(s, i + u"_ItemCount", IntToStr(count));
    for (int32_t n = 0; n < count; ++n) WriteValue(s, i + u"_Item" + IntToStr(n), platform::FromQString(Strings[n]));
}

void TRegFiler::ReadStream(QIODevice& Stream) {
    if (!FRegItem) return;
    const UnicodeString& s = FRegItem->Section;
    const UnicodeString& i = FRegItem->Ident;
    // The registry branch does not pass through ReadValue, so the test for empty names is made
    // here.
    if (s.empty() || i.empty()) return;
    if (FRegManager->RegType() == rtReg) {
        auto storage = OpenStorage();
        if (!storage) return;
        auto& registry = static_cast<TRegistryIniFile&>(*storage);
        registry.CreateSection(s);
        QByteArray bytes;
        // Without a stored value nothing is written, and ReadComponent takes a buffer still empty
        // as "nothing stored".
        if (registry.ReadBinary(s, i, bytes)) Stream.write(bytes);
        return;
    }
    int32_t lines = ReadCount(s, i + u"_c");
    QByteArray bytes;
    for (int32_t n = 0; n < lines; ++n) {
        UnicodeString line;
        ReadValue(s, i + u"_d" + IntToStr(n), line, u"");
        // Two digits make one byte, so "4A0F" gives 0x4A and 0x0F. A single digit left at the end
        // of a line is ignored, and a pair holding a character that is no digit becomes a zero
        // byte, which keeps the following bytes at their offsets.
        for (std::size_t k = 0; k + 1 < line.size(); k += 2) {
            int high = HexValue(line[k]), low = HexValue(line[k + 1]);
            bytes.append(static_cast<char>(high < 0 || low < 0 ? 0 : high * 16 + low));
        }
    }
    Stream.write(bytes);
}

void TRegFiler::WriteStream(QIODevice& Stream) {
    if (!FRegItem) return;
    const UnicodeString& s = FRegItem->Section;
    const UnicodeString& i = FRegItem->Ident;
    if (s.empty() || i.empty()) return;
    // The stream has to be seekable: WriteComponent hands over its buffer with the position still
    // at the end of what it wrote.
    Stream.seek(0);
    QByteArray bytes = Stream.readAll();
    if (FRegManager->RegType() == rtReg) {
        auto storage = OpenStorage();
        if (!storage) return;
        auto& registry = static_cast<TRegistryIniFile&>(*storage);
        registry.CreateSection(s);
        registry.WriteBinary(s, i, bytes);
        return;
    }
    QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    QStringList lines;
    // 70 bytes make 140 digits and so three lines of 64, 64 and 12. The line length is even, so no
    // byte is split between two lines, which ReadStream depends on as it decodes each line by
    // itself.
    for (qsizetype at = 0; at < hex.size(); at += kHexDigitsPerLine) lines.append(hex.mid(at, kHexDigitsPerLine));
    int32_t old = ReadCount(s, i + u"_c");
    int32_t count = static_cast<int32_t>(lines.size());
    // Lines beyond the new count are deleted, as in WriteStrings, so that a shorter stream leaves
    // no old data behind.
    for (int32_t n = old - 1; n >= count; --n) DeleteKey(s, i + u"_d" + IntToStr(n));
    if (count == 0) {
        DeleteKey(s, i + u"_c");
        return;
    }
    WriteValue(s, i + u"_c", IntToStr(count));
    for (int32_t n = 0; n < count; ++n) WriteValue(s, i + u"_d" + IntToStr(n), platform::FromQString(lines[n]));
}

void TRegFiler::WriteComponent(QObject* Component) {
    if (!FRegItem || !Component) return;
    // A top-level window is not stored; the call returns without touching an entry that exists
    // already.
    if (auto* w = qobject_cast<QWidget*>(Component); w && w->isWindow()) return;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    platform::WriteComponentStream(buffer, Component);
    WriteStream(buffer);
}

// Callers must go on with the returned pointer, because Component is deleted when a replacement
// takes its place.
QObject* TRegFiler::ReadComponent(QObject* Component) {
    if (!FRegItem || !Component) return Component;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ReadStream(buffer);
    if (buffer.size() == 0) return Component;

    // Names of the component and its child controls, depth first, cleared so
    // that the stored ones can take them.
    std::vector<std::pair<QObject*, QString>> names;
    std::function<void(QObject*)> collect = [&](QObject* o) {
        names.emplace_back(o, o->objectName());
        for (QWidget* child : o->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) collect(child);
    };
    // The old names are kept in the list and not just cleared, since the catch block needs them to
    // undo the step.
    collect(Component);
    for (auto& [object, name] : names) object->setObjectName(QString());

    auto* oldWidget = qobject_cast<QWidget*>(Component);
    // A component without parent serves as parent of the new object itself; the test after reading
    // recognises this case.
    QObject* parent = Component->parent() ? Component->parent() : Component;
    try {
        buffer.seek(0);
        QObject* created = platform::ReadComponentStream(buffer, parent);
        auto* newWidget = qobject_cast<QWidget*>(created);
        if (oldWidget && newWidget) {
            QWidget* parentWidget = oldWidget->parentWidget();
            // replaceWidget hands back the layout item of the replaced widget, which the caller
            // owns, hence the delete. The old widget itself is not freed by it.
            if (parentWidget && parentWidget->layout()) delete parentWidget->layout()->replaceWidget(oldWidget, newWidget);
            // Visibility is asked relative to the parent, so a widget on a form not yet shown
            // still counts as visible.
            if (oldWidget->isVisibleTo(parentWidget)) newWidget->show();
        }
        // Deleting Component here would delete the new object with it, because a QObject deletes
        // its children.
        if (created->parent() == Component) {
            // A component without owner holds what was read; nothing to free.
            return created;
        }
        delete Component;
        return created;
    } catch (const std::exception&) {
        for (auto& [object, name] : names) object->setObjectName(name);
        return Component;
    }
}

}  // namespace controls
