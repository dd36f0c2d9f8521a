// What a flush is about to write, announced to the table's journal before
// its first write: that write's journal record then takes the old bytes of
// every range announced as well, each stretch of nearby ranges read once,
// so that a whole flush costs one journal write instead of one for each of
// its table writes. Ranges past a file's size before the operation are left
// out (the file is cut back to that size), and so are ranges the journal
// holds already. An announced range that is never written costs its image
// and nothing else. The announcements end with the operation (commit or
// rollback).
//
// Ownership: the journal and the files are the table manager's; the
// announcements keep pointers to the files only until the operation ends.
// Locks: as the journal's own calls (the table's session thread, under its
// write lock or with the table open exclusively).
#pragma once

#include <cstdint>
#include <string>

namespace vorkelen {

class TVORKELBufferedFile;
class TVORKELEngineFile;
class TVORKELWriteJournal;

// Bytes [Offset, Offset + Length) of File, written through Slot.
void AnnounceJournalRange(TVORKELWriteJournal& Journal, uint8_t Slot, TVORKELEngineFile& File, int64_t Offset,
                          int64_t Length);
// The blocks File has listed for writing (whatever their use count), and
// its first HeaderBytes when it has any or WithHeader; true when anything
// was announced.
bool AnnounceJournalBlocks(TVORKELWriteJournal& Journal, uint8_t Slot, TVORKELBufferedFile& File, int32_t HeaderBytes,
                           bool WithHeader);

// Removes the journal file of that name unless it holds records to put back
// or another user holds it open. True when no such file is left.
bool RemoveJournalUnlessHot(const std::string& FileName);

}  // namespace vorkelen
