// Backup and restore of a database's tables through one backup file.
//
// Backup file (little-endian): the 16-byte signature digest, the engine
// version 45000 (8 bytes), the date and time the backup began (a calendar
// date-time double), the description, the table count (4 bytes) and the
// table names, then one section per table: the data file's name, the BLOB
// field count (4 bytes), the data file's size (8 bytes) and its copy stream;
// the index file's name, size and copy stream; and, only with BLOB fields,
// the BLOB file's name, size and copy stream. Strings are a length byte and
// that many bytes. A copy stream's length is not stored: a reader knows its
// end by the file size beside it.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/database/sessions/remote_request.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/text/user_format_text.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "platform/core/format_settings.h"
#include "platform/core/text.h"

namespace vorkelen {
namespace {

// A count and that many table names, as the server takes them.
void PackTableNames(TVORKELRemoteWire& Wire, const platform::TStringList& Tables) {
    Wire.PackValue<int32_t>(Tables.Count());
    for (int i = 0; i < Tables.Count(); ++i) Wire.PackString(Tables[i]);
}

// The engine version 4.50 with four decimals, as the header stores it.
constexpr int64_t kBackupEngineVersion = 45000;
// The longest string the file keeps: one length byte.
constexpr std::size_t kMaxStoredText = 255;

std::string Trimmed(std::string_view Text) {
    while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
    return std::string(Text);
}

// The part of Path after its last directory delimiter ("\", "/" or ":"); a
// "\" that ends a double-byte character is no delimiter.
std::string FileNamePart(std::string_view Path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < Path.size();) {
        const std::size_t next = vorkellb::cp932::NextCharIndex(Path, i);
        if (next - i == 1 && (Path[i] == '\\' || Path[i] == '/' || Path[i] == ':')) start = next;
        i = next;
    }
    return std::string(Path.substr(start));
}

bool HasExtension(const std::string& Name, const std::string& Extension) {
    return !Extension.empty() && vorkellb::RemoveFileExtension(Name, Extension).size() != Name.size();
}

// The local date and time as a calendar date-time, with its parts.
struct TMoment {
    vorkellb::TVORKELDayTime DayTime;
    double Value = 0;
};

TMoment LocalNow() {
    TMoment moment;
    moment.DayTime = vorkellb::LocalDayTimeNow();
    moment.Value = vorkellb::DayTimeToDateTime(moment.DayTime.Date, moment.DayTime.Time);
    return moment;
}

// The user's short date and long time.
std::string MomentText(const TMoment& Moment) {
    const platform::TFormatSettings settings = platform::GetFormatSettings();
    return vorkellb::FormatDateTimeText(
        platform::UnicodeToAnsi(settings.ShortDateFormat) + " " + platform::UnicodeToAnsi(settings.LongTimeFormat),
        Moment.DayTime);
}

// A string as the file keeps it: at most 255 bytes, never ending inside a
// double-byte character.
void WriteText(TVORKELEngineFile& File, std::string_view Text) {
    std::size_t end = 0;
    while (end < Text.size()) {
        const std::size_t next = vorkellb::cp932::NextCharIndex(Text, end);
        if (next > kMaxStoredText) break;
        end = next;
    }
    File.WriteString(std::string(Text.substr(0, end)));
}

template <class T>
void WriteNumber(TVORKELEngineFile& File, T Value) {
    uint8_t bytes[sizeof(T)];
    platform::WriteLE<T>(bytes, 0, Value);
    File.Write(bytes, sizeof(T));
}

// Reads every byte asked for, or raises 9217 with the backup file's name.
template <class T>
T ReadNumber(TVORKELEngineFile& File) {
    uint8_t bytes[sizeof(T)];
    File.Read(bytes, sizeof(T), false);
    return platform::ReadLE<T>(bytes);
}

std::string ReadText(TVORKELEngineFile& File) {
    std::string text;
    File.ReadString(text, false);
    return text;
}

// Reads the header's table names through a buffer of its own. The count
// comes from the file, and a damaged one asks for names until the file ends:
// two file reads a name cost far more than the names. A name the buffer
// cannot hold whole is read from the file itself, so that a short file fails
// with the file's own read error, after the same names as before.
class TNameReader {
public:
    explicit TNameReader(TVORKELEngineFile& File) : FFile(File), FStart(File.GetPos()) {}

