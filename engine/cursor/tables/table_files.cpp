// Deleting and renaming a closed table, its headers (with the password that
// opens an encrypted one), the header values of a closed table, and the file
// moves of the maintenance operations (backup copies, restoring a rebuilt
// table under the real name).
#include <array>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/path_utils.h"

namespace vorkelen {

namespace {

// The version byte of the current table format.
constexpr uint8_t CurrentTableVersion = 6;

}  // namespace

// ---- Delete and rename ---------------------------------------------------------------------

void TVORKELCursor::DeleteTable() {
    CheckNotReset();
    if (GetIsRemote()) return RemoteDeleteTable();
    CheckTransaction();
    CheckNotOpen();
    // A valid table file, and its password known or given, before anything goes.
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    FDatabaseManager->DeleteTable(FTableName);
}

void TVORKELCursor::RenameTable(const std::string& NewTableName) {
    CheckNotReset();
    if (GetIsRemote()) return RemoteRenameTable(NewTableName);
    CheckTransaction();
    CheckNotOpen();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    const std::string name = vorkellb::ExtractNameWithoutExtension(vorkellb::ConvertForwardSlashes(NewTableName),
                                                                   GetEngineManager().DataExtension());
    FDatabaseManager->RenameTable(FTableName, FDatabaseManager, vorkellb::CutTextAtChar(name, MaxCursorTableNameLength),
                                  false);
}

// ---- Headers -----------------------------------------------------------------------------------

void TVORKELCursor::GetDataHeader(vorkelcn::TVORKELDataHeader& Header, std::string& Password) {
    CheckNotReset();
    Password.clear();
    TVORKELSessionManager* session = GetSessionManager();
    if (GetIsRemote()) return RemoteGetDataHeader(Header, Password);
    if (FIsOpen) {
        Table().GetDataHeader(Header);
        if (Header.Encrypted) {
            if (TVORKELPassword* found = session->FindPasswordByDigest(Header.Digest)) Password = found->Password();
        }
        return;
    }

    TVORKELEngineManager& manager = GetEngineManager();
    const std::string& extension = FTemporary ? manager.DataTempExtension() : manager.DataExtension();
    // Closed again on every path by its destructor.
    TVORKELEngineFile file;
    file.SetFileName(FDatabaseManager->Directory() +
                     vorkellb::ForceFileExtension(FTableName, manager.DataExtension(), extension));
    file.SetInMemory(FDatabaseManager->InMemory());
    file.OpenFile();
    std::array<uint8_t, vorkelcn::DataHeaderSize> image{};
    int32_t count = 0;
    {
        TVORKELEngineFileLock lock(file);
        file.Seek(0, 0);
        count = file.Read(image.data(), static_cast<int32_t>(image.size()), true);
    }
    // A short file holds no header: the bytes never read are not judged.
    if (count < static_cast<int32_t>(image.size())) RaiseCursorError(vorkelcn::VORKEL_BADSIGNATURE);
    Header.ReadImage(image.data());
    if (!TVORKELEngineManager::ValidVersion(Header.VersionNum)) RaiseCursorError(vorkelcn::VORKEL_BADSIGNATURE);
    // Older formats convert with the upgrade of old tables.
    if (Header.VersionNum != CurrentTableVersion) RaiseCursorError(vorkelcn::VORKEL_OLDVERSION);
    if (!manager.AcceptsSignatureDigest(Header.FileSignature)) RaiseCursorError(vorkelcn::VORKEL_BADSIGNATURE);
    if (!Header.Encrypted) return;
    for (;;) {
        if (TVORKELPassword* found = session->FindPasswordByDigest(Header.Digest)) {
            Password = found->Password();
            return;
        }
        // The session's handler may add passwords; without one, or when the
        // user gives up, the table cannot be used.
        if (!session->AskForPassword()) RaiseCursorError(vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    }
}

void TVORKELCursor::GetIndexHeader(vorkelcn::TVORKELIndexHeader& Header) {
    if (FRemoteTable) Header = FRemoteTable->IndexHeader;
    else if (FIsOpen) Table().GetIndexHeader(Header);
}

void TVORKELCursor::GetBlobHeader(vorkelcn::TVORKELBlobHeader& Header) {
    if (FIsOpen) Table().GetBlobHeader(Header);
}

bool TVORKELCursor::IndexExists(const std::string& NewName) { return Table().IndexExists(NewName); }

// ---- Header values of an open or closed table ------------------------------------------------

std::string TVORKELCursor::GetDescription() {
    if (FRemoteTable) return FRemoteTable->DataHeader.Description;
    if (FIsOpen) return Table().GetDescription();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.Description;
}

double TVORKELCursor::GetLastUpdated() {
    if (FIsOpen) return Table().GetLastUpdated();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.LastUpdated + vorkelcn::LastUpdatedBias;
}

bool TVORKELCursor::GetEncrypted() {
    if (FRemoteTable) return FRemoteTable->DataHeader.Encrypted;
    if (FIsOpen) return Table().GetEncrypted();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.Encrypted;
}

std::string TVORKELCursor::GetPassword() {
    if (FIsOpen) return Table().GetPassword();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return password;
}

// ---- File moves of the maintenance operations ---------------------------------------------------

void TVORKELCursor::InternalBackupTable() {
    FDatabaseManager->RenameTable(FTableName, FDatabaseManager, FTableName, true);
}

void TVORKELCursor::InternalRestoreTable(TVORKELDatabaseManager* ActualDatabaseManager,
                                         const std::string& ActualTableName) {
    FDatabaseManager->RenameTable(FTableName, ActualDatabaseManager, ActualTableName, false);
}

void TVORKELCursor::InternalBackupIndex(TVORKELDatabaseManager* TempDatabaseManager) {
    Table().InternalBackupIndex(TempDatabaseManager);
}

void TVORKELCursor::InternalRestoreIndex(TVORKELDatabaseManager* TempDatabaseManager, bool RemoveOnly,
                                         bool RemoveBackup) {
    Table().InternalRestoreIndex(TempDatabaseManager, RemoveOnly, RemoveBackup);
}

}  // namespace vorkelen
