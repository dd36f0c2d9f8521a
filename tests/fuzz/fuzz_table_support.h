// Shared by the fuzz targets on table files: a template database with the
// reliability tests' work table (tests/support/work_table.h) made once per
// process, the input laid over one region of a copy of its files, and the
// reading or one of a few writes of the damaged table, where the only
// failure allowed is an engine error. Every file lives in the operating-system
// layer's memory files, so that an input costs no disk access.
//
// With VORKEL_FUZZ_SEEDS=DIR set, a target writes the sound bytes of its
// region into DIR, to start a seed corpus from.
//
// With VORKEL_FUZZ_LOG=FILE set, a target that keeps state from one input to
// the next appends every input to FILE before running it (LogInput), so that
// a finding which depends on the inputs before it can be replayed in the
// order the fuzzer ran them (the replay driver's --sequence).
#pragma once

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/lock_file.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/os/files/os_memory_files.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/field_definition.h"
#include "tests/support/table_check.h"
#include "tests/support/work_table.h"

namespace fuzz_table {

using namespace vorkelen;

// Switches the engine's files to memory, once, before anything opens one.
inline void UseMemoryFiles() {
    static const bool on = [] {
        vorkellb::OSUseMemoryFiles(true);
        return true;
    }();
    static_cast<void>(on);
}

// A new scratch folder of the memory files.
inline std::filesystem::path NewFolder() {
    UseMemoryFiles();
    static int folders = 0;
    return std::filesystem::path("/vorkel_fuzz") / std::to_string(++folders);
}

// A memory file's bytes ("" when it is missing).
inline std::string ReadFile(const std::filesystem::path& Path) {
    std::string bytes;
    static_cast<void>(vorkellb::OSReadMemoryFile(Path.string(), bytes));
    return bytes;
}

inline void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    vorkellb::OSWriteMemoryFile(Path.string(), Bytes);
}

inline void RemoveFile(const std::filesystem::path& Path) { static_cast<void>(vorkellb::OSRemoveMemoryFile(Path.string())); }

// Removes every memory file of Folder but the database's lock file and the
// Kept names (files the caller writes anew), so that what an input finds
// there does not depend on the inputs before it: a journal an earlier input
// left, or a file a restore named as it liked.
// The files go by their stored names: a restore names its files from the
// backup's bytes, and a name beyond ASCII given back by name would miss its
// file, which then stayed for every later input.
inline void EmptyFolder(const std::filesystem::path& Folder, const std::vector<std::string>& Kept = {}) {
    const std::string prefix = Folder.string() + "/";
    static_cast<void>(vorkellb::OSRemoveMemoryFiles([&](std::string_view name) {
        if (name.substr(0, prefix.size()) != prefix || name.find('/', prefix.size()) != std::string_view::npos) return false;
        const std::string own(name.substr(prefix.size()));
        if (strcasecmp(own.c_str(), "vorkel.lck") == 0) return false;
        return std::none_of(Kept.begin(), Kept.end(), [&](const std::string& kept) { return kept == own; });
    }));
}