    std::string Next() {
        // The longest name takes 256 bytes.
        if (FSize - FUsed < 256 && !FAtEnd) Refill();
        if (FUsed < FSize) {
            const std::size_t length = FBuffer[FUsed];
            if (FSize - FUsed - 1 >= length) {
                std::string name(reinterpret_cast<const char*>(FBuffer.get()) + FUsed + 1, length);
                FUsed += 1 + length;
                return name;
            }
        }
        FFile.Seek(FStart + static_cast<int64_t>(FUsed), 0);
        std::string name = ReadText(FFile);
        FStart = FFile.GetPos();
        FSize = 0;
        FUsed = 0;
        FAtEnd = false;
        return name;
    }
    // Passes over a name as Next does, without making its string: a restore
    // only needs the place behind the names.
    void Skip() {
        if (FSize - FUsed < 256 && !FAtEnd) Refill();
        if (FUsed < FSize) {
            const std::size_t length = FBuffer[FUsed];
            if (FSize - FUsed - 1 >= length) {
                FUsed += 1 + length;
                return;
            }
        }
        static_cast<void>(Next());
    }
    // Leaves the file just behind the last name read.
    void Finish() { FFile.Seek(FStart + static_cast<int64_t>(FUsed), 0); }

private:
    static constexpr int32_t kChunk = 65536;

    // Called with fewer than 256 bytes left, which move to the front. The
    // buffer is never cleared: only the bytes read into it are looked at.
    void Refill() {
        FStart += static_cast<int64_t>(FUsed);
        const std::size_t kept = FSize - FUsed;
        if (!FBuffer) {
            FBuffer.reset(new uint8_t[kChunk + 256]);
        } else if (kept > 0) {
            std::memmove(FBuffer.get(), FBuffer.get() + FUsed, kept);
        }
        FUsed = 0;
        FFile.Seek(FStart + static_cast<int64_t>(kept), 0);
        const int32_t count = FFile.Read(FBuffer.get() + kept, kChunk, true);
        FSize = kept + static_cast<std::size_t>(count);
        FAtEnd = count < kChunk;
    }

    TVORKELEngineFile& FFile;
    int64_t FStart;  // the file position of FBuffer[0]
    std::unique_ptr<uint8_t[]> FBuffer;
    std::size_t FSize = 0;  // the bytes read into FBuffer
    std::size_t FUsed = 0;
    bool FAtEnd = false;
};

// Closes a file without raising: used while another failure is on its way.
void CloseQuietly(TVORKELEngineFile& File) {
    try {
        File.CloseFile();
    } catch (...) {
        // The failure under way is the one to report.
    }
}

// Reads a backup file's header and section fields. Whatever the engine
// never writes (another signature than the engine's or the built-in one, a
// negative count or size, a stored name with a directory part) is a damaged
// backup: 12036 naming the backup file and the database.
class TBackupReader {
public:
    TBackupReader(TVORKELEngineFile& File, std::string DatabaseName)
        : FFile(File), FDatabaseName(std::move(DatabaseName)) {}

    void ReadSignature() {
        vorkellb::TMD5Digest digest{};
        FFile.Read(digest.data(), static_cast<int32_t>(digest.size()), false);
        if (!GetEngineManager().AcceptsSignatureDigest(digest)) RaiseInvalid();
    }
    // Reads the header's fields in order; each output is set as soon as it is read.
    void ReadHeader(double& DateTime, std::string& Description, int32_t& TableCount) {
        ReadSignature();
        static_cast<void>(ReadNumber<int64_t>(FFile));
        DateTime = ReadNumber<double>(FFile);
        Description = ReadText(FFile);
        TableCount = ReadNumber<int32_t>(FFile);
        if (TableCount < 0) RaiseInvalid();
    }
    // A stored table-file name: a plain name in the database's directory.
    std::string ReadFileName() {
        std::string name = ReadText(FFile);
        if (name.empty() || name == "." || name == ".." || FileNamePart(name) != name) RaiseInvalid();
        return name;
    }
    int32_t ReadBlobFieldCount() {
        const int32_t count = ReadNumber<int32_t>(FFile);
        if (count < 0 || count > 0xFFFF) RaiseInvalid();
        return count;
    }
    int64_t ReadFileSize() {
        const int64_t size = ReadNumber<int64_t>(FFile);
        if (size < 0) RaiseInvalid();
        return size;
    }
    [[noreturn]] void RaiseInvalid() const {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_BADSIGNATURE,
                                      {.DatabaseName = FDatabaseName, .TableName = FFile.FileName()});
    }

private:
    TVORKELEngineFile& FFile;
    std::string FDatabaseName;
};

