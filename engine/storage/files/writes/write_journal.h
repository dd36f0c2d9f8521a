// The rollback journal of one table: a side file beside the table files
// (the table name with ".jnl") that holds, for the operation under way, the
// bytes each write of a table file replaces and each file's size before the
// operation. A record reaches the journal before the write it covers reaches
// the table file, so a writer stopped at any point (killed, or refused by
// the disk) leaves either a table the operation had not touched, a table the
// operation finished, or a "hot" journal whose records put the table back as
// it was. The table files never refer to the journal; their formats stay as
// they are.
//
// The journal file is opened at a handle's first write and kept open,
// shared with the table's other users, until the table is closed; the last
// user to close it removes it unless it holds records to put back. Commit
// writes the header anew with the next operation number, so that the
// operation's records no longer count and the file keeps its blocks. While
// an operation has records in it, its writer holds a lock on one byte far
// past its end (see write_journal.cpp). A failed operation is taken back
// with Rollback from the records held in memory. A journal whose records
// count while no writer holds that byte belongs to a writer that stopped
// half-way: found by a process that holds the table's write lock (or that
// opens the table), RecoverHot puts its records back and empties it.
//
// Journal file: a 32-byte header (magic "VJNH", the operation number, a
// CRC-32), then records, each a 32-byte head followed by its bytes: magic
// "VJNR", file slot (0 data, 1 index, 2 BLOB), kind (0 bytes replaced, 1
// size before), checksum kind (2 a CRC-32C in four lanes, 1 a sum, 0 the CRC-32 of earlier journals), offset or size, byte
// count, the operation number and that checksum of head and bytes. Reading stops at the first record that
// does not check out or carries another operation's number: a write cut
// off there never reached the table file. A journal of the earlier form
// (24-byte "VJNL" records from the first byte) is still put back.
//
// Ownership: the table manager owns the journal; the engine files it points
// to are the table manager's. Locks: used from the table's session thread
// under the table's write lock (or with the table open exclusively).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/os/files/os_files.h"

namespace vorkelen {

class TVORKELEngineFile;

class TVORKELWriteJournal {
public:
    static constexpr uint8_t FileSlots = 3;

    TVORKELWriteJournal() = default;
    ~TVORKELWriteJournal();
    TVORKELWriteJournal(const TVORKELWriteJournal&) = delete;
    TVORKELWriteJournal& operator=(const TVORKELWriteJournal&) = delete;

    // Names the journal file and turns it on (an empty name turns it off).
    // The name is spelt as the table's data file is on disk, so that every
    // process finds it under the same spelling without a search.
    void Start(const std::string& FileName);
    // Turns the journal off and closes its file.
    void Stop();
    bool Active() const { return FActive; }
    const std::string& FileName() const { return FFileName; }
    // The table file written through Slot (null: none).
    void SetFile(uint8_t Slot, TVORKELEngineFile* File) { FFiles[Slot] = File; }
    // Have every record written through to the device before the table
    // file is written (the session's ForceBufferFlush).
    void SetSyncWrites(bool Value) { FSyncWrites = Value; }

    // Called before Count bytes are written at Offset of the file in Slot:
    // keeps what they replace. Raises the engine's write error when the
    // journal cannot be written; the table file is then left alone.
    // Announced: the bytes written are those a block file packed and
    // announced with them (journal_plan.h), unchanged since.
    void BeforeWrite(uint8_t Slot, TVORKELEngineFile& File, int64_t Offset, int32_t Count, bool Announced = false);
    // Records of an operation not yet committed or rolled back (FHandle is
    // set only then; between operations the open journal file waits in
    // write_journal.cpp).
    bool Pending() const { return FJournalEnd > 0 || FHandle > 0; }
    // The operation is complete: empties the journal.
    void Commit();
    // The operation is complete, and the files of the slots with a size in
    // Sizes (-1: none) are to be cut back to it, which no image can take
    // back. In one journal write the operation's records stop counting and
    // the records of a new one give those sizes alone, so that a writer
    // stopped anywhere in the cuts leaves a journal whose put-back finishes
    // them. The caller then cuts the files and calls Commit. Raises the
    // engine's write error, with the operation still pending, when the
    // journal cannot be written.
    void CommitForCuts(const std::array<int64_t, FileSlots>& Sizes);
    // Puts back, in the table files, everything the pending operation
    // replaced, and empties the journal. Raises when a file cannot be
    // written; the journal file then stays for a later recovery.
    void Rollback();
    // True when the journal file holds records no live writer is working on
    // (a writer stopped half-way). One look at its size when it is empty.
    bool IsHot();
    // Puts back what the journal file holds, through the table files given
    // with SetFile, and empties it, unless its writer is still at work.
    // Raises when that fails.
    void RecoverHot();

private:
    struct TImage {
        uint8_t Slot;
        int64_t Offset;
        int64_t Length;
        std::vector<uint8_t> Bytes;  // empty once the file alone keeps them
    };
    struct TFileState {
        bool Touched = false;
        int64_t SizeBefore = 0;
    };

    bool OpenJournal();
    void AppendRecord(std::vector<uint8_t>& Out, uint8_t Slot, uint8_t Kind, int64_t Value, const uint8_t* Bytes,
                      int32_t Count);
    // Whether the images taken so far hold [Offset, End) of the file in Slot.
    bool Covered(uint8_t Slot, int64_t Offset, int64_t End) const;
    void NoteCovered(uint8_t Slot, int64_t Offset, int64_t End);
    // Writes the images back (last first) and cuts each file to its size.
    void Apply(const std::vector<TImage>& Images, const std::array<TFileState, FileSlots>& Sizes);
    void Empty();
    void Forget();
    // Reads the records back from the journal file (handle open) and applies them.
    void ApplyJournalFile();
    [[noreturn]] void RaiseWriteError() const;

    bool FActive = false;
    bool FSyncWrites = false;
    std::string FFileName;
    vorkellb::TOSFileHandle FHandle = 0;
    int64_t FJournalEnd = 0;
    std::array<TVORKELEngineFile*, FileSlots> FFiles{};
    std::array<TFileState, FileSlots> FStates{};
    // The images of the pending operation; past kKeptImageBytes their bytes
    // are dropped (the ranges stay) and a rollback reads the journal file.
    static constexpr int64_t kKeptImageBytes = 4 << 20;
    std::vector<TImage> FImages;
    int64_t FImageBytes = 0;
    bool FImagesKept = true;
};

}  // namespace vorkelen
