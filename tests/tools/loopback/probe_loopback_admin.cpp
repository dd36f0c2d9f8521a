// The loopback server's administration answers, from a configuration in
// memory, with the server's error codes: users, databases and their users,
// procedures and their users (the procedure "Echo" gives its inputs back,
// any other returns nothing), scheduled events (kept as sent), and a log of
// one record.
#include <algorithm>
#include <string>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/support/text/text_utils.h"
#include "tests/tools/loopback/probe_loopback_server.h"

namespace loopback {

using namespace vorkelen;

namespace {

// The server's codes for procedures and scheduled events.
constexpr uint16_t kInvalidProcedure = 11299;
constexpr uint16_t kNoProcedure = 11300;
constexpr uint16_t kDuplicateProcedure = 11301;
constexpr uint16_t kNoProcedureUser = 11303;
constexpr uint16_t kDuplicateProcedureUser = 11304;
constexpr uint16_t kInvalidEvent = 11305;
constexpr uint16_t kNoEvent = 11306;
constexpr uint16_t kDuplicateEvent = 11307;

// An item that is absent raises an error, but one that is present and empty gives "". The handlers
// therefore check for empty names themselves.
std::string Str(const std::vector<Bytes>& Items, std::size_t Index) {
    if (Index >= Items.size()) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return std::string(Items[Index].begin(), Items[Index].end());
}

// The item must be exactly four bytes long; checking that first keeps ReadLE from reading beyond
// it.
int32_t I32(const std::vector<Bytes>& Items, std::size_t Index) {
    if (Index >= Items.size() || Items[Index].size() != 4) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return platform::ReadLE<int32_t>(Items[Index].data(), 0);
}

// The one name goes into each of the name fields, so the same helper serves users, databases,
// procedures and events. Callers go on to use their iterator without an else branch, so this must
// never return.
[[noreturn]] void Refuse(uint16_t Code, const std::string& Name) {
    GetEngineManager().RaiseError(Code, {.RemoteName = "Loopback", .UserName = Name, .DatabaseName = Name,
                                         .ProcedureName = Name, .EventName = Name});
}

// The count goes first so that the reader knows how many names follow; an empty map sends just a
// 0. Only the keys are used, so maps with different entry types can share this.
template <typename TMap>
void Names(TReply& Reply, const TMap& Map) {
    Reply.Value<int32_t>(static_cast<int32_t>(Map.size()));
    for (const auto& [name, entry] : Map) Reply.Text(name);
}

}  // namespace

// Returns true once a request is answered and false for a code that is not handled here, with
// Reply untouched. A refusal leaves through the exception raised by Refuse or by the item readers.
// Items are read by position, and where a request names an object, that name is item 0.
bool TServer::HandleAdmin(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply) {
    using namespace vorkelcn;
    // The connection limit belongs to the exchange only from version 40900 on. The same flag
    // governs reading it and sending it, so both directions agree: at 40800 the answer for a user
    // ends with the administrator byte.
    const bool limit = Version >= 40900;
    switch (Code) {
        case REQUEST_GETUSERNAMES:
            Names(Reply, ConfigUsers);
            return true;
        case REQUEST_GETUSER: {
            auto found = ConfigUsers.find(Str(Items, 0));
            if (found == ConfigUsers.end()) Refuse(VORKEL_REMOTENOUSER, Str(Items, 0));
            Reply.Text(found->second.Password);
            Reply.Text(found->second.Description);
            Reply.Value<uint8_t>(found->second.Administrator ? 1 : 0);
            if (limit) Reply.Value<uint16_t>(found->second.MaxConnections);
            return true;
        }
        case REQUEST_ADDUSER:
        case REQUEST_MODIFYUSER: {
            const std::string name = Str(Items, 0);
            if (name.empty()) Refuse(VORKEL_REMOTEINVUSER, name);
            // Adding and modifying share their code and differ only in how they read this flag:
            // one refuses a name that exists, the other a name that does not.
            const bool exists = ConfigUsers.count(name) != 0;
            if (Code == REQUEST_ADDUSER && exists) Refuse(VORKEL_REMOTEDUPUSER, name);
            if (Code == REQUEST_MODIFYUSER && !exists) Refuse(VORKEL_REMOTENOUSER, name);
            // The entry is built completely before it is stored, so a request that lacks the
            // password or description raises an error and leaves the configuration unchanged. It
            // also replaces the old entry whole: a modification without item 3 clears the
            // administrator flag.
            TUserEntry entry;
            entry.Password = Str(Items, 1);
            entry.Description = Str(Items, 2);
            entry.Administrator = Items.size() > 3 && !Items[3].empty() && Items[3][0] != 0;
            // The limit is taken only from a two-byte item in a version that has it; otherwise it
            // becomes 100, on a modification too.
            entry.MaxConnections = limit && Items.size() > 4 && Items[4].size() == 2
                                       ? platform::ReadLE<uint16_t>(Items[4].data(), 0)
                                       : uint16_t{100};
            ConfigUsers[name] = entry;
            return true;
        }
        case REQUEST_DELETEUSER:
            // erase returns the number of entries removed, so 0 means that the name was not there.
            // The other deletions of whole objects work the same way.
            if (ConfigUsers.erase(Str(Items, 0)) == 0) Refuse(VORKEL_REMOTENOUSER, Str(Items, 0));
            return true;
        case REQUEST_GETDBNAMES:
            Names(Reply, ConfigDatabases);
            return true;
        case REQUEST_GETPROCNAMES:
            Names(Reply, ConfigProcedures);
            return true;
        case REQUEST_GETDB: {
            auto found = ConfigDatabases.find(Str(Items, 0));
            if (found == ConfigDatabases.end()) Refuse(VORKEL_REMOTENODB, Str(Items, 0));
            Reply.Text(found->second.Description);
            Reply.Text(found->second.Path);
            return true;
        }
        case REQUEST_ADDDB:
        case REQUEST_MODIFYDB: {
            const std::string name = Str(Items, 0);
            // "Memory" and "Remote_Query" are reserved in any letter case, so "MEMORY" is refused
            // as well, both for adding and for modifying.
            if (name.empty() || vorkellb::CompareAnsiTextNoCase(name, "Memory") == 0 ||
                vorkellb::CompareAnsiTextNoCase(name, "Remote_Query") == 0)
                Refuse(VORKEL_REMOTEINVDB, name);
            const bool exists = ConfigDatabases.count(name) != 0;
            if (Code == REQUEST_ADDDB && exists) Refuse(VORKEL_REMOTEDUPDB, name);
            if (Code == REQUEST_MODIFYDB && !exists) Refuse(VORKEL_REMOTENODB, name);
            // The subscript creates the entry when adding and finds the existing one when
            // modifying. Working through the reference changes just the description and the path,
            // so the database's users survive a modification.
            TDatabaseEntry& entry = ConfigDatabases[name];
            entry.Description = Str(Items, 1);
            entry.Path = Str(Items, 2);
            return true;
        }
        case REQUEST_DELETEDB:
            if (ConfigDatabases.erase(Str(Items, 0)) == 0) Refuse(VORKEL_REMOTENODB, Str(Items, 0));
            return true;
        case REQUEST_GETPROC: {
            auto found = ConfigProcedures.find(Str(Items, 0));
            if (found == ConfigProcedures.end()) Refuse(kNoProcedure, Str(Items, 0));
            Reply.Text(found->second.Description);
            return true;
        }
        case REQUEST_ADDPROC:
        case REQUEST_MODIFYPROC: {
            const std::string name = Str(Items, 0);
            if (name.empty()) Refuse(kInvalidProcedure, name);
            const bool exists = ConfigProcedures.count(name) != 0;
            if (Code == REQUEST_ADDPROC && exists) Refuse(kDuplicateProcedure, name);
            if (Code == REQUEST_MODIFYPROC && !exists) Refuse(kNoProcedure, name);
            // Only the description is assigned, which keeps the procedure's user list when it is
            // modified.
            ConfigProcedures[name].Description = Str(Items, 1);
            return true;
        }
        case REQUEST_DELETEPROC:
            if (ConfigProcedures.erase(Str(Items, 0)) == 0) Refuse(kNoProcedure, Str(Items, 0));
            return true;
        case REQUEST_GETDBUSERNAMES:
        case REQUEST_GETPROCUSERNAMES:
        case REQUEST_GETDBUSER:
        case REQUEST_GETPROCUSER:
        case REQUEST_ADDDBUSER:
        case REQUEST_ADDPROCUSER:
        case REQUEST_MODIFYDBUSER:
        case REQUEST_MODIFYPROCUSER:
        case REQUEST_DELETEDBUSER:
        case REQUEST_DELETEPROCUSER: {
            // Ten requests share this block. This flag picks the map and the error codes, and the
            // later tests pick the action; a new database request must be added to this list or it
            // would be looked up among the procedures.
            const bool database = Code == REQUEST_GETDBUSERNAMES || Code == REQUEST_GETDBUSER ||
                                  Code == REQUEST_ADDDBUSER || Code == REQUEST_MODIFYDBUSER ||
                                  Code == REQUEST_DELETEDBUSER;
            // Both maps have the same type, so the reference is bound to the chosen one itself and
            // changes made through it reach the configuration.
            auto& objects = database ? ConfigDatabases : ConfigProcedures;
            auto found = objects.find(Str(Items, 0));
            if (found == objects.end())
                Refuse(database ? VORKEL_REMOTENODB : kNoProcedure, Str(Items, 0));
            auto& users = found->second.Users;
            // The name lists are answered before item 1 is read, because Str would raise an error
            // for a request that carries only the object's name.
            if (Code == REQUEST_GETDBUSERNAMES || Code == REQUEST_GETPROCUSERNAMES) {
                Names(Reply, users);
                return true;
            }
            const std::string user = Str(Items, 1);
            const bool exists = users.count(user) != 0;
            const uint16_t missing = database ? VORKEL_REMOTENODBUSER : kNoProcedureUser;
            const uint16_t duplicate = database ? VORKEL_REMOTEDUPDBUSER : kDuplicateProcedureUser;
            if (Code == REQUEST_GETDBUSER || Code == REQUEST_GETPROCUSER) {
                if (!exists) Refuse(missing, user);
                // The subscript would insert a missing user, so the existence check has to stay in
                // front of it.
                Reply.Value<int32_t>(users[user]);
            } else if (Code == REQUEST_ADDDBUSER || Code == REQUEST_ADDPROCUSER) {
                if (exists) Refuse(duplicate, user);
                // The number is stored as sent, with no check of its range. The right side of the
                // assignment is evaluated first, so a malformed item 2 raises its error before the
                // user is inserted.
                users[user] = I32(Items, 2);
            } else if (Code == REQUEST_MODIFYDBUSER || Code == REQUEST_MODIFYPROCUSER) {
                if (!exists) Refuse(missing, user);
                users[user] = I32(Items, 2);
            } else {
                // Only the two deletion codes are left at this point.
                if (!exists) Refuse(missing, user);
                users.erase(user);
            }
            return true;
        }
        case REQUEST_GETEVENTNAMES:
            Names(Reply, ConfigEvents);
            return true;
        case REQUEST_ADDEVENT:
        case REQUEST_MODIFYEVENT: {
            const std::string name = Str(Items, 0);
            if (name.empty()) Refuse(kInvalidEvent, name);
            const bool exists = ConfigEvents.count(name) != 0;
            if (Code == REQUEST_ADDEVENT && exists) Refuse(kDuplicateEvent, name);
            if (Code == REQUEST_MODIFYEVENT && !exists) Refuse(kNoEvent, name);
            // Reading the name has already shown that there is at least one item, so begin() + 1
            // is valid. The items {name, a, b} are kept as {a, b}, without looking at their
            // contents.
            ConfigEvents[name] = std::vector<Bytes>(Items.begin() + 1, Items.end());
            return true;
        }
        case REQUEST_GETEVENT: {
            auto found = ConfigEvents.find(Str(Items, 0));
            if (found == ConfigEvents.end()) Refuse(kNoEvent, Str(Items, 0));
            // The stored items go back in the order they came, without the name. The constant
            // double after them is added by the server and is not part of what the client sent.
            for (const Bytes& item : found->second) Reply.Item(item);
            Reply.Value<double>(45000.5);
            return true;
        }
        case REQUEST_DELETEEVENT:
            if (ConfigEvents.erase(Str(Items, 0)) == 0) Refuse(kNoEvent, Str(Items, 0));
            return true;
        case REQUEST_GETLOGCOUNT:
            // This must agree with the record request below, which looks at no index and gives the
            // same single record each time.
            Reply.Value<int32_t>(1);
            return true;
        case REQUEST_GETLOGRECORD: {
            // The version and the session number come from the running server, and the other
            // fields are constants that a test can compare against. A current session is required,
            // since its ID is read.
            TVORKELLogRecord record;
            record.DateTime = 45000.25;
            record.Category = lcWarning;
            record.EventType = leLogin;
            record.Text = "Logged in";
            record.ServerVersion = Version;
            record.ClientAddress = "127.0.0.1";
            record.ClientUser = "admin";
            record.ClientRequest = REQUEST_LOGIN;
            record.ClientRequestName = "REQUEST_LOGIN";
            record.ClientSession = Current->ID;
            // The image starts out as zeros, so bytes that WriteImage does not set have a known
            // value.
            Bytes image(LogRecordSize, 0);
            record.WriteImage(image.data());
            Reply.Item(image);
            return true;
        }
        case REQUEST_PROCEDURE: {
            // The procedure name is compared directly and not looked up in ConfigProcedures, so
            // these calls work without the procedure having been added. For "Echo" the items after
            // the name must already have the form of a reply.
            if (Str(Items, 0) == "Echo") {
                for (std::size_t i = 1; i < Items.size(); ++i) Reply.Item(Items[i]);
            } else if (Str(Items, 0) == "Many") {
                // One output more than a client has room for.
                constexpr uint16_t count = 1025;
                // The reply holds the count, then all the definitions, then all the values, not
                // definition and value in pairs.
                Reply.Value<uint16_t>(count);
                Bytes image(768, 0);
                for (uint16_t i = 0; i < count; ++i) {
                    vorkelcn::TVORKELFieldDefinition definition;
                    // The loop counts from 0 but fields count from 1: the first is number 1,
                    // "Out1", and the last is number 1025, "Out1025".
                    definition.FieldNum = static_cast<uint16_t>(i + 1);
                    definition.FieldName = "Out" + std::to_string(i + 1);
                    definition.DataType = vorkelcn::dtInteger;
                    definition.DataSize = 4;
                    definition.WriteImage(image.data());
                    Reply.Item(image);
                }
                // The four bytes after the first are the integer 7 in little-endian order,
                // matching the DataSize of 4 in the definitions.
                const uint8_t value[5] = {1, 7, 0, 0, 0};
                for (uint16_t i = 0; i < count; ++i) Reply.Item(value, sizeof value);
            } else {
                // A count of zero in the same 16-bit form as above, so no definitions or values
                // follow.
                Reply.Value<uint16_t>(0);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace loopback