// Writes a seed to the disk folder of VORKEL_FUZZ_SEEDS.
inline void WriteSeed(const std::filesystem::path& Path, const std::string& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Whether Data laid over Base from Offset (Offset within Base) leaves Base
// as it is: then the table is the template's, sound.
inline bool LeavesAsIs(const std::string& Base, std::size_t Offset, const uint8_t* Data, size_t Size) {
    return Offset + Size <= Base.size() && (Size == 0 || std::memcmp(Base.data() + Offset, Data, Size) == 0);
}

// Appends the input to the file VORKEL_FUZZ_LOG names, when it is set, as a
// four-byte little-endian length and the bytes. Each input is one write of
// its own, unbuffered, so that the log holds the input that stopped the
// process. Past 256 MB the log is renamed FILE.old (an older one dropped)
// and begun anew: the last 256 MB of inputs at least are always there.
inline void LogInput(const uint8_t* Data, size_t Size) {
    static const char* const path = std::getenv("VORKEL_FUZZ_LOG");
    if (path == nullptr) return;
    static int file = -1;
    static size_t written = 0;
    constexpr size_t kLogLimit = size_t{256} << 20;
    if (file < 0 || written > kLogLimit) {
        if (file >= 0) {
            ::close(file);
            static_cast<void>(std::rename(path, (std::string(path) + ".old").c_str()));
        }
        file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        written = 0;
        if (file < 0) __builtin_trap();
    }
    std::string record(4 + Size, '\0');
    for (int i = 0; i < 4; ++i) record[static_cast<size_t>(i)] = static_cast<char>((Size >> (8 * i)) & 0xFF);
    if (Size > 0) std::memcpy(record.data() + 4, Data, Size);
    if (::write(file, record.data(), record.size()) != static_cast<ssize_t>(record.size())) __builtin_trap();
    written += record.size();
}

inline void Initialize() {
    UseMemoryFiles();
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
    OverrideLockFileTimeouts(20);
}

// The one session of the run: every input opens its database through it,
// since making a session is no part of what is fuzzed.
inline TVORKELSessionManager& Session() {
    static TVORKELSessionManager session(&GetEngineManager());
    return session;
}

// Keeps the database of Folder open for the rest of the run, so that an
// input's own open and close only count a user: the database's lock file
// and manager are no part of what is fuzzed, and making them anew cost more
// than reading the table.
inline void KeepOpen(const std::string& Folder) {
    static std::set<std::string> kept;
    if (kept.insert(Folder).second) static_cast<void>(Session().OpenDatabase({}, Folder, false, false, false));
}

// The database of a folder, open through the run's session.
class TDatabase {
public:
    explicit TDatabase(const std::string& Folder) {
        FDatabase = Session().OpenDatabase({}, Folder, false, false, false);
    }
    ~TDatabase() { Session().CloseDatabase(FDatabase, false); }
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    TVORKELDatabaseManager* Database() const { return FDatabase; }
    std::unique_ptr<TVORKELCursor> OpenTable(const std::string& Name) {
        auto cursor = std::make_unique<TVORKELCursor>(FDatabase, false);
        cursor->SetTableName(Name);
        cursor->OpenCursor(false, false);
        return cursor;
    }

private:
    TVORKELDatabaseManager* FDatabase = nullptr;
};

// The template: a folder whose work table "R" (1,024-byte index pages,
// 512-byte BLOB blocks, a full-text index on Name) holds twelve rows, two
// of them changed and one deleted; and the bytes of its files by name.
struct TTemplate {
    std::string Folder;
    std::map<std::string, std::string> Files;
};

// Makes the work table in the database open in Database through a cursor,
// the same bytes as these statements make (the committed corpora are laid
// over its files; only the data header's LastUpdated, a moment, differs
// from one making to the next either way):
//   CREATE TABLE R (ID INTEGER NOT NULL, Counter INTEGER, Name VARCHAR(8), Memo MEMO,
//     PRIMARY KEY (ID) TEXT INDEX (Name) INDEX PAGE SIZE 1024 BLOB BLOCK SIZE 512)
//   CREATE INDEX ByName ON R (Name)
// The SQL library is left out of the targets: its coverage counters, which
// no input reaches, would cost every run their clearing and their scan.
inline void CreateWorkTable(TVORKELDatabaseManager* Database) {
    using vorkelcn::TVORKELFieldDefinition;
    using vorkelcn::TVORKELIndexDefinition;
    const auto field = [](uint16_t Number, const char* Name, uint8_t Type, uint8_t SubType, uint16_t Length) {
        TVORKELFieldDefinition definition;
        definition.FieldNum = Number;
        definition.FieldName = Name;
        definition.DataType = Type;
        definition.SubType = SubType;
        definition.Length = Length;
        return definition;
    };
    std::array<TVORKELFieldDefinition, 4> fields = {
        field(work_table::kFieldID, "ID", vorkelcn::dtInteger, vorkelcn::stNone, 0),
        field(work_table::kFieldCounter, "Counter", vorkelcn::dtInteger, vorkelcn::stNone, 0),
        field(work_table::kFieldName, "Name", vorkelcn::dtString, vorkelcn::stNone, 8),
        field(work_table::kFieldMemo, "Memo", vorkelcn::dtBlob, vorkelcn::stMemo, 0)};
    fields[0].Required = true;
    const auto index = [](const char* Name, int16_t KeyField, bool Unique) {
        TVORKELIndexDefinition definition;
        definition.IndexName = Name;
        definition.KeyUnique = Unique;
        definition.KeyFieldCount = 1;
        definition.KeyFields[0] = KeyField;
        return definition;
    };
    TVORKELIndexDefinition primary = index("", work_table::kFieldID, true);
    TVORKELIndexDefinition text = index("Sys Text", work_table::kFieldName, false);
    text.KeyCompressionType = vorkelcn::icFull;
    text.NoKeyStatistics = true;
    TVORKELIndexDefinition byName = index("ByName", work_table::kFieldName, false);
    std::array<vorkelcn::pVORKELFieldDefinition, 4> fieldList{};
    for (std::size_t i = 0; i < fields.size(); ++i) fieldList[i] = &fields[i];
    std::array<vorkelcn::pVORKELIndexDefinition, 32> indexList{};
    indexList[vorkelcn::PrimaryIndexPos] = &primary;
    indexList[vorkelcn::TextIndexPos] = &text;
    TVORKELCursor cursor(Database, false);
    cursor.SetTableName(work_table::kTable);
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 1, 0, false, {}, {}, 1024, 512, -1, nullptr, vorkellb::TVORKELCharSet{},
                       vorkellb::TVORKELCharSet{}, false, static_cast<uint16_t>(fields.size()), fieldList.data(), 0,
                       indexList.data(), false);
    cursor.OpenCursor(false, false);
    cursor.AddSecondaryIndex(byName, false, false, false);
    cursor.CloseCursor(false);
}

