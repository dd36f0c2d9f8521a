// Temporary tables (canned SQL results, rebuilt tables) that a process of
// the engine left in a session's private folder because it ended without
// closing them: killed, or crashed. Their names carry the process that made
// them (TVORKELDatabaseManager::GetTempTableName):
//   <thread id, 5 digits><process id>_<counter> + the data extension
// with the index and BLOB files beside. The first process that hands out a
// temporary name in a private folder removes the files there whose process
// no longer exists; files of a running process are never touched, and a
// file that anyone still holds is refused by the delete itself.
//
// Safe to call from any thread; the folder is swept once per process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorkelen {

// The process id a temporary table's file name (with or without its
// extension) carries; 0 when the name is not a temporary table's.
uint32_t TempTableProcessID(std::string_view FileName);

// Removes, once per process and folder, the temporary table files in
// Directory whose process is gone; the number of files removed (0 on every
// later call for the same folder).
int32_t RemoveLeftoverTempTables(const std::string& Directory);

}  // namespace vorkelen
