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

struct iovec;

namespace vorkelen {

class TVORKELBufferedFile;
class TVORKELEngineFile;
class TVORKELWriteJournal;

// Bytes [Offset, Offset + Length) of File, written through Slot.
void AnnounceJournalRange(TVORKELWriteJournal& Journal, uint8_t Slot, TVORKELEngineFile& File, int64_t Offset,
                          int64_t Length);
// The blocks File has listed for writing (whatever their use count), and
// its first HeaderBytes when it has any or WithHeader; true when anything
// was announced. With Pack, a file not opened exclusively packs its list
// first (TVORKELBufferedFile::PackWriteList) and announces each block with
// the bytes it will hold: the journal then keeps only the pieces of a
// block that differ from what the file holds, and the write of the packed
// bytes needs nothing more. Every other byte of such a block stays as the
// file holds it, so the journal counts it as held nowhere: a later write
// that changes it takes its old bytes then.
bool AnnounceJournalBlocks(TVORKELWriteJournal& Journal, uint8_t Slot, TVORKELBufferedFile& File, int32_t HeaderBytes,
                           bool WithHeader, bool Pack = false);

// File's packed bytes are given up (its list changed, or was dropped,
// before they were written): ranges announced with them count as announced
// without bytes, and a write claims none of them.
void DropAnnouncedJournalBytes(TVORKELWriteJournal& Journal, uint8_t Slot, const TVORKELEngineFile& File);

// Everything a table's flush writes: the blocks each of its files listed
// (Blob may be null: a table without BLOBs) and the headers written with
// them, HeaderBytes each: a file's header with its blocks or when its
// With...Header says it is written, and the data header with any other
// file's, as the flush writes them.
// Pack: the flush follows at once and writes each file's list as packed
// here (see AnnounceJournalBlocks).
void AnnounceTableFlush(TVORKELWriteJournal& Journal, int32_t HeaderBytes, TVORKELBufferedFile& Data,
                        TVORKELBufferedFile& Index, TVORKELBufferedFile* Blob, bool WithDataHeader, bool WithIndexHeader,
                        bool WithBlobHeader, bool Pack = false);

// An operation's window under the table's write lock: opened when the lock
// has just been taken (after any journal was put back) and closed when the
// operation ends or the lock goes back. Within it the journal takes, instead
// of asking the system again:
// - the old bytes of a range from a read the table files made of it within
//   the window (exactly what the file held then; nothing the operation
//   wrote is taken, as the journal holds the old bytes of a range before
//   its first write), up to a bound;
// - a file's size before the operation from the size noted for it, which
//   the caller knows from the headers it read under that lock.
// Outside a window nothing is kept: once the lock is given back, another
// process may change the files.
//
// An operation committed within its window leaves its copies (what was
// read, and what it wrote) kept past the window, and reads still noted,
// until the next window: its change detection confirms them (no other
// writer came in between, so the files still hold those bytes) or drops
// them. A journal with records, a change found, a hot journal put back,
// a write outside a window or a failed operation drops them.
// WriteLockKeepsOut: the window is opened under the table's write lock in
// the lock file, which keeps every other user from the journal until it
// goes back; the operation then takes no writer byte of its own.
void OpenJournalWindow(TVORKELWriteJournal& Journal, bool WriteLockKeepsOut = false);
void NoteJournalFileSize(TVORKELWriteJournal& Journal, uint8_t Slot, int64_t Size);
// The change detection under the window's lock found no change: the copies
// kept from before the window may be taken.
void ConfirmJournalCopies(TVORKELWriteJournal& Journal);
// The files may have changed since the copies taken before the window (or,
// outside one, all copies) were made: they are dropped.
void ForgetJournalCopies(TVORKELWriteJournal& Journal);
// Closes the window and drops every copy.
void CloseJournalWindow(TVORKELWriteJournal& Journal);
// Whether this handle knows the journal to be idle, its file held open: its
// own last commit left it so, or its last look found it so. That still holds
// only while no other writer came in since, which the caller tells from the
// table's stamp.
bool JournalIdleKnown(const TVORKELWriteJournal& Journal);
// Within the window, the caller having found the table's stamp where it
// stood when JournalIdleKnown became true: the operation takes the journal
// as it was then, without a look of its own. A writer that stopped before
// any table write since (its stamp never written) may have left records;
// the operation's first records bring the header along and end with an
// empty head, so that none of those is ever taken for this operation's.
void TakeJournalAsIdle(TVORKELWriteJournal& Journal);
// The table's read lock has been taken (outside a transaction) or goes
// back: what a handle that writes reads under it is kept, as copies kept
// past a window are, for the next window, whose change detection confirms
// them or drops them. The record an update or delete reads before its
// write lock then needs no second read.
void OpenJournalReads(TVORKELWriteJournal& Journal);
void EndJournalReads(TVORKELWriteJournal& Journal);
// Closes the window as the write lock goes back: with KeepCopies and no
// operation pending, the copies are kept.
void EndJournalWindow(TVORKELWriteJournal& Journal, bool KeepCopies);
// Whether any journal of the process has a window open (then the table
// files report their reads), or keeps copies (then they report their
// writes as well).
bool JournalWindowsOpen();
bool JournalNotesWrites();
// Count bytes read at Offset of the file in Slot, in one piece or in Pieces.
void NoteJournalRead(TVORKELWriteJournal& Journal, uint8_t Slot, int64_t Offset, const void* Bytes, int32_t Count);
void NoteJournalReadVector(TVORKELWriteJournal& Journal, uint8_t Slot, int64_t Offset, const iovec* Pieces,
                           int32_t PieceCount, int32_t Count);
// Count bytes written at Offset of the file in Slot (no bytes: the file cut
// there).
void NoteJournalWrite(TVORKELWriteJournal& Journal, uint8_t Slot, int64_t Offset, const void* Bytes, int32_t Count);

// Removes the journal file of that name unless it holds records to put back
// or another user holds it open. True when no such file is left.
bool RemoveJournalUnlessHot(const std::string& FileName);

}  // namespace vorkelen
