// Emptied in-memory result tables kept for reuse. Creating a result table
// and deleting it again costs far more than the rows of a small result, so
// a statement freed gives its result table, emptied, to its session, and a
// later statement of the same session whose result has exactly the same
// shape (every argument of the table's creation) takes it instead of
// creating one. A table is only ever kept after its statement let it go, so
// a result the caller still reads is never taken.
//
// Names stay as they are without reuse: a new result is named as if no kept
// table existed (a kept table's name counts as free), and only the kept
// table of exactly that name is taken; a kept table of that name and
// another shape is deleted first. The session frees its kept tables, and
// the use counts they hold on its private databases, before its databases.
#pragma once

#include <memory>
#include <string>

namespace vorkelen {
class TVORKELCursor;
class TVORKELDatabaseManager;
class TVORKELSessionManager;
}  // namespace vorkelen

namespace vorkelsq {

// The most result tables one session keeps.
inline constexpr std::size_t MaxKeptResultTables = 16;

// The name for a new temporary result in Database given Candidate, the
// database's own free temporary name (both without the data extension): the
// lowest name below Candidate of a table kept by this thread, else Candidate.
std::string KeptOrFreeResultName(const vorkelen::TVORKELDatabaseManager& Database, const std::string& Candidate);

// The name for a new temporary result in Database without a search from
// the first name: the lowest name of a table kept by this thread, when every
// lower name of its series is taken by a table. Empty otherwise.
std::string KeptResultName(vorkelen::TVORKELDatabaseManager& Database);

// The kept table Name of Database when Session kept it with the shape
// Shape: its cursor, open and empty, handed over without the use count the
// pool held on Database. Null otherwise; a kept table of that name that does
// not fit is deleted, so that the name is free.
std::unique_ptr<vorkelen::TVORKELCursor> TakeKeptResultTable(vorkelen::TVORKELSessionManager& Session,
                                                             vorkelen::TVORKELDatabaseManager& Database,
                                                             const std::string& Name, const std::string& Shape);

// Keeps Cursor, an open temporary result table of Shape, emptied, with one
// use count on its database that the caller gives up. False, Cursor left
// with the caller, when the session keeps no more or it cannot be emptied.
bool KeepResultTable(vorkelen::TVORKELSessionManager& Session, std::unique_ptr<vorkelen::TVORKELCursor>& Cursor,
                     std::string Shape);

}  // namespace vorkelsq
