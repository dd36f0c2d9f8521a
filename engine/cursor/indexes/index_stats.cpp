// Index statistics and the text dump of an index's pages for maintenance
// tools. Both walk the tree from its root under the table's read lock and
// give back the cursor's active index as it was.
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// The table's read lock and the active index for one statistics or dump call.
class TIndexWalkScope {
public:
    // The previous position is noted before the new one is selected, and the selection is made
    // under the read lock.
    TIndexWalkScope(TVORKELCursor& Cursor, uint8_t IndexPos) : FCursor(Cursor), FPrevious(Cursor.GetIndexPos()) {
        static_cast<void>(FCursor.ReadLockTable());
        FCursor.SelectIndexPosition(IndexPos);
    }
    ~TIndexWalkScope() {
        try {
            // Selecting can throw, and an exception must not leave a destructor. The unlock stands
            // after the try block so that it runs either way, with the old index selected while
            // the lock is still held.
            if (FPrevious != NoIndexChosen) FCursor.SelectIndexPosition(FPrevious);
        } catch (...) {
            // The walk's own failure, if any, is the one reported.
        }
        FCursor.ReadUnlockTable();
    }
    // A copied scope would release the same read lock a second time.
    TIndexWalkScope(const TIndexWalkScope&) = delete;
    TIndexWalkScope& operator=(const TIndexWalkScope&) = delete;

private:
    TVORKELCursor& FCursor;
    uint8_t FPrevious;
};

constexpr char LineBreak[] = "\r\n";
const std::string RuleLine(30, '=');

}  // namespace

// The results are zeroed before the root is looked at, so an index without a tree reports zeros.
// The walk fills a local total that is copied out at the end; if it throws, the caller still sees
// zeros.
void TVORKELCursor::GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int64_t& InternalSpace,
                                       int32_t& ExternalCount, int64_t& ExternalSpace, int64_t& KeyCount) {
    TIndexWalkScope scope(*this, IndexPosToCheck);
    InternalCount = 0;
    InternalSpace = 0;
    ExternalCount = 0;
    ExternalSpace = 0;
    KeyCount = 0;
    const int32_t root = Table().GetRootPageNumber(IndexPosToCheck);
    if (root == 0) return;
    TIndexSpace space;
    WalkIndexSpace(root, space);
    InternalCount = space.InternalPages;
    InternalSpace = space.InternalSpace;
    ExternalCount = space.ExternalPages;
    ExternalSpace = space.ExternalSpace;
    KeyCount = space.KeyCount;
}

void TVORKELCursor::GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int64_t& InternalSpace,
                                           int32_t& ExternalCount, int64_t& ExternalSpace) {
    // Holds the lock and the selected index for the whole walk, which takes the key size from the
    // active index. Here the walk counts straight into the caller's variables.
    TIndexWalkScope scope(*this, IndexPosToCheck);
    InternalCount = 0;
    InternalSpace = 0;
    ExternalCount = 0;
    ExternalSpace = 0;
    const int32_t root = Table().GetRootPageNumber(IndexPosToCheck);
    if (root == 0) return;
    CollectIndexFreeSpace(root, InternalCount, InternalSpace, ExternalCount, ExternalSpace);
}