// One of the database's lock-file locks, held for a scope. Release gives
// it back and raises a failure to do so; a lock still held when the scope is
// left by an exception is given back quietly, that exception being the one
// to report.
class TDatabaseLockHold {
public:
    using TLockCall = void (TVORKELDatabaseLockManager::*)();

    TDatabaseLockHold(TVORKELDatabaseLockManager* Locks, TLockCall Lock, TLockCall Unlock) : FUnlock(Unlock) {
        if (Locks != nullptr) (Locks->*Lock)();
        FLocks = Locks;
    }
    ~TDatabaseLockHold() {
        if (FLocks == nullptr) return;
        try {
            (FLocks->*FUnlock)();
        } catch (...) {
            // See above.
        }
    }
    TDatabaseLockHold(const TDatabaseLockHold&) = delete;
    TDatabaseLockHold& operator=(const TDatabaseLockHold&) = delete;

    void Release() {
        TVORKELDatabaseLockManager* locks = std::exchange(FLocks, nullptr);
        if (locks != nullptr) (locks->*FUnlock)();
    }

private:
    TVORKELDatabaseLockManager* FLocks = nullptr;
    TLockCall FUnlock;
};

// A table opened through the database for the backup, closed again when the
// scope ends; Close raises, the destructor does not.
class TOpenedTable {
public:
    TOpenedTable(TVORKELDatabaseManager& Database, const std::string& TableName)
        : FDatabase(Database),
          FTable(Database.OpenTable(TableName, TableName, false, false, false, false, false, true)) {}
    ~TOpenedTable() {
        if (FTable == nullptr) return;
        try {
            FDatabase.CloseTable(FTable, false, false, false, false);
        } catch (...) {
            // The failure under way is the one to report.
        }
    }
    TOpenedTable(const TOpenedTable&) = delete;
    TOpenedTable& operator=(const TOpenedTable&) = delete;

    TVORKELDatabaseTableServices* Get() const { return FTable; }
    void Close() { FDatabase.CloseTable(std::exchange(FTable, nullptr), false, false, false, false); }

private:
    TVORKELDatabaseManager& FDatabase;
    TVORKELDatabaseTableServices* FTable;
};

// A new backup file that is closed and deleted again unless it is kept:
// a failed backup leaves no file behind.
class TNewBackupFile {
public:
    explicit TNewBackupFile(const std::string& FileName) {
        FFile.SetFileName(FileName);
        FFile.SetExclusive(true);
        FFile.CreateFile();
    }
    ~TNewBackupFile() {
        if (FKept) return;
        CloseQuietly(FFile);
        try {
            FFile.DeleteFile();
        } catch (...) {
            // The backup's failure is the one to report.
        }
    }
    TNewBackupFile(const TNewBackupFile&) = delete;
    TNewBackupFile& operator=(const TNewBackupFile&) = delete;

    TVORKELEngineFile& File() { return FFile; }
    // Brings the file to the disk and closes it; it stays from now on.
    void Keep() {
        if (!FFile.BaseFile()->Flush(FFile.Handle())) {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_WRITEERR, {.TableName = FFile.FileName()});
        }
        FFile.CloseFile();
        FKept = true;
    }

private:
    TVORKELEngineFile FFile;
    bool FKept = false;
};

}  // namespace

void TVORKELDatabaseManager::DoLog(const std::string& Message) {
    if (OnLog) OnLog(Message);
}

void TVORKELDatabaseManager::CopyFileProgress(const std::string& FileName, uint16_t PercentDone) {
    if (!OnSteppedProgress) return;
    const TVORKELEngineManager& engine_manager = GetEngineManager();
    const char* kind = nullptr;
    if (HasExtension(FileName, engine_manager.DataExtension())) {
        kind = " (data)";
    } else if (HasExtension(FileName, engine_manager.IndexExtension())) {
        kind = " (indexes)";
    } else if (HasExtension(FileName, engine_manager.BlobExtension())) {
        kind = " (BLOBs)";
    } else {
        return;
    }
    OnSteppedProgress(vorkellb::ExtractNameWithoutExtension(FileName, {}) + kind, PercentDone);
}

