// TIndexFileCopy: a copy of an open table's index file taken before its
// indexes are rebuilt, so that a stopped rebuild can put the file back as it
// was. The copy lies in a directory the caller names (the in-memory
// database keeps it in memory) under a name of its own with the process
// and thread id, so it never meets an earlier backup or another process's
// copy. Whoever holds the object decides between Restore and Keep; the copy
// is deleted when the object goes, whatever happened.
#pragma once

#include <string>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"

namespace vorkelen {

class TIndexFileCopy {
public:
    // Flushes the table and copies its index file into Directory.
    TIndexFileCopy(TVORKELTableManager& Table, const std::string& Directory, bool InMemory);
    ~TIndexFileCopy();
    TIndexFileCopy(const TIndexFileCopy&) = delete;
    TIndexFileCopy& operator=(const TIndexFileCopy&) = delete;

    // Copies the saved bytes back over the index file, then drops every
    // cached block of the table and reads its headers and definitions again.
    void Restore();
    // Copies the saved file to Target (an existing file of that name is
    // replaced), e.g. the backup beside the table.
    void SaveAs(const std::string& Target);
    const std::string& FileName() const { return FFileName; }

private:
    TVORKELTableManager& FTable;
    std::string FFileName;
    bool FInMemory;
};

}  // namespace vorkelen