// Adds to the counters without resetting them, so the caller zeroes them first. Leaves, a root
// that is a leaf included, count as external and the other pages as internal.
void TVORKELCursor::CollectIndexFreeSpace(int32_t PageNumber, int32_t& InternalCount, int64_t& InternalSpace,
                                          int32_t& ExternalCount, int64_t& ExternalSpace) {
    const int64_t bufferSize = GetIndexPageBufferSize();
    // A lambda cannot name itself, so it receives itself as Self for the recursive calls.
    auto walk = [&](auto& Self, int32_t Number, int32_t Depth) -> void {
        // A chain of pages deeper than a tree may be is taken as corruption, which also ends a
        // walk caught in a loop.
        if (Depth > MaxIndexLevels) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
        TVORKELPage* page = nullptr;
        while (!GetIndexPage(Number, page)) {
        }
        const int32_t keys = page->NumberOfKeys();
        if (page->PageType() == vorkelcn::ptLeaf || page->PageType() == vorkelcn::ptRootLeaf) {
            ++ExternalCount;
            // A leaf holding more keys than GetMaximumKeys is measured by its compressed size;
            // other leaves are reckoned at full key size, even when the index is compressed.
            if (FKeyCompressionType != vorkelcn::icNone && keys > page->GetMaximumKeys()) {
                ExternalSpace += bufferSize - page->CompressedSize();
            } else {
                // Each leaf key takes its own size plus 4 bytes. With a buffer of 4000 bytes, 100
                // keys of 20 bytes leave 4000 - 100 * 24 = 1600.
                ExternalSpace += bufferSize - static_cast<int64_t>(keys) * (FKeySize + 4);
            }
            PutPage(page);
            return;
        }
        std::vector<int32_t> children;
        for (int32_t slot = 1; slot <= keys; ++slot) children.push_back(page->GetRecordNumber(slot));
        // Given back before the descent, so pages are not held level upon level; keys and children
        // were copied out for use after this point.
        PutPage(page);
        for (int32_t child : children) Self(Self, child, Depth + 1);
        ++InternalCount;
        // A key here carries 8 bytes beside it instead of a leaf's 4: the same 100 keys of 20
        // bytes leave 4000 - 100 * 28 = 1200.
        InternalSpace += bufferSize - static_cast<int64_t>(keys) * (FKeySize + 8);
    };
    walk(walk, PageNumber, 1);
}

// An index without a tree gives an empty string.
std::string TVORKELCursor::DumpIndex(uint8_t IndexPosToDump) {
    TIndexWalkScope scope(*this, IndexPosToDump);
    std::string text;
    const int32_t root = Table().GetRootPageNumber(IndexPosToDump);
    if (root != 0) DumpIndexPage(root, text);
    return text;
}

// Writes a page before its children and follows those in slot order, appending to Text. An error
// while reading a page is swallowed here: its children are not followed, but the dump goes on with
// the pages beside it.
void TVORKELCursor::DumpIndexPage(int32_t PageNumber, std::string& Text) {
    std::vector<int32_t> children;
    try {
        TVORKELPage* page = nullptr;
        while (!GetIndexPage(PageNumber, page)) {
        }
        try {
            // Indexed by page type, so the order of the entries has to follow the page type
            // constants.
            static constexpr const char* Headings[] = {"Root Page # ", "Internal Page # ", "External Page # ",
                                                       "Root/External Page # "};
            const uint8_t type = page->PageType();
            Text += LineBreak;
            Text += LineBreak;
            // The test keeps the index within Headings; a page of a higher type is dumped without
            // a heading.
            if (type <= vorkelcn::ptRootLeaf) Text += std::string(Headings[type]) + std::to_string(PageNumber);
            Text += LineBreak + RuleLine;
            Text += std::string(LineBreak) + "Key Count: " + std::to_string(page->NumberOfKeys());
            Text += std::string(LineBreak) + "Total Page Size: " + std::to_string(page->CompressedSize());
            Text += LineBreak + RuleLine + LineBreak;
            for (int32_t slot = 1; slot <= page->NumberOfKeys(); ++slot) {
                const uint8_t* key = page->GetKey(slot);
                // A key is shown up to its first zero byte or the full key size. The bytes 41 42
                // 00 43 show as "AB", and a key that starts with a zero byte shows as nothing.
                std::size_t length = 0;
                while (key != nullptr && length < FKeySize && key[length] != 0) ++length;
                if (key != nullptr) Text.append(reinterpret_cast<const char*>(key), length);
                Text += LineBreak;
                Text += LineBreak;
                // The same call gives a record number in a leaf and a child page number in the
                // pages above it, hence the double label.
                Text += "Row/Page Pointer: " + std::to_string(page->GetRecordNumber(slot));
                Text += LineBreak;
                Text += LineBreak;
            }
            // A leaf leaves children empty, which ends the recursion.
            if (type == vorkelcn::ptRoot || type == vorkelcn::ptInternal) {
                for (int32_t slot = 1; slot <= page->NumberOfKeys(); ++slot) {
                    children.push_back(page->GetRecordNumber(slot));
                }
            }
        } catch (...) {
            // The page is given back before the error reaches the outer handler, which does not
            // know of it.
            PutPage(page);
            throw;
        }
        PutPage(page);
    } catch (...) {
        // A page that cannot be read ends its own dump; what was gathered stays.
        return;
    }
    for (int32_t child : children) DumpIndexPage(child, Text);
}

}  // namespace vorkelen