// ---- Backup ----------------------------------------------------------------------------

bool TVORKELDatabaseManager::Backup(const std::string& BackupName, const std::string& BackupDescription,
                                    uint8_t Compression, const platform::TStringList& BackupTables,
                                    bool SendProgress, bool SendLog) {
    if (IsRemote()) {
        bool result = false;
        RunDatabaseRequest(
            *this, vorkelcn::REQUEST_BACKUP,
            [&](TVORKELRemoteWire& Wire) {
                Wire.PackValue<int32_t>(FRemoteID);
                Wire.PackString(BackupName);
                Wire.PackString(BackupDescription);
                Wire.PackValue<uint8_t>(Compression);
                PackTableNames(Wire, BackupTables);
                Wire.PackBoolean(SendProgress);
                Wire.PackBoolean(SendLog);
            },
            [&](TVORKELRemoteWire& Wire) { result = Wire.UnpackBoolean(); });
        return result;
    }
    CheckTransaction();
    const TMoment started = LocalNow();
    DoLog("Backup of database " + ProperDatabaseName() + " started at " + MomentText(started));
    const std::string& data_extension = GetEngineManager().DataExtension();
    const TVORKELCopyFileEvent progress = [this](const std::string& FileName, uint16_t PercentDone) {
        CopyFileProgress(FileName, PercentDone);
    };

    // One table file: its name, (for the data file) the BLOB field count, its
    // size and its copy stream.
    auto write_file = [&](TVORKELEngineFile& Backup, TVORKELEngineFile& File, const std::string& TableName,
                          const char* Kind, const int32_t* BlobFieldCount) {
        WriteText(Backup, FileNamePart(File.FileName()));
        if (BlobFieldCount != nullptr) WriteNumber<int32_t>(Backup, *BlobFieldCount);
        const int64_t size = File.GetSize();
        WriteNumber<int64_t>(Backup, size);
        DoLog("Backing up table " + TableName + Kind + std::to_string(size) + " bytes");
        File.CopyTo(Backup, Compression, progress, ProgressPercent());
    };

    auto write_table = [&](TVORKELEngineFile& Backup, const std::string& ListedName, const std::string& TableName) {
        DoLog("Starting backup of table " + TableName);
        TOpenedTable opened(*this, ListedName);
        // Only a table manager with files of its own can be copied.
        auto* table = dynamic_cast<TVORKELTableManager*>(opened.Get());
        if (table == nullptr) RaiseTableError(vorkelcn::VORKEL_OSEACCES, ListedName);
        const int32_t blob_field_count = table->GetBlobFieldCount();
        write_file(Backup, table->GetDataFile(), TableName, " (data) ", &blob_field_count);
        write_file(Backup, table->GetIndexFile(), TableName, " (index) ", nullptr);
        if (blob_field_count > 0) write_file(Backup, table->GetBlobFile(), TableName, " (BLOBs) ", nullptr);
        opened.Close();
        DoLog("Backup of table " + TableName + " completed");
    };

    try {
        // Every table's transaction byte: no other user writes while the
        // files are copied; readers go on.
        TDatabaseLockHold trans_lock(FLockManager.get(), &TVORKELDatabaseLockManager::TransLockDatabase,
                                     &TVORKELDatabaseLockManager::TransUnlockDatabase);
        TNewBackupFile backup(BackupName);
        DoLog("Backup file " + BackupName + " created");
        std::vector<std::string> listed;
        std::vector<std::string> names;
        for (int i = 0; i < BackupTables.Count(); ++i) {
            const std::string entry = Trimmed(BackupTables[i]);
            listed.push_back(vorkellb::RemoveFileExtension(entry, data_extension));
            names.push_back(vorkellb::ExtractNameWithoutExtension(entry, data_extension));
        }
        TVORKELEngineFile& file = backup.File();
        const vorkellb::TMD5Digest& signature = GetEngineManager().SignatureDigest();
        file.Write(signature.data(), static_cast<int32_t>(signature.size()));
        WriteNumber<int64_t>(file, kBackupEngineVersion);
        WriteNumber<double>(file, started.Value);
        WriteText(file, BackupDescription);
        WriteNumber<int32_t>(file, static_cast<int32_t>(names.size()));
        for (const std::string& name : names) WriteText(file, name);
        for (std::size_t i = 0; i < names.size(); ++i) write_table(file, listed[i], names[i]);
        // A backup is reported complete only once it is on the disk.
        backup.Keep();
        trans_lock.Release();
    } catch (const platform::Exception& E) {
        DoLog("Error during backup of database " + ProperDatabaseName() + " - " + E.what());
        return false;
    }
    DoLog("Backup of database " + ProperDatabaseName() + " completed at " + MomentText(LocalNow()));
    return true;
}

