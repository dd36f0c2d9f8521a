/*
 * Keeps the declared items and hands out one filer that all names share. FilerFor looks the name
 * up in TRegItems, creates the filer on first use and points it at the item found, so each call
 * retargets the reference returned by earlier calls.
 */
#include "controls/reg_mng/reg_manager.h"

#include "controls/reg_mng/reg_filer.h"
#include "platform/ui/dialogs/dialog_service.h"

namespace controls {
namespace {

bool SameText(const UnicodeString& a, const UnicodeString& b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char16_t c) -> char16_t {
        if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
        // Full-width Latin letters fold as well; their capitals also lie 32 code units below the
        // small letters.
        if (c >= u'ａ' && c <= u'ｚ') return static_cast<char16_t>(c - 32);
        return c;
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace

TRegItem* TRegItems::Add() {
    // Items are held by pointer, so an address handed out stays valid while the vector grows,
    // until Clear.
    FItems.push_back(std::make_unique<TRegItem>());
    return FItems.back().get();
}

TRegItem* TRegItems::GetItem(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[static_cast<std::size_t>(Index)].get() : nullptr;
}

void TRegItems::SetItem(int Index, const TRegItem& Item) {
    if (TRegItem* target = GetItem(Index)) target->Assign(Item);
}

TRegItem* TRegItems::FindItem(const UnicodeString& Name) const {
    for (const auto& item : FItems)
        if (SameText(item->Name, Name)) return item.get();
    return nullptr;
}

TRegManager::TRegManager(QObject* Owner) : QObject(Owner) {}

// Defined here because the unique_ptr member needs the complete TRegFiler, which the header only
// declares.
TRegManager::~TRegManager() = default;

std::unique_ptr<TRegFiler> TRegManager::CreateRegFiler() { return std::make_unique<TRegFiler>(this); }

TRegFiler& TRegManager::Filer() {
    // Created on first use and not in the constructor, where a virtual call would not reach a
    // derived CreateRegFiler.
    if (!FRegFiler) FRegFiler = CreateRegFiler();
    return *FRegFiler;
}

TRegFiler& TRegManager::FilerFor(const UnicodeString& Name) {
    TRegItem* item = FRegItems.FindItem(Name);
    if (!item) platform::MessageDlg(u"[' " + Name + u" '] is invalid.", platform::mtError, platform::mbOK);
    TRegFiler& filer = Filer();
    // A null item is set too, so an unknown name cannot act on the item chosen before.
    filer.SetRegItem(item);
    return filer;
}

}  // namespace controls