inline const TTemplate& Template() {
    static const TTemplate made = [] {
        Initialize();
        TTemplate result;
        result.Folder = NewFolder().string();
        {
            TDatabase database(result.Folder);
            CreateWorkTable(database.Database());
            std::unique_ptr<TVORKELCursor> cursor = database.OpenTable(work_table::kTable);
            for (int32_t id = 1; id <= 12; ++id) work_table::Append(*cursor, id);
            for (int32_t id : {3, 5}) work_table::Increment(*cursor, id);
            work_table::Delete(*cursor, 7);
        }
        for (const char* name : {"R.dat", "R.idx", "R.blb"}) {
            result.Files[name] = ReadFile(std::filesystem::path(result.Folder) / name);
        }
        return result;
    }();
    return made;
}

// Writes Bytes as the seed Name into VORKEL_FUZZ_SEEDS when that is set.
inline void OfferSeed(const std::string& Name, const std::string& Bytes) {
    static bool offered = false;
    const char* folder = std::getenv("VORKEL_FUZZ_SEEDS");
    if (offered || folder == nullptr) return;
    offered = true;
    WriteSeed(std::filesystem::path(folder) / Name, Bytes);
}

// What an input does with the damaged table once it is open. Each input
// makes one of the operations, so that it pays for one open and one piece
// of work: the reading and the three writes of every input cost three times
// the open, and each reaches the damage on its own path anyway.
enum class TOperation : uint8_t {
    Check,   // the consistency check (as far as the target's file reaches)
    Append,  // appends a row, its memo included
    Change,  // seeks a row through the primary index and rewrites it
    Delete,  // seeks a row and deletes it, its memo's chain freed
    All,     // the check and the three writes, in that order
};

// The operation of an input: fixed by a hash of its bytes, so that a replayed
// input does what it did under the fuzzer, and an input keeps the meaning of
// its bytes at their offsets in the file (no byte of it is set aside).
// The loop runs over every byte of the input (a backup input has tens of
// thousands): it is built without coverage counters, whose features say
// nothing of the engine and would cost an increment per byte.
#if defined(__clang__)
__attribute__((no_sanitize("coverage"), noinline))
#endif
inline TOperation OperationOf(const uint8_t* Data, size_t Size) {
    uint32_t hash = 2166136261U;
    for (size_t i = 0; i < Size; ++i) hash = (hash ^ Data[i]) * 16777619U;
    // The high bits: the low ones of this hash follow the bytes' low bits alone.
    return static_cast<TOperation>(hash >> 30);
}

// What the inputs of a run did, written when a test asks (InputOutcomes):
// each engine error an input met and what the check found, so that a test
// can tell whether an input's result depends on the inputs before it.
inline std::string*& InputOutcomes() {
    static std::string* outcomes = nullptr;
    return outcomes;
}

inline void NoteOutcome(const std::string& Text) {
    if (InputOutcomes() != nullptr) *InputOutcomes() += Text + "\n";
}

inline void NoteError(const char* Where, const EVORKELEngineError& Error) {
    if (InputOutcomes() != nullptr) NoteOutcome(std::string(Where) + " " + std::to_string(Error.ErrorCode) + " " + Error.ErrorMessage);
}

