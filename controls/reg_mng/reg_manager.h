// TRegManager: a non-visual component that keeps named settings in the
// registry (under the current user, RegDir) or in an INI file (IniFileName).
// Settings are declared as items (TRegItem: name, section, identifier,
// default); FilerFor(Name) hands out the manager's filer set to that item,
// which reads and writes it as Boolean, integer, float, string, font, string
// list, byte stream or whole component. Every read or write opens the storage,
// does one operation and closes it again; nothing is cached.
//
// The manager owns its items and its filer; the filer returned by FilerFor
// lives as long as the manager. GUI thread only.
#pragma once

#include <QObject>

#include <memory>
#include <vector>

#include "platform/core/text.h"

namespace controls {

using platform::UnicodeString;

class TRegFiler;

enum TRegType { rtReg = 0, rtIni = 1 };

class TRegItem {
public:
    UnicodeString Name;
    UnicodeString Section;
    UnicodeString Ident;
    UnicodeString DefaultValue;

    void Assign(const TRegItem& Source) { *this = Source; }
};

class TRegItems {
public:
    virtual ~TRegItems() = default;
    int Count() const { return static_cast<int>(FItems.size()); }
    TRegItem* Add();
    void Clear() { FItems.clear(); }
    virtual TRegItem* GetItem(int Index) const;
    virtual void SetItem(int Index, const TRegItem& Item);
    // The first item whose Name equals Name without regard to case, or null.
    virtual TRegItem* FindItem(const UnicodeString& Name) const;

private:
    std::vector<std::unique_ptr<TRegItem>> FItems;
};

class TRegManager : public QObject {
    Q_OBJECT
public:
    explicit TRegManager(QObject* Owner = nullptr);
    ~TRegManager() override;

    const UnicodeString& IniFileName() const { return FIniFileName; }
    void SetIniFileName(const UnicodeString& Name) { FIniFileName = Name; }
    const UnicodeString& RegDir() const { return FRegDir; }
    void SetRegDir(const UnicodeString& Dir) { FRegDir = Dir; }
    TRegType RegType() const { return FRegType; }
    void SetRegType(TRegType Type) { FRegType = Type; }
    TRegItems& RegItems() { return FRegItems; }

    // The filer set to the named item. An undeclared name shows the error
    // "[' Name '] is invalid." and leaves the filer without item.
    TRegFiler& FilerFor(const UnicodeString& Name);

protected:
    // Makes the manager's filer; derived managers return their own kind.
    virtual std::unique_ptr<TRegFiler> CreateRegFiler();

private:
    TRegFiler& Filer();

    UnicodeString FIniFileName;
    UnicodeString FRegDir;
    TRegItems FRegItems;
    TRegType FRegType = rtReg;
    std::unique_ptr<TRegFiler> FRegFiler;
};

}  // namespace controls