// ---- Backup information ---------------------------------------------------------------

bool TVORKELDatabaseManager::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                        double& BackupDateTime, platform::TStringList& BackupTables) {
    BackupTables.Clear();
    if (IsRemote()) {
        // Read whole before anything is handed out.
        bool result = false;
        std::string description;
        double date_time = 0;
        std::vector<std::string> names;
        RunDatabaseRequest(
            *this, vorkelcn::REQUEST_BACKUPINFO,
            [&](TVORKELRemoteWire& Wire) {
                Wire.PackValue<int32_t>(FRemoteID);
                Wire.PackString(BackupName);
            },
            [&](TVORKELRemoteWire& Wire) {
                result = Wire.UnpackBoolean();
                Wire.UnpackString(description);
                date_time = Wire.UnpackValue<double>();
                // Each name takes at least its 4-byte length, so a damaged
                // count cannot drive a long loop.
                const int32_t count = Wire.UnpackValue<int32_t>();
                if (count < 0 || count > Wire.RemainingReplySize() / 4) {
                    GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS,
                                                  {.RemoteName = FSessionManager->GetRemoteLocation()});
                }
                names.resize(static_cast<std::size_t>(count));
                for (std::string& name : names) Wire.UnpackString(name);
            });
        BackupDescription = description;
        BackupDateTime = date_time;
        BackupTables.Reserve(static_cast<int>(names.size()));
        for (std::string& name : names) BackupTables.Add(std::move(name));
        return result;
    }
    // The file closes itself on every path.
    TVORKELEngineFile backup;
    backup.SetFileName(BackupName);
    backup.SetExclusive(true);
    try {
        backup.OpenFile();
        TBackupReader reader(backup, ProperDatabaseName());
        int32_t count = 0;
        reader.ReadHeader(BackupDateTime, BackupDescription, count);
        // Each name takes at least its length byte, so a count past the bytes
        // left cannot all be read: room is made for no more names than fit.
        const int64_t left = std::max<int64_t>(backup.GetSize() - backup.GetPos(), 0);
        BackupTables.Reserve(static_cast<int32_t>(std::min<int64_t>(count, left)));
        TNameReader names(backup);
        for (int32_t i = 0; i < count; ++i) BackupTables.Add(names.Next());
        backup.CloseFile();
    } catch (...) {
        // Any failure only makes the answer False.
        return false;
    }
    return true;
}

// ---- Restore ----------------------------------------------------------------------------

