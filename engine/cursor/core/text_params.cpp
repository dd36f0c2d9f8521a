// The table's full-text parameters (stop words, space characters, include
// characters), kept in the index file as one byte sequence over a chain of
// raw pages that begins at the data root page of the full-text position:
//   Int32 stop-word count; per word an Int32 length and its bytes; then the
//   space and the include characters, each an Int32 length (32, or the data
//   area when smaller) and the 32-byte set.
// No length or value straddles a page: what does not fit the rest of a
// page's data area goes to offset 0 of the page its right link names. The
// reader refuses a chain that leads back to a page already read and a word
// count the pages in use cannot hold, so a damaged store ends in 8965 rather
// than in an endless read.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

namespace {

// Holds one page of the chain and gives it back on every path.
class TChainPage {
public:
    explicit TChainPage(TVORKELCursor& Cursor) : FCursor(Cursor) {}
    ~TChainPage() { Release(); }
    TChainPage(const TChainPage&) = delete;
    TChainPage& operator=(const TChainPage&) = delete;

    TVORKELPage*& Page() { return FPage; }
    void Release() {
        if (FPage != nullptr) FCursor.PutPage(FPage);
        FPage = nullptr;
    }

private:
    TVORKELCursor& FCursor;
    TVORKELPage* FPage = nullptr;
};

// Releases the table's read lock of a read on every path.
class TReadScope {
public:
    explicit TReadScope(TVORKELCursor& Cursor) : FCursor(Cursor) { FCursor.BeginRead(); }
    ~TReadScope() {
        try {
            FCursor.ReadUnlockTable();
        } catch (...) {
            // The lock goes with the table manager at the latest.
        }
    }
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;

private:
    TVORKELCursor& FCursor;
};

// ---- Reading ---------------------------------------------------------------------------------

class TTextParamsReader {
public:
    TTextParamsReader(TVORKELCursor& Cursor, int32_t DataArea, int32_t PagesUsed)
        : FCursor(Cursor), FHold(Cursor), FArea(DataArea), FPagesUsed(PagesUsed) {}

    TVORKELPage*& Page() { return FHold.Page(); }
    void Start() { FVisited.insert(FHold.Page()->Number()); }

    int32_t ReadInteger() {
        Room(4);
        const int32_t value = platform::ReadLE<int32_t>(FHold.Page()->Buffer(), static_cast<std::size_t>(FOffset));
        FOffset += 4;
        return value;
    }
    // A length outside 0 to the data area is corrupt.
    int32_t ReadLength() {
        const int32_t length = ReadInteger();
        if (length < 0 || length > FArea) Corrupt();
        return length;
    }
    void ReadBytes(int32_t Length, void* Destination, int32_t Keep) {
        Room(Length);
        std::memcpy(Destination, FHold.Page()->Buffer() + FOffset, static_cast<std::size_t>(std::min(Length, Keep)));
        FOffset += Length;
    }
    // The most words the pages in use could hold.
    int64_t MaxWords() const { return static_cast<int64_t>(FPagesUsed) * (FArea / 4); }
    [[noreturn]] void Corrupt() {
        FHold.Release();
        GetEngineManager().RaiseError(vorkelcn::VORKEL_INDEXCORRUPT,
                                      {.DatabaseName = FCursor.GetProperDatabaseName(),
                                       .TableName = FCursor.GetProperTableName()});
    }

private:
    // Moves to the next page of the chain when Count bytes do not fit here.
    void Room(int32_t Count) {
        if (Count > FArea) Corrupt();
        if (FOffset + Count <= FArea) return;
        const int32_t next = FHold.Page()->RightNumber();
        if (next <= 0 || FVisited.count(next) != 0) Corrupt();
        FHold.Release();
        while (!FCursor.GetRawPage(next, FHold.Page())) {
        }
        if (FHold.Page()->PageType() != vorkelcn::ptRaw) Corrupt();
        FVisited.insert(next);
        FOffset = 0;
    }

    TVORKELCursor& FCursor;
    TChainPage FHold;
    int32_t FArea;
    int32_t FPagesUsed;
    int32_t FOffset = 0;
    std::set<int32_t> FVisited;
};

}  // namespace

void TVORKELCursor::GetTextIndexParams() {
    CheckNotReset();
    if (FTextParamsRead) return;
    if (GetIsRemote()) {
        RemoteGetTextIndexParams();
        FTextParamsDirty = false;
        FTextParamsRead = true;
        return;
    }
    FTextStopWords->SetLocaleID(static_cast<uint32_t>(FLocaleID));
    FTextStopWords->Clear();
    FTextSpaceChars = {};
    FTextIncludeChars = {};
    {
        TReadScope read(*this);
        TTextParamsReader reader(*this, GetIndexPageBufferSize(), Table().GetPhysicalPagesUsed());
        if (GetTextParamsPage(reader.Page())) {
            reader.Start();
            const int32_t count = reader.ReadInteger();
            if (count < 0 || count > reader.MaxWords()) reader.Corrupt();
            std::string word;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t length = reader.ReadLength();
                word.assign(static_cast<std::size_t>(length), '\0');
                reader.ReadBytes(length, word.data(), length);
                FTextStopWords->Add(word);
            }
            for (vorkellb::TVORKELCharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
                const int32_t length = reader.ReadLength();
                reader.ReadBytes(length, set->Bytes.data(), static_cast<int32_t>(set->Bytes.size()));
            }
        } else {
            GetEngineManager().Hooks().GetDefaultTextIndexParams(*FTextStopWords, FTextSpaceChars,
                                                                 FTextIncludeChars);
        }
    }
    FTextParamsDirty = false;
    FTextParamsRead = true;
}