// Runs Before on the open table Cursor when given, then makes Operation:
// reads the table as Parts says (the consistency check), appends a row,
// changes one or deletes one, or all of them. Before returns false when it
// left the table as the template, whose reading and writes every sound
// input makes alike; an engine error in Before goes no further than Before.
// Engine errors are the only failure allowed. A Sound table (the template's
// bytes) is read whole, must pass the check with its eleven rows and take
// every write, whatever Operation says. With StaysSound (sound files that
// only Before changes, through the engine) the check, when Operation makes
// it, must find the table sound after Before, whatever rows it left.
inline void OperateOn(TVORKELCursor& Cursor, bool Sound, const table_check::TCheckParts& Parts,
                      const std::function<bool(TVORKELCursor&)>& Before, TOperation Operation, bool StaysSound) {
    if (Sound) Operation = TOperation::All;
    const auto makes = [Operation](TOperation Made) {
        return Operation == TOperation::All || Operation == Made;
    };
    bool wrote = false;
    table_check::TCheckResult check;
    // Only soundness is asked: a damaged index's problem per key is counted,
    // not written out.
    check.ProblemLimit = 1;
    try {
        if (Before) {
            try {
                if (!Before(Cursor)) return;
            } catch (const EVORKELEngineError& E) {
                NoteError("before", E);
            }
        }
        if (makes(TOperation::Check)) {
            // A damaged table's values are read but compared with nothing.
            table_check::TCheckParts parts = Parts;
            parts.Values = false;
            table_check::CheckOpenTable(Cursor, check, Sound ? table_check::TCheckParts{} : parts);
            if (StaysSound && !check.Sound()) __builtin_trap();
            NoteOutcome("check " + std::to_string(check.Rows.size()) + " rows " + check.Report());
        }
        if (makes(TOperation::Append)) work_table::Append(Cursor, 100);
        const bool changed = makes(TOperation::Change) && work_table::Increment(Cursor, 4) >= 0;
        const bool deleted = makes(TOperation::Delete) && work_table::Delete(Cursor, 2);
        wrote = changed && deleted;
        NoteOutcome("wrote " + std::to_string(changed) + std::to_string(deleted));
    } catch (const EVORKELEngineError& E) {
        NoteError("operation", E);
    }
    if (Sound && !(wrote && check.Sound() && check.Rows.size() == 11)) __builtin_trap();
}

// Ends an input with nothing of it left allocated in the engine: the engine
// keeps the last error's context (its texts and key values) until the next
// error, and libFuzzer runs an input that allocated more than it freed once
// again, and then under its leak check.
inline void ForgetLastError() { GetEngineManager().ClearLastError(); }

// Opens the table R of Folder and makes OperateOn with the rest. An engine
// error of the open is allowed like any other.
inline void ReadAndWrite(const std::string& Folder, bool Sound = false, const table_check::TCheckParts& Parts = {},
                         const std::function<bool(TVORKELCursor&)>& Before = {},
                         TOperation Operation = TOperation::All, bool StaysSound = false) {
    try {
        TDatabase database(Folder);
        std::unique_ptr<TVORKELCursor> cursor = database.OpenTable(work_table::kTable);
        OperateOn(*cursor, Sound, Parts, Before, Operation, StaysSound);
    } catch (const EVORKELEngineError& E) {
        NoteError("open", E);
        if (Sound) __builtin_trap();
    }
    ForgetLastError();
}

// The run's scratch folder (its database kept open) holding the template's
// files, with File replaced by Bytes, and nothing else.
inline const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = NewFolder();
    return folder;
}

inline std::string DamagedCopy(const std::string& File, const std::string& Bytes) {
    static const std::filesystem::path& folder = ScratchFolder();
    // The template's files are written over in place, as a damaging tool
    // outside the engine would; anything else goes. Their names and full
    // paths are made once for the run. A template file is put back with
    // only the bytes the input before changed (most inputs leave most of
    // the files alone, many all of them), from the template's own bytes.
    struct TFile {
        std::string Name, Path;
        const std::string* Bytes;
    };
    static const std::vector<TFile> files = [] {
        std::vector<TFile> made;
        for (const auto& [name, bytes] : Template().Files) made.push_back({name, (folder / name).string(), &bytes});
        return made;
    }();
    static const std::vector<std::string> written = [] {
        std::vector<std::string> names;
        for (const TFile& file : files) names.push_back(file.Name);
        return names;
    }();
    static const std::string folderName = folder.string();
    EmptyFolder(folder, written);
    for (const TFile& file : files) {
        if (file.Name == File) {
            vorkellb::OSWriteMemoryFile(file.Path, Bytes);
        } else {
            vorkellb::OSRestoreMemoryFile(file.Path, *file.Bytes);
        }
    }
    KeepOpen(folderName);
    return folderName;
}