bool TVORKELDatabaseManager::Restore(const std::string& BackupName, const platform::TStringList& BackupTables,
                                     bool SendProgress, bool SendLog) {
    if (IsRemote()) {
        bool result = false;
        RunDatabaseRequest(
            *this, vorkelcn::REQUEST_RESTORE,
            [&](TVORKELRemoteWire& Wire) {
                Wire.PackValue<int32_t>(FRemoteID);
                Wire.PackString(BackupName);
                PackTableNames(Wire, BackupTables);
                Wire.PackBoolean(SendProgress);
                Wire.PackBoolean(SendLog);
            },
            [&](TVORKELRemoteWire& Wire) { result = Wire.UnpackBoolean(); });
        return result;
    }
    CheckTransaction();
    DoLog("Restore of database " + ProperDatabaseName() + " started at " + MomentText(LocalNow()));
    const std::string& data_extension = GetEngineManager().DataExtension();
    const TVORKELCopyFileEvent progress = [this](const std::string& FileName, uint16_t PercentDone) {
        CopyFileProgress(FileName, PercentDone);
    };
    std::vector<std::string> wanted;
    for (int i = 0; i < BackupTables.Count(); ++i) {
        wanted.push_back(vorkellb::RemoveFileExtension(Trimmed(BackupTables[i]), data_extension));
    }

    // Expands one stored file into the database's directory. A failure
    // leaves the file as far as it was written (closed by its destructor).
    auto restore_file = [&](TVORKELEngineFile& Backup, const std::string& FileName, int64_t Size,
                            const std::string& TableName, const char* Kind) {
        TVORKELEngineFile target;
        target.SetFileName(FDirectory + FileName);
        target.SetInMemory(InMemory());
        target.SetExclusive(true);
        // Fails (11013) while any other open, in this process or another, has the file.
        target.CreateFile();
        DoLog("Restoring table " + TableName + Kind + std::to_string(Size) + " bytes");
        target.CopyFrom(Backup, Size, progress, ProgressPercent());
        target.CloseFile();
    };

    auto restore_section = [&](TVORKELEngineFile& Backup, TBackupReader& Reader) {
        const std::string data_name = Reader.ReadFileName();
        const int32_t blob_field_count = Reader.ReadBlobFieldCount();
        const int64_t data_size = Reader.ReadFileSize();
        const std::string stored_table = vorkellb::RemoveFileExtension(data_name, data_extension);
        // The index and BLOB files of a section belong to its data file's table.
        const std::string stored_base = vorkellb::RemoveFileExtension(data_name, {});
        auto read_other_name = [&] {
            std::string name = Reader.ReadFileName();
            if (vorkellb::CompareAnsiTextNoCase(vorkellb::RemoveFileExtension(name, {}), stored_base) != 0) {
                Reader.RaiseInvalid();
            }
            return name;
        };
        const std::string* table_name = nullptr;
        for (const std::string& entry : wanted) {
            if (vorkellb::CompareAnsiTextNoCase(entry, stored_table) == 0) {
                table_name = &entry;
                break;
            }
        }
        if (table_name == nullptr) {
            TVORKELEngineFile skipper;
            skipper.SkipFrom(Backup, data_size);
            const int file_count = blob_field_count > 0 ? 2 : 1;
            for (int i = 0; i < file_count; ++i) {
                read_other_name();
                skipper.SkipFrom(Backup, Reader.ReadFileSize());
            }
            return;
        }
        DoLog("Starting restore of table " + *table_name);
        restore_file(Backup, data_name, data_size, *table_name, " (data) ");
        const std::string index_name = read_other_name();
        restore_file(Backup, index_name, Reader.ReadFileSize(), *table_name, " (indexes) ");
        if (blob_field_count > 0) {
            const std::string blob_name = read_other_name();
            restore_file(Backup, blob_name, Reader.ReadFileSize(), *table_name, " (BLOBs) ");
        }
        DoLog("Restore of table " + *table_name + " completed");
    };

    try {
        TDatabaseLockHold trans_lock(FLockManager.get(), &TVORKELDatabaseLockManager::TransLockDatabase,
                                     &TVORKELDatabaseLockManager::TransUnlockDatabase);
        // The file closes itself on every path.
        TVORKELEngineFile backup;
        backup.SetFileName(BackupName);
        backup.SetExclusive(true);
        backup.OpenFile();
        DoLog("Backup file " + BackupName + " read");
        // Every table's read and write range: nobody else reads or writes
        // while the files are replaced.
        TDatabaseLockHold write_lock(FLockManager.get(), &TVORKELDatabaseLockManager::TransWriteLockDatabase,
                                     &TVORKELDatabaseLockManager::TransWriteUnlockDatabase);
        TBackupReader reader(backup, ProperDatabaseName());
        double date_time = 0;
        std::string description;
        int32_t count = 0;
        reader.ReadHeader(date_time, description, count);
        TNameReader names(backup);
        for (int32_t i = 0; i < count; ++i) names.Skip();
        names.Finish();
        for (int32_t i = 0; i < count; ++i) restore_section(backup, reader);
        write_lock.Release();
        backup.CloseFile();
        trans_lock.Release();
    } catch (const platform::Exception& E) {
        DoLog("Error during restore of database " + ProperDatabaseName() + " - " + E.what());
        return false;
    }
    DoLog("Restore of database " + ProperDatabaseName() + " completed at " + MomentText(LocalNow()));
    return true;
}

}  // namespace vorkelen