void TVORKELCursor::SetTextIndexParams(const platform::TStringList* StopWords,
                                       const vorkellb::TVORKELCharSet& SpaceChars,
                                       const vorkellb::TVORKELCharSet& IncludeChars) {
    CheckNotReset();
    FTextStopWords->SetLocaleID(static_cast<uint32_t>(FLocaleID));
    FTextStopWords->Clear();
    if (StopWords != nullptr) {
        for (int i = 0; i < StopWords->Count(); ++i) FTextStopWords->Add(StopWords->Get(i));
    }
    FTextSpaceChars = SpaceChars;
    FTextIncludeChars = IncludeChars;
    FTextParamsDirty = true;
    FTextParamsRead = true;
}

vorkellb::TVORKELLocaleStringList& TVORKELCursor::GetTextStopWords() {
    GetTextIndexParams();
    return *FTextStopWords;
}

const vorkellb::TVORKELCharSet& TVORKELCursor::GetTextSpaceChars() {
    GetTextIndexParams();
    return FTextSpaceChars;
}

const vorkellb::TVORKELCharSet& TVORKELCursor::GetTextIncludeChars() {
    GetTextIndexParams();
    return FTextIncludeChars;
}

// ---- Writing ---------------------------------------------------------------------------------

namespace {

class TTextParamsWriter {
public:
    TTextParamsWriter(TVORKELCursor& Cursor, int32_t DataArea) : FCursor(Cursor), FHold(Cursor), FArea(DataArea) {}

    TVORKELPage*& Page() { return FHold.Page(); }
    // Makes the held page a raw page with its whole buffer, marked dirty.
    void Prepare() {
        TVORKELPage* page = FHold.Page();
        page->SetPageType(vorkelcn::ptRaw);
        page->AllocateBuffer();
        page->SetIsDirty(true);
    }
    void WriteInteger(int32_t Value) {
        Room(4);
        platform::WriteLE<int32_t>(FHold.Page()->Buffer(), static_cast<std::size_t>(FOffset), Value);
        FOffset += 4;
    }
    void WriteBytes(const void* Source, int32_t Length) {
        Room(Length);
        if (Length > 0) std::memcpy(FHold.Page()->Buffer() + FOffset, Source, static_cast<std::size_t>(Length));
        FOffset += Length;
    }

private:
    void Room(int32_t Count) {
        if (FOffset + Count <= FArea) return;
        TVORKELPage* page = FHold.Page();
        const int32_t next = page->RightNumber();
        TVORKELPage* following = nullptr;
        if (next > 0) {
            while (!FCursor.GetRawPage(next, following)) {
            }
        } else {
            FCursor.NewRawPage(following);
            page->SetRightNumber(following->Number());
        }
        FHold.Release();
        FHold.Page() = following;
        Prepare();
        FOffset = 0;
    }

    TVORKELCursor& FCursor;
    TChainPage FHold;
    int32_t FArea;
    int32_t FOffset = 0;
};

}  // namespace

void TVORKELCursor::WriteTextIndexParams() {
    TVORKELTableManager& table = Table();
    const int32_t area = GetIndexPageBufferSize();
    TTextParamsWriter writer(*this, area);
    const int32_t first = table.GetDataRootPageNumber(TextIndexPosition);
    if (first != 0) {
        while (!GetRawPage(first, writer.Page())) {
        }
    } else {
        NewRawPage(writer.Page());
        table.SetDataRootPageNumber(TextIndexPosition, writer.Page()->Number());
    }
    writer.Prepare();
    writer.WriteInteger(FTextStopWords->Count());
    for (int i = 0; i < FTextStopWords->Count(); ++i) {
        const std::string word = vorkellb::CutTextAtChar(FTextStopWords->Get(i), static_cast<std::size_t>(area));
        writer.WriteInteger(static_cast<int32_t>(word.size()));
        writer.WriteBytes(word.data(), static_cast<int32_t>(word.size()));
    }
    for (const vorkellb::TVORKELCharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
        const int32_t length = std::min<int32_t>(static_cast<int32_t>(set->Bytes.size()), area);
        writer.WriteInteger(length);
        writer.WriteBytes(set->Bytes.data(), length);
    }
    FTextParamsDirty = false;
}

}  // namespace vorkelen
