/*
 * Keeps named text values in memory, grouped in sections, and mirrors them to one file. The
 * constructor fills the sections through Load; after that reads are answered from memory by way of
 * Find, while a change alters memory first and then calls Save. Integers, booleans and binary data
 * are stored as text, so their readers and writers are thin layers over Find and Put. The file is
 * not read again later, so what others write to it meanwhile is replaced at the next Save.
 */
#include "platform/ui/settings/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <charconv>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/ui/text/qt_text.h"

namespace platform {
namespace {

// Text beginning with a quote must be quoted too, or Unescape would take that quote for its own
// mark: "abc with a leading quote is stored as "\"abc". A backslash in a value that needs no
// quoting stays single.
QString Escape(const QString& Text) {
    if (!Text.contains(QChar(u'\r')) && !Text.contains(QChar(u'\n')) && !Text.startsWith(QChar(u'"'))) return Text;
    QString out = QStringLiteral("\"");
    for (QChar c : Text) {
        if (c == u'\\') out += QStringLiteral("\\\\");
        else if (c == u'"') out += QStringLiteral("\\\"");
        else if (c == u'\r') out += QStringLiteral("\\r");
        else if (c == u'\n') out += QStringLiteral("\\n");
        else out += c;
    }
    return out + QChar(u'"');
}

// Undoes Escape. Text not enclosed in quotes at both ends is returned as it stands, backslashes
// included.
QString Unescape(const QString& Text) {
    if (Text.size() < 2 || !Text.startsWith(QChar(u'"')) || !Text.endsWith(QChar(u'"'))) return Text;
    QString out;
    for (qsizetype i = 1; i + 1 < Text.size(); ++i) {
        QChar c = Text[i];
        // The bound keeps the closing quote from being taken as an escaped character: a backslash
        // right before it is kept as text. After other backslashes, r and n become line breaks and
        // any other character stands for itself.
        if (c == u'\\' && i + 2 < Text.size()) {
            QChar n = Text[++i];
            out += n == u'r' ? QChar(u'\r') : n == u'n' ? QChar(u'\n') : n;
        } else {
            out += c;
        }
    }
    return out;
}

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Value is set only when the whole trimmed text is a number. The sign and the base prefix are
// taken off by hand because from_chars accepts neither a plus nor a prefix; parsing into an
// unsigned type also refuses a second sign, as in "--5".
bool ParseInteger(const QString& Text, int32_t& Value) {
    std::string s = Text.trimmed().toStdString();
    if (s.empty()) return false;
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '-' || s[0] == '+') negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') { base = 16; ++i; }
    else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
    if (i == s.size()) return false;
    uint64_t magnitude = 0;
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    // Hexadecimal may fill all 32 bits, so "$FFFFFFFF" gives -1 below. Decimal is let through up
    // to 2147483648 for the sake of -2147483648; the positive one is refused once the sign is
    // applied.
    if (magnitude > (base == 16 ? 0xFFFFFFFFull : 0x80000000ull)) return false;
    int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (base == 10 && v > 0x7FFFFFFF) return false;
    Value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

}  // namespace

QString ConfigFolder() {
    QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset.
    if (!xdg.isEmpty()) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

TCustomIniFile::TCustomIniFile(const QString& Path) : FPath(Path) { Load(); }

// A section header met again continues the earlier section of that name. Identifiers repeated
// within a section are all kept in file order, and Find and Put use the first.
void TCustomIniFile::Load() {
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly)) return;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    SectionData* current = nullptr;
    while (!in.atEnd()) {
        QString line = in.readLine();
        if (line.endsWith(QChar(u'\r'))) line.chop(1);
        QString trimmed = line.trimmed();
        if (trimmed.startsWith(QChar(u'[')) && trimmed.endsWith(QChar(u']'))) {
            QString name = trimmed.mid(1, trimmed.size() - 2);
            current = FindSection(name);
            if (!current) {
                // Growing the vector may move the sections, so the pointer is taken anew from the
                // added element.
                FSections.push_back({name, {}});
                current = &FSections.back();
            }
            continue;
        }
        qsizetype eq = line.indexOf(QChar(u'='));
        // Skips lines ahead of the first header, lines without "=" and lines with nothing before
        // it. They are not remembered, so the next Save leaves them out.
        if (!current || eq <= 0) continue;
        // Only the identifier is trimmed; spaces around the value belong to it. The first "="
        // splits the line, so a value may contain more of them.
        current->Values.push_back({line.left(eq).trimmed(), Unescape(line.mid(eq + 1))});
    }
}

