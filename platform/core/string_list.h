// TStringList: the platform's list of 8-bit strings, each with an object
// pointer beside it (not owned). A list may keep itself sorted; a sorted list
// finds by halves and adds at the place Find gives, ignoring, accepting or
// refusing duplicates. Derived lists replace CompareStrings, Find or Sort to
// search and sort with their own comparison.
//
// Text joins the items, each followed by CR LF; setting Text splits at CR, LF
// or CR LF (a final line break makes no empty last item). The default
// comparison is byte order, with ASCII letters folded unless CaseSensitive;
// the second byte of a double-byte character is never folded.
//
// Every change announces itself through OnChanging (before) and OnChange
// (after); between BeginUpdate and the matching EndUpdate nothing is
// announced, and the closing EndUpdate announces once.
//
// A list belongs to one owner and is not locked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/text.h"

namespace platform {

// Misuse of a string list: an index out of range, a refused duplicate, a
// change of place in a sorted list.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    // -1, 0 or 1 for the items at two indexes.
    using TStringListSortCompare = std::function<int(const TStringList& List, int Index1, int Index2)>;

    TStringList() = default;
    virtual ~TStringList() = default;
    TStringList(const TStringList&) = default;
    TStringList& operator=(const TStringList&) = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    const AnsiString& Get(int Index) const;
    const AnsiString& operator[](int Index) const { return Get(Index); }
    // Replaces an item's text; refused in a sorted list.
    void Put(int Index, const AnsiString& S);
    void* GetObject(int Index) const;
    void PutObject(int Index, void* Object);

    // In a sorted list the item goes where Find puts it; a duplicate is then
    // ignored (the index of the existing item is returned), accepted or
    // refused as Duplicates says. Otherwise the item is appended. The string
    // is taken by value, so that a caller's temporary moves in uncopied.
    int Add(AnsiString S);
    int AddObject(AnsiString S, void* Object);
    // Refused in a sorted list.
    void Insert(int Index, const AnsiString& S);
    void InsertObject(int Index, const AnsiString& S, void* Object);
    void Delete(int Index);
    void Clear();
    // Room for Capacity items without moving them again: for a caller that
    // knows how many it is about to add. Changes nothing visible.
    void Reserve(int Capacity);

    // Search by halves of a sorted list: True when an equal item exists, with
    // Index at the first equal item (unless duplicates are accepted) or at the
    // place where S belongs.
    virtual bool Find(const AnsiString& S, int& Index) const;
    // Find in a sorted list, a scan with CompareStrings otherwise; -1 when absent.
    virtual int IndexOf(const AnsiString& S) const;
    // Sorts an unsorted list with CompareStrings (a sorted list is already in order).
    virtual void Sort();
    // Sorts an unsorted list with Compare.
    void CustomSort(const TStringListSortCompare& Compare);

    bool GetSorted() const { return FSorted; }
    // Turning sorting on sorts the list.
    void SetSorted(bool Value);
    TDuplicates GetDuplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    bool GetCaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);

    AnsiString GetText() const;
    void SetText(std::string_view Text);

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }
    std::function<void(TStringList& Sender)> OnChanging;
    std::function<void(TStringList& Sender)> OnChange;

protected:
    virtual int CompareStrings(const AnsiString& S1, const AnsiString& S2) const;

private:
    struct Item {
        Item(AnsiString&& S, void* O) : String(std::move(S)), Object(O) {}
        AnsiString String;
        void* Object = nullptr;
    };

    void CheckIndex(int Index) const;
    void Changing();
    void Changed();
    int AddItem(AnsiString&& S, void* Object);
    void InsertItem(int Index, AnsiString&& S, void* Object);

    std::vector<Item> FItems;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    bool FCaseSensitive = false;
    int FUpdateCount = 0;
};

}  // namespace platform
