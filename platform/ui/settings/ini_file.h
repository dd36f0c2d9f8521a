// INI storage: the INI file and the registry-backed INI object. Both keep
// sections of named text values in one UTF-8 file:
//
//   [Section]
//   Ident=Value
//
// Sections and identifiers are found without regard to letter case. A value
// holding a line break or beginning with a double quote is written quoted,
// with \\, \", \r and \n escapes; every other value is written as it is.
//
// TRegistryIniFile stands for a registry key under the current user: the key
// "Software\Morvane\Hanakiro\hanakiro" is the file
// "Software/Morvane/Hanakiro/hanakiro.ini" under the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config); its subkeys are the sections. Binary
// values are written as "hex:" followed by two upper-case hexadecimal digits
// per byte.
//
// An object reads its file when it is made and writes it back (whole, through
// a temporary file) after every change; a missing file reads as empty and a
// missing value reads its default. One object belongs to one operation on the
// GUI thread; nothing is cached between objects.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "platform/core/text.h"

namespace platform {

// The configuration folder: $XDG_CONFIG_HOME, else $HOME/.config.
QString ConfigFolder();

class TCustomIniFile {
public:
    explicit TCustomIniFile(const QString& Path);
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const QString& FileName() const { return FPath; }

    UnicodeString ReadString(const UnicodeString& Section, const UnicodeString& Ident,
                             const UnicodeString& Default) const;
    void WriteString(const UnicodeString& Section, const UnicodeString& Ident, const UnicodeString& Value);
    // Decimal or "$"/"0x" hexadecimal text; Default when missing or no number.
    int32_t ReadInteger(const UnicodeString& Section, const UnicodeString& Ident, int32_t Default) const;
    void WriteInteger(const UnicodeString& Section, const UnicodeString& Ident, int32_t Value);
    // An integer not 0; written as "1" or "0".
    bool ReadBool(const UnicodeString& Section, const UnicodeString& Ident, bool Default) const;
    void WriteBool(const UnicodeString& Section, const UnicodeString& Ident, bool Value);

    bool SectionExists(const UnicodeString& Section) const;
    bool ValueExists(const UnicodeString& Section, const UnicodeString& Ident) const;
    std::vector<UnicodeString> ReadSection(const UnicodeString& Section) const;
    void DeleteKey(const UnicodeString& Section, const UnicodeString& Ident);
    void EraseSection(const UnicodeString& Section);
    // Makes an empty section when there is none.
    void CreateSection(const UnicodeString& Section);

protected:
    struct Value {
        QString Ident;
        QString Text;
    };
    struct SectionData {
        QString Name;
        std::vector<Value> Values;
    };

    const QString* Find(const UnicodeString& Section, const UnicodeString& Ident) const;
    void Put(const UnicodeString& Section, const UnicodeString& Ident, const QString& Text);

private:
    SectionData* FindSection(const QString& Name);
    const SectionData* FindSection(const QString& Name) const;
    void Load();
    void Save() const;

    QString FPath;
    std::vector<SectionData> FSections;
};

class TIniFile : public TCustomIniFile {
public:
    // A name without a folder lies in the configuration folder.
    explicit TIniFile(const UnicodeString& FileName);
    static QString PathOf(const UnicodeString& FileName);
};

class TRegistryIniFile : public TCustomIniFile {
public:
    explicit TRegistryIniFile(const UnicodeString& Key);
    static QString PathOf(const UnicodeString& Key);

    bool ReadBinary(const UnicodeString& Section, const UnicodeString& Ident, QByteArray& Data) const;
    void WriteBinary(const UnicodeString& Section, const UnicodeString& Ident, const QByteArray& Data);
};

}  // namespace platform