// The scratch folder as DamagedCopy leaves it, with Data written over the
// file File from Offset (within the template's file; the file grows when
// Data reaches past its end). The input is written into the file in place:
// the file and the other template files came back from the template with
// only the bytes the input before changed, so that an input costs no copy
// of the whole file.
inline std::string DamagedOverlay(const std::string& File, std::size_t Offset, const uint8_t* Data, size_t Size) {
    const std::string folder = DamagedCopy({}, {});
    if (Size == 0) return folder;
    const std::string path = (ScratchFolder() / File).string();
    vorkellb::TOSFileHandle handle = vorkellb::OSOpenFile(path, false, false, false, false);
    // The template's file, closed between inputs, always opens and takes
    // the write: anything else is a fault of the harness, not a finding.
    const auto count = static_cast<int32_t>(Size);
    if (handle <= 0 || vorkellb::OSWriteFileAt(handle, Data, count, static_cast<int64_t>(Offset)) != count) {
        __builtin_trap();
    }
    vorkellb::OSCloseFile(handle);
    return folder;
}

// The work table of the run's scratch folder, open through one cursor for
// the whole run, for a target whose input reaches the table only through the
// engine (a stream loaded into it): the table's open and close cost a
// quarter of such an input, and its open never sees the input.
// After each input, Restore puts the template's files back (DamagedCopy)
// under the open table, as another program's writes would come, and brings
// the cursor where a new open leaves it: on no record of the primary
// index, the table's change detection having reread the headers (the
// files' update stamp differs from the one the input's writes left), no
// page cached and the values the input left open freed.
// What the input allocated is freed with it, the cursor's memory for its
// next BLOB read included (FreeBlobReadMemory). A cursor that fails
// at the restore is opened anew, and so is every one while FreshOpens is
// set (a test's comparison).
class TKeptTable {
public:
    static bool& FreshOpens() {
        static bool fresh = false;
        return fresh;
    }

    static TVORKELCursor& Cursor() {
        TKeptTable& kept = Instance();
        if (FreshOpens()) kept.FCursor.reset();
        if (kept.FCursor == nullptr) {
            const std::string folder = DamagedCopy({}, {});
            if (kept.FDatabase == nullptr) kept.FDatabase = std::make_unique<TDatabase>(folder);
            kept.FCursor = kept.FDatabase->OpenTable(work_table::kTable);
        }
        return *kept.FCursor;
    }

    static void Restore() {
        TKeptTable& kept = Instance();
        static_cast<void>(DamagedCopy({}, {}));
        if (kept.FCursor == nullptr) return;
        try {
            // The values the input's reads and writes left open are freed,
            // as a close frees them.
            kept.FCursor->FreeAllBlobs(true, false);
            // So is the memory the cursor keeps for its next BLOB read: an
            // input that left some allocated would be run again by libFuzzer
            // and then under its leak check, a cost of several inputs.
            kept.FCursor->FreeBlobReadMemory();
            // Unpositioned first, so that the refresh finds no record again.
            kept.FCursor->SetIndexPos(0);
            kept.FCursor->ForceRefreshUnpositioned();
            kept.FCursor->Refresh();
            // Pages the input read but did not change stay cached when the
            // files' stamp did not move: dropped, as a new open has none.
            kept.FCursor->FreeBuffers(false, false, false);
        } catch (const EVORKELEngineError& E) {
            NoteError("restore", E);
            kept.FCursor.reset();
            static_cast<void>(DamagedCopy({}, {}));
        }
        ForgetLastError();
    }

private:
    static TKeptTable& Instance() {
        static TKeptTable kept;
        return kept;
    }

    std::unique_ptr<TDatabase> FDatabase;
    std::unique_ptr<TVORKELCursor> FCursor;
};

}  // namespace fuzz_table
