// TRegFiler: reads and writes the current item of its TRegManager in the
// manager's storage (registry-backed INI object or INI file). Each value
// access opens the storage, does one operation and frees it. Without a
// current item every operation does nothing and reads give empty text, 0 or
// False. A storage that cannot be made (RegDir or IniFileName empty) shows
// "can not create Registry object." or "can not create Inifile object." and
// the operation does nothing.
//
// Storage forms under the item's section, by the item's identifier Ident:
//   Boolean "1"/"0"; integer decimal; float in the user's number format;
//   font: Ident_FontName, _FontSize, _FontColor, _FontStyle, _FontCharset;
//   string list: Ident_ItemCount and Ident_Item0 ...;
//   stream: one binary value in the registry; in an INI file Ident_c lines
//   Ident_d0 ... of upper-case hexadecimal, 64 digits (32 bytes) a line;
//   component: a stream holding a component stream.
// Stored counts are not trusted: a negative count reads as 0 and a count
// above the number of values in the section is cut to that number.
#pragma once

#include <QStringList>

#include <memory>

#include "controls/reg_mng/reg_manager.h"
#include "platform/ui/graphics/font.h"

class QIODevice;

namespace platform {
class TCustomIniFile;
}

namespace controls {

class TRegFiler {
public:
    explicit TRegFiler(TRegManager* Manager) : FRegManager(Manager) {}
    virtual ~TRegFiler() = default;

    TRegItem* RegItem() const { return FRegItem; }
    void SetRegItem(TRegItem* Item) { FRegItem = Item; }

    bool AsBoolean() { return GetAsBoolean(); }
    void SetAsBoolean(bool Value) { SetAsBooleanValue(Value); }
    int32_t AsInteger() { return GetAsInteger(); }
    void SetAsInteger(int32_t Value) { SetAsIntegerValue(Value); }
    UnicodeString AsString() { return GetAsString(); }
    void SetAsString(const UnicodeString& Value) { SetAsStringValue(Value); }
    long double AsFloat();
    void SetAsFloat(long double Value);

    virtual void ReadValue(const UnicodeString& Section, const UnicodeString& Ident, UnicodeString& Value,
                           const UnicodeString& Default);
    virtual void WriteValue(const UnicodeString& Section, const UnicodeString& Ident, const UnicodeString& Value);
    virtual bool GetAsBoolean();
    virtual void SetAsBooleanValue(bool Value);
    virtual int32_t GetAsInteger();
    virtual void SetAsIntegerValue(int32_t Value);
    virtual UnicodeString GetAsString();
    virtual void SetAsStringValue(const UnicodeString& Value);
    virtual void ReadFont(platform::TFont& Font);
    virtual void WriteFont(const platform::TFont& Font);
    virtual void ReadStrings(QStringList& Strings);
    virtual void WriteStrings(const QStringList& Strings);
    // Appends the stored bytes to Stream at its position.
    virtual void ReadStream(QIODevice& Stream);
    // Stores the whole stream, from position 0.
    virtual void WriteStream(QIODevice& Stream);
    // Reads the stored component into Component's place: the stored one is
    // created beside it (same parent, same place in a layout) and the old
    // one freed. Returns the component now in place: the new one, or
    // Component itself when nothing was stored or reading failed (then the
    // old names are given back; the failure is not passed on).
    virtual QObject* ReadComponent(QObject* Component);
    // Stores Component and its child controls; nothing for a form.
    virtual void WriteComponent(QObject* Component);

    void DeleteKey(const UnicodeString& Section, const UnicodeString& Ident);

protected:
    TRegItem* FRegItem = nullptr;
    TRegManager* FRegManager;

    // The storage of the manager's kind, or null after the error dialog.
    std::unique_ptr<platform::TCustomIniFile> OpenStorage();
    // A stored count, cut to the values the section holds.
    int32_t ReadCount(const UnicodeString& Section, const UnicodeString& Ident);
};

}  // namespace controls