void TCustomIniFile::Save() const {
    // QSaveFile puts its temporary file beside the target, so the folder has to exist before it is
    // opened.
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    QSaveFile file(FPath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw Exception("cannot write " + FPath.toStdString());
    }
    QString text;
    for (const SectionData& s : FSections) {
        text += QChar(u'[') + s.Name + QStringLiteral("]\n");
        for (const Value& v : s.Values) text += v.Ident + QChar(u'=') + Escape(v.Text) + QChar(u'\n');
        text += QChar(u'\n');
    }
    file.write(text.toUtf8());
    // The old file is replaced only here. A failed write is remembered by QSaveFile and makes
    // commit fail, leaving the old file in place.
    if (!file.commit()) throw Exception("cannot write " + FPath.toStdString());
}

// The pointer refers into FSections and holds only until sections are added or erased.
TCustomIniFile::SectionData* TCustomIniFile::FindSection(const QString& Name) {
    for (SectionData& s : FSections)
        if (Same(s.Name, Name)) return &s;
    return nullptr;
}

const TCustomIniFile::SectionData* TCustomIniFile::FindSection(const QString& Name) const {
    for (const SectionData& s : FSections)
        if (Same(s.Name, Name)) return &s;
    return nullptr;
}

// Returns a pointer to the stored text, null when the section or the identifier is missing. It
// must be used before the next change to the object.
const QString* TCustomIniFile::Find(const UnicodeString& Section, const UnicodeString& Ident) const {
    const SectionData* s = FindSection(ToQString(Section));
    if (!s) return nullptr;
    QString ident = ToQString(Ident);
    for (const Value& v : s->Values)
        if (Same(v.Ident, ident)) return &v.Text;
    return nullptr;
}

// Sets the first matching identifier, or appends section and identifier as needed. An existing
// entry keeps its stored spelling and position. Memory is changed before Save, so it holds the new
// text even when Save throws.
void TCustomIniFile::Put(const UnicodeString& Section, const UnicodeString& Ident, const QString& Text) {
    QString name = ToQString(Section);
    SectionData* s = FindSection(name);
    if (!s) {
        FSections.push_back({name, {}});
        s = &FSections.back();
    }
    QString ident = ToQString(Ident);
    bool found = false;
    for (Value& v : s->Values) {
        if (Same(v.Ident, ident)) {
            v.Text = Text;
            found = true;
            break;
        }
    }
    if (!found) s->Values.push_back({ident, Text});
    Save();
}

UnicodeString TCustomIniFile::ReadString(const UnicodeString& Section, const UnicodeString& Ident,
                                         const UnicodeString& Default) const {
    const QString* v = Find(Section, Ident);
    return v ? FromQString(*v) : Default;
}

void TCustomIniFile::WriteString(const UnicodeString& Section, const UnicodeString& Ident,
                                 const UnicodeString& Value) {
    Put(Section, Ident, ToQString(Value));
}

int32_t TCustomIniFile::ReadInteger(const UnicodeString& Section, const UnicodeString& Ident,
                                    int32_t Default) const {
    const QString* v = Find(Section, Ident);
    // Left unset on purpose: it is read only after ParseInteger has succeeded.
    int32_t value;
    return v && ParseInteger(*v, value) ? value : Default;
}

void TCustomIniFile::WriteInteger(const UnicodeString& Section, const UnicodeString& Ident, int32_t Value) {
    Put(Section, Ident, QString::number(Value));
}

