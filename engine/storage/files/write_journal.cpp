#include "engine/storage/files/write_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "engine/storage/files/engine_file.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/byte_image.h"

namespace vorkelen {
namespace {

constexpr uint32_t kMagic = 0x4C4E4A56;  // "VJNL"
constexpr int32_t kHeadSize = 24;
constexpr uint8_t kKindImage = 0;
constexpr uint8_t kKindSize = 1;

uint32_t Checksum(const uint8_t* Head, const uint8_t* Bytes, int32_t Count) {
    uint32_t hash = 2166136261u;
    auto add = [&hash](const uint8_t* p, int32_t n) {
        for (int32_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
    };
    add(Head, 20);
    add(Bytes, Count);
    return hash;
}

}  // namespace

TVORKELWriteJournal::~TVORKELWriteJournal() {
    if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
}


void TVORKELWriteJournal::Start(const std::string& FileName) {
    if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
    FFileName = FileName;
    FActive = !FileName.empty();
    Forget();
}

void TVORKELWriteJournal::Stop() {
    // A journal still pending here belongs to a write that never finished:
    // its file stays for the next user to put back.
    if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
    FActive = false;
    Forget();
}

void TVORKELWriteJournal::Forget() {
    FJournalEnd = 0;
    FStates = {};
    FImages.clear();
    for (auto& spans : FCovered) spans.clear();
    FImageBytes = 0;
    FImagesKept = true;
}

bool TVORKELWriteJournal::OpenJournal() {
    if (FHandle > 0) return true;
    // Made new for each operation; a file of that name is a journal no
    // one has put back yet, never to be written over.
    FHandle = vorkellb::OSCreateNewFileAsSpelt(FFileName);
    if (FHandle > 0) return true;
    FHandle = 0;
    return false;
}

void TVORKELWriteJournal::RaiseWriteError() const {
    GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = FFileName});
}

void TVORKELWriteJournal::AppendRecord(std::vector<uint8_t>& Out, uint8_t Slot, uint8_t Kind, int64_t Value,
                                       const uint8_t* Bytes, int32_t Count) {
    const std::size_t at = Out.size();
    Out.resize(at + kHeadSize + static_cast<std::size_t>(Count));
    uint8_t* head = Out.data() + at;
    platform::WriteLE<uint32_t>(head, 0, kMagic);
    head[4] = Slot;
    head[5] = Kind;
    head[6] = 0;
    head[7] = 0;
    platform::WriteLE<int64_t>(head, 8, Value);
    platform::WriteLE<int32_t>(head, 16, Count);
    if (Count > 0) std::memcpy(head + kHeadSize, Bytes, static_cast<std::size_t>(Count));
    platform::WriteLE<uint32_t>(head, 20, Checksum(head, head + kHeadSize, Count));
}

bool TVORKELWriteJournal::Covered(uint8_t Slot, int64_t Offset, int64_t End) const {
    const std::map<int64_t, int64_t>& spans = FCovered[Slot];
    auto next = spans.upper_bound(Offset);
    if (next == spans.begin()) return false;
    --next;
    return next->second >= End;
}

void TVORKELWriteJournal::NoteCovered(uint8_t Slot, int64_t Offset, int64_t End) {
    // Kept as disjoint spans, joined where they touch, so that a look-up is
    // one search however many images an operation holds.
    std::map<int64_t, int64_t>& spans = FCovered[Slot];
    auto at = spans.upper_bound(Offset);
    if (at != spans.begin() && std::prev(at)->second >= Offset) {
        --at;
        Offset = at->first;
        End = std::max(End, at->second);
    }
    while (at != spans.end() && at->first <= End) {
        End = std::max(End, at->second);
        at = spans.erase(at);
    }
    spans.emplace(Offset, End);
}

void TVORKELWriteJournal::BeforeWrite(uint8_t Slot, TVORKELEngineFile& File, int64_t Offset, int32_t Count) {
    if (!FActive || Slot >= FileSlots || Offset < 0) return;
    FStaging.clear();
    TFileState& state = FStates[Slot];
    if (!state.Touched) {
        const int64_t size = File.GetSize();
        if (size < 0) RaiseWriteError();
        state.SizeBefore = size;
        state.Touched = true;
        AppendRecord(FStaging, Slot, kKindSize, size, nullptr, 0);
    }
    // Bytes past the size before the operation need no image: the file is
    // cut back to that size.
    const int64_t end = std::min(Offset + std::max(Count, 0), state.SizeBefore);
    if (end > Offset && !Covered(Slot, Offset, end)) {
        TImage image{Slot, Offset, 0, std::vector<uint8_t>(static_cast<std::size_t>(end - Offset))};
        const auto length = static_cast<int32_t>(image.Bytes.size());
        const int32_t read = File.ReadAt(Offset, image.Bytes.data(), length);
        if (read < 0) RaiseWriteError();
        // A file shorter than it was counted reads short: the rest is past its end.
        image.Bytes.resize(static_cast<std::size_t>(read));
        image.Length = read;
        if (read > 0) {
            AppendRecord(FStaging, Slot, kKindImage, Offset, image.Bytes.data(), read);
            NoteCovered(Slot, Offset, Offset + read);
            FImageBytes += read;
            if (FImageBytes > kKeptImageBytes && FImagesKept) {
                // A large operation (a rebuild, say): the file alone keeps the bytes.
                FImagesKept = false;
                for (TImage& kept : FImages) std::vector<uint8_t>().swap(kept.Bytes);
            }
            if (!FImagesKept) std::vector<uint8_t>().swap(image.Bytes);
            FImages.push_back(std::move(image));
        }
    }
    if (FStaging.empty()) return;
    if (!OpenJournal()) RaiseWriteError();
    const auto size = static_cast<int32_t>(FStaging.size());
    const int32_t written = vorkellb::OSWriteFileAt(FHandle, FStaging.data(), size, FJournalEnd);
    // A record cut off checks out nowhere; what follows starts after it.
    if (written > 0) FJournalEnd += written;
    if (written != size) RaiseWriteError();
    if (FSyncWrites && !vorkellb::OSFlushFile(FHandle)) RaiseWriteError();
}

