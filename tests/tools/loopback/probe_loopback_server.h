// The loopback database server of vorkel-probe (probe_loopback_server.cpp):
// the reply builder, the per-client session with its databases and cursors,
// and the server with its test switches. Request handlers live in
// probe_loopback_requests.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "platform/core/byte_image.h"
#include "tests/tools/probe.h"

namespace vorkelsq {
class TVORKELStatementManager;
}  // namespace vorkelsq

namespace vorkelen {
class TVORKELCursor;
class TVORKELDatabaseManager;
class TVORKELSessionManager;
}  // namespace vorkelen

namespace loopback {

using Bytes = std::vector<uint8_t>;

struct TReply {
    Bytes Area;
    std::size_t LastItemAt = 0;
    void Item(const void* Data, std::size_t Size);
    void Item(const Bytes& Data) { Item(Data.data(), Data.size()); }
    void Text(const std::string& Value);
    template <typename T>
    void Value(T V) {
        uint8_t bytes[sizeof(T)];
        platform::WriteLE<T>(bytes, 0, V);
        Item(bytes, sizeof(T));
    }
};

struct TServerSession {
    int32_t ID = 0;
    bool Encrypted = false;
    std::unique_ptr<vorkelen::TVORKELSessionManager> Manager;
    std::map<int32_t, vorkelen::TVORKELDatabaseManager*> Databases;
    std::map<int32_t, vorkelen::TVORKELCursor*> Cursors;
    // Freed before the cursors and databases (shared_ptr: the type is only
    // declared here).
    std::map<int32_t, std::shared_ptr<vorkelsq::TVORKELStatementManager>> Statements;
    // The ID of each statement's result cursor among Cursors: the statement
    // owns that cursor.
    std::map<int32_t, int32_t> ResultCursorIDs;
    ~TServerSession();
};

class TServer {
public:
    explicit TServer(const probe::Args& A);
    ~TServer();
    int Run();

private:
    struct TDrop {
        uint16_t Code;
        int Count;
    };
    void Serve(int Fd);
    bool ReadRequest(int Fd, uint16_t& Code, std::vector<Bytes>& Items, bool Plain);
    bool SendReply(int Fd, uint16_t ResultCode, const TReply& Reply, bool Plain);
    bool SendCallback(int Fd);
    void ErrorReply(TReply& Reply, const vorkelen::EVORKELEngineError& E);
    void LogRequest(uint16_t Code, const std::vector<Bytes>& Items);
    // probe_loopback_requests.cpp
    void Handle(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply);
    void PackCursorInfo(TReply& Reply, vorkelen::TVORKELCursor& Cursor);
    void PackStaticInfo(TReply& Reply, vorkelen::TVORKELCursor& Cursor);
    vorkelen::TVORKELCursor& CursorOf(const Bytes& Item);
    // probe_loopback_admin.cpp: users, databases, procedures, events and
    // the log from a small configuration in memory; false for other codes.
    bool HandleAdmin(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply);
    // probe_loopback_tables.cpp: locks, whole-table operations, streams,
    // full-text parameters and indexes; false for other codes.
    bool HandleTables(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply);
    bool HandleFilters(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply);
    // probe_loopback_blobs.cpp: open, free and free all; the changed values
    // of an append or modify (their count at item CountAt) into the open
    // values of the server's cursor.
    bool HandleBlobs(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply);
    void TakeDirtyBlobs(vorkelen::TVORKELCursor& Cursor, const std::vector<Bytes>& Items, std::size_t CountAt);
    // ---- record blocks (probe_loopback_blocks.cpp) ----
    // The ten record-block requests; false for other codes.
    bool HandleBlocks(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply);
    // --overstate CODE: the first reply to CODE announces one record more
    // than it carries.
    int OverstateCode = -1;
    // ---- end of record blocks
    // probe_loopback_statements.cpp: create, prepare, execute and free.
    bool HandleStatements(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply);
    // A prepared SELECT's result cursor: registered among the cursors, then
    // its database (live results), result-set information, static table
    // information, fields and position.
    void PackResultSet(TReply& Reply, int32_t StatementID, vorkelsq::TVORKELStatementManager& Statement);
    // Asks the client for a callback filter's verdict on one record (filter
    // callback on the line of the request being served).
    bool AskFilter(int32_t CursorID, const uint8_t* Record, int32_t RecordSize, int32_t RecordNumber);
    int CurrentFd = -1;
    struct TDatabaseEntry {
        std::string Description;
        std::string Path;
        std::map<std::string, int32_t> Users;
    };
    struct TUserEntry {
        std::string Password;
        std::string Description;
        bool Administrator = false;
        uint16_t MaxConnections = 0;
    };
    std::map<std::string, TUserEntry> ConfigUsers;
    std::map<std::string, TDatabaseEntry> ConfigDatabases;
    std::map<std::string, TDatabaseEntry> ConfigProcedures;
    std::map<std::string, std::vector<Bytes>> ConfigEvents;

    std::string Directory;
    int64_t Version = 45000;
    int IdleMs = 20000;
    std::string UserName;
    std::string UserPassword;
    std::vector<TDrop> Drops;
    std::map<uint16_t, int> Seen;
    int CutCode = -1;
    int DelayCode = -1;
    int DelayMs = 0;
    int CallbackType = 0;
    int CallbackCode = -1;
    bool CallbackSent = false;
    std::FILE* Log = nullptr;
    void* Cipher = nullptr;
    int32_t CipherSize = 0;
    int32_t NextSessionID = 1;
    int32_t NextObjectID = 100;
    std::map<int32_t, std::unique_ptr<TServerSession>> Sessions;
    TServerSession* Current = nullptr;
};

}  // namespace loopback