bool TCustomIniFile::ReadBool(const UnicodeString& Section, const UnicodeString& Ident, bool Default) const {
    // Any nonzero number reads as true, while text such as "true" is no number and gives Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const UnicodeString& Section, const UnicodeString& Ident, bool Value) {
    Put(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TCustomIniFile::SectionExists(const UnicodeString& Section) const {
    return FindSection(ToQString(Section)) != nullptr;
}

bool TCustomIniFile::ValueExists(const UnicodeString& Section, const UnicodeString& Ident) const {
    return Find(Section, Ident) != nullptr;
}

// Gives the identifiers in stored order, and an empty list for a missing section.
std::vector<UnicodeString> TCustomIniFile::ReadSection(const UnicodeString& Section) const {
    std::vector<UnicodeString> idents;
    if (const SectionData* s = FindSection(ToQString(Section)))
        for (const Value& v : s->Values) idents.push_back(FromQString(v.Ident));
    return idents;
}

void TCustomIniFile::DeleteKey(const UnicodeString& Section, const UnicodeString& Ident) {
    SectionData* s = FindSection(ToQString(Section));
    if (!s) return;
    QString ident = ToQString(Ident);
    for (auto it = s->Values.begin(); it != s->Values.end(); ++it) {
        if (Same(it->Ident, ident)) {
            // Erasing invalidates the iterator, so the loop must end here. The section stays even
            // when this was its last value; without a match the file is not written.
            s->Values.erase(it);
            Save();
            return;
        }
    }
}

void TCustomIniFile::EraseSection(const UnicodeString& Section) {
    QString name = ToQString(Section);
    for (auto it = FSections.begin(); it != FSections.end(); ++it) {
        if (Same(it->Name, name)) {
            FSections.erase(it);
            Save();
            return;
        }
    }
}

void TCustomIniFile::CreateSection(const UnicodeString& Section) {
    QString name = ToQString(Section);
    if (FindSection(name)) return;
    FSections.push_back({name, {}});
    Save();
}

// Backslashes are converted first so that the folder test sees them. "a.ini" goes to the
// configuration folder, while "sub\a.ini" becomes "sub/a.ini" and stays relative to the working
// directory.
QString TIniFile::PathOf(const UnicodeString& FileName) {
    QString name = ToQString(FileName);
    name.replace(QChar(u'\\'), QChar(u'/'));
    if (!name.contains(QChar(u'/'))) return ConfigFolder() + QChar(u'/') + name;
    return name;
}

// PathOf is static because it runs before the base object exists.
TIniFile::TIniFile(const UnicodeString& FileName) : TCustomIniFile(PathOf(FileName)) {}

// Outer slashes are stripped so that the suffix joins the last key name: "\Software\App\" gives
// "Software/App.ini" under the configuration folder.
QString TRegistryIniFile::PathOf(const UnicodeString& Key) {
    QString key = ToQString(Key);
    key.replace(QChar(u'\\'), QChar(u'/'));
    while (key.startsWith(QChar(u'/'))) key.remove(0, 1);
    while (key.endsWith(QChar(u'/'))) key.chop(1);
    return ConfigFolder() + QChar(u'/') + key + QStringLiteral(".ini");
}

TRegistryIniFile::TRegistryIniFile(const UnicodeString& Key) : TCustomIniFile(PathOf(Key)) {}

// Returns false and leaves Data alone when the value is missing or lacks the "hex:" mark. The mark
// alone is a present but empty value: true with empty Data.
bool TRegistryIniFile::ReadBinary(const UnicodeString& Section, const UnicodeString& Ident,
                                  QByteArray& Data) const {
    const QString* v = Find(Section, Ident);
    if (!v || !v->startsWith(QStringLiteral("hex:"))) return false;
    Data = QByteArray::fromHex(v->mid(4).toLatin1());
    return true;
}

void TRegistryIniFile::WriteBinary(const UnicodeString& Section, const UnicodeString& Ident,
                                   const QByteArray& Data) {
    Put(Section, Ident, QStringLiteral("hex:") + QString::fromLatin1(Data.toHex().toUpper()));
}

}  // namespace platform