void TVORKELWriteJournal::Empty() {
    if (FHandle > 0) {
        // Where writes go through to the device, the journal is emptied
        // there first, so that a power loss cannot bring its records back.
        if (FSyncWrites && (!vorkellb::OSSetFileSize(FHandle, 0) || !vorkellb::OSFlushFile(FHandle))) RaiseWriteError();
        // Removed while still held: a user looking for a journal left
        // behind never opens this one between its close and its removal.
        if (!vorkellb::OSDeleteHeldFileAsSpelt(FHandle, FFileName)) RaiseWriteError();
    }
    Forget();
}

void TVORKELWriteJournal::Commit() {
    if (!FActive) return;
    // Empty also when only sizes were looked at: the file may exist.
    Empty();
}

void TVORKELWriteJournal::Apply(const std::vector<TImage>& Images, const std::array<TFileState, FileSlots>& Sizes) {
    for (auto it = Images.rbegin(); it != Images.rend(); ++it) {
        TVORKELEngineFile* file = FFiles[it->Slot];
        if (file == nullptr) continue;
        if (!file->WriteAt(it->Offset, it->Bytes.data(), static_cast<int32_t>(it->Bytes.size()))) RaiseWriteError();
    }
    for (uint8_t slot = 0; slot < FileSlots; ++slot) {
        TVORKELEngineFile* file = FFiles[slot];
        if (!Sizes[slot].Touched || file == nullptr) continue;
        if (file->GetSize() > Sizes[slot].SizeBefore && !file->CutAt(Sizes[slot].SizeBefore)) RaiseWriteError();
        if (FSyncWrites) file->Flush();
    }
}

void TVORKELWriteJournal::Rollback() {
    if (!FActive) return;
    if (FJournalEnd == 0) {
        // Nothing reached the journal, so nothing reached the table files.
        Empty();
        return;
    }
    if (!FImagesKept) {
        ApplyJournalFile();
        return;
    }
    const std::vector<TImage> images = std::move(FImages);
    const std::array<TFileState, FileSlots> sizes = FStates;
    FImages.clear();
    try {
        Apply(images, sizes);
    } catch (...) {
        // The journal file keeps every record; a later recovery applies them.
        if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
        Forget();
        throw;
    }
    Empty();
}

bool TVORKELWriteJournal::IsHot() {
    // One look at the folder: the journal exists only during an operation.
    // Whether a writer still holds it is learnt by RecoverHot, under the
    // write lock: opened here, it could keep a writer from deleting it.
    return FActive && !Pending() && vorkellb::OSFileExistsAsSpelt(FFileName);
}

void TVORKELWriteJournal::RecoverHot() {
    if (!FActive || Pending()) return;
    if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
    FHandle = vorkellb::OSOpenFile(FFileName, false, false, false, false);
    if (FHandle <= 0) {
        FHandle = 0;
        // Gone meanwhile, or held with no sharing by a writer at work (under
        // the table lock a writer writes without the lock file's write
        // lock): nothing to put back.
        if (errno == EBUSY || !vorkellb::OSFileExists(FFileName)) return;
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = FFileName});
    }
    ApplyJournalFile();
}

void TVORKELWriteJournal::ApplyJournalFile() {
    const int64_t size = vorkellb::OSGetFileSize(FHandle);
    std::vector<uint8_t> content(static_cast<std::size_t>(std::max<int64_t>(size, 0)));
    if (size < 0 || (size > 0 && vorkellb::OSReadFileAt(FHandle, content.data(), static_cast<int32_t>(size), 0) != size)) {
        vorkellb::OSCloseFile(FHandle);
        Forget();
        GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = FFileName});
    }
    std::vector<TImage> images;
    std::array<TFileState, FileSlots> sizes{};
    std::size_t at = 0;
    while (at + kHeadSize <= content.size()) {
        const uint8_t* head = content.data() + at;
        const int32_t count = platform::ReadLE<int32_t>(head, 16);
        if (platform::ReadLE<uint32_t>(head, 0) != kMagic || head[4] >= FileSlots || count < 0 ||
            at + kHeadSize + static_cast<std::size_t>(count) > content.size() ||
            platform::ReadLE<uint32_t>(head, 20) != Checksum(head, head + kHeadSize, count)) {
            break;
        }
        const uint8_t slot = head[4];
        const int64_t value = platform::ReadLE<int64_t>(head, 8);
        if (head[5] == kKindSize) {
            if (!sizes[slot].Touched) sizes[slot] = {true, value};
        } else {
            images.push_back({slot, value, count, std::vector<uint8_t>(head + kHeadSize, head + kHeadSize + count)});
        }
        at += kHeadSize + static_cast<std::size_t>(count);
    }
    Forget();
    const bool sync = FSyncWrites;
    // What is put back reaches the device before the journal goes.
    FSyncWrites = true;
    try {
        Apply(images, sizes);
        Empty();
    } catch (...) {
        if (FHandle > 0) vorkellb::OSCloseFile(FHandle);
        Forget();
        FSyncWrites = sync;
        throw;
    }
    FSyncWrites = sync;
}

}  // namespace vorkelen
