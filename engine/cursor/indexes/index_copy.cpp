/*
 * Keeps a table's index file recoverable while its trees are being changed. Construction flushes
 * the table and copies the file under a temporary name; Restore brings those bytes back, SaveAs
 * sends them to another file, and destruction deletes the copy. Between these calls the copy is
 * known by its name and in-memory flag alone, and no file object stays open on it.
 */
#include "engine/cursor/indexes/index_copy.h"

#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

TIndexFileCopy::TIndexFileCopy(TVORKELTableManager& Table, const std::string& Directory, bool InMemory)
    : FTable(Table), FInMemory(InMemory) {
    TVORKELEngineManager& manager = GetEngineManager();
    FFileName = manager.FileRegistry().GetTempFileName(Directory, manager.IndexBackupExtension(), InMemory, false);
    // Flushed first, because the copy is made from the file and would lack changes still held in
    // the cache.
    FTable.FlushBuffers(false, false, false, false, false);
    try {
        FTable.GetIndexFile().CopyToFile(FFileName, 0, {}, 100);
    } catch (...) {
        // A constructor that throws gets no destructor call, so a half-written copy has to be
        // removed here.
        TVORKELEngineFile partial;
        partial.SetFileName(FFileName);
        partial.SetInMemory(FInMemory);
        try {
            if (partial.Exists()) partial.DeleteFile();
        } catch (...) {
            // The copy's own failure is the one reported.
        }
        throw;
    }
}

TIndexFileCopy::~TIndexFileCopy() {
    TVORKELEngineFile copy;
    copy.SetFileName(FFileName);
    copy.SetInMemory(FInMemory);
    try {
        if (copy.Exists()) copy.DeleteFile();
    } catch (...) {
        // A copy that cannot be deleted stays behind under its private name.
    }
}

void TIndexFileCopy::Restore() {
    // The cached pages of the stopped rebuild must never reach the file.
    FTable.FreeBuffers(false, false, false);
    FTable.GetIndexFile().CopyFromFile(FFileName, {}, 100);
    FTable.FreeBuffers(false, true, true);
}

void TIndexFileCopy::SaveAs(const std::string& Target) {
    TVORKELEngineManager& manager = GetEngineManager();
    TVORKELEngineFile copy;
    copy.SetFileName(FFileName);
    copy.SetInMemory(FInMemory);
    copy.SetExclusive(true);
    // The target goes where the table's database lives, which is asked separately from where the
    // copy was placed.
    const bool targetInMemory = FTable.GetDatabaseManager()->InMemory();
    if (manager.FileRegistry().FileExists(Target, targetInMemory, false)) {
        TVORKELEngineFile old;
        old.SetFileName(Target);
        old.SetInMemory(targetInMemory);
        old.DeleteFile();
    }
    copy.OpenFile();
    try {
        copy.CopyToFile(Target, 0, {}, 100);
    } catch (...) {
        copy.CloseFile();
        throw;
    }
    copy.CloseFile();
}

}  // namespace vorkelen
