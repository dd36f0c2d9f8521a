// The loopback server's answers to the statement requests: a statement
// manager per statement ID on the client's database, prepared and executed
// by the local engine. A SELECT's result cursor is registered among the
// session's cursors, so the client reads it with the cursor requests.
// Parameters are not served.
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_packing.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/model/sql_types.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "tests/tools/loopback/probe_loopback_server.h"

namespace loopback {

using namespace vorkelen;

namespace {

// Request items are addressed by position, so a request with too few items raises
// VORKEL_UNCOMPRESS here instead of reading past the vector.
const Bytes& ItemAt(const std::vector<Bytes>& Items, std::size_t Index) {
    if (Index >= Items.size()) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return Items[Index];
}
// The length must be exactly 4 before the little-endian read: the bytes 2C 01 00 00 give 300,
// while an empty or 2-byte item raises VORKEL_UNCOMPRESS.
int32_t Int32Of(const Bytes& Value) {
    if (Value.size() != 4) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return platform::ReadLE<int32_t>(Value.data(), 0);
}
// Unlike Int32Of this does not raise on a wrong length: an empty item counts as false, and only
// the first byte of a longer one is looked at.
bool FlagOf(const Bytes& Value) { return !Value.empty() && Value[0] != 0; }

}  // namespace

// The reply has no field names, so the order of the writes below, with their version conditions,
// is the format the client reads. Called from the prepare request once the statement is known to
// be a SELECT.
void TServer::PackResultSet(TReply& Reply, int32_t StatementID, vorkelsq::TVORKELStatementManager& Statement) {
    auto* result = Statement.QueryManager() != nullptr
                       ? dynamic_cast<TVORKELCursor*>(Statement.QueryManager()->FResultCursor)
                       : nullptr;
    // Catches both a statement without a query manager and a result that is not a TVORKELCursor,
    // since the dynamic_cast gives null for the latter.
    if (result == nullptr) GetEngineManager().RaiseError(vorkelcn::VORKEL_OSEBADF);
    int32_t id = 0;
    // A statement prepared again keeps the cursor ID of its first result. With NextObjectID at
    // 101, the first prepare registers the cursor as 101 and moves the counter to 102; the second
    // finds 101 and only replaces the pointer stored under it.
    if (auto found = Current->ResultCursorIDs.find(StatementID); found != Current->ResultCursorIDs.end()) {
        id = found->second;
    } else {
        id = NextObjectID++;
        Current->ResultCursorIDs[StatementID] = id;
    }
    // The map holds a plain pointer to a cursor that the statement owns, so this entry has to be
    // replaced or erased whenever the statement's result changes or goes away.
    Current->Cursors[id] = result;
    if (Statement.IsLiveResult()) {
        TVORKELDatabaseManager* database = result->GetDatabaseManager();
        Reply.Text(database->Name());
        if (Version >= 42400) {
            int32_t databaseID = 0;
            // Looks the ID up by comparing manager pointers, because the map is keyed by ID. The
            // value stays 0 if the result's database is not among the session's databases.
            for (const auto& [key, open] : Current->Databases)
                if (open == database) databaseID = key;
            Reply.Value<int32_t>(databaseID);
        }
    }
    // Result-set information: the client never closes or frees it here.
    Reply.Value<int32_t>(id);
    Reply.Text(result->GetTableName());
    Reply.Value<uint8_t>(result->GetExclusive() ? 1 : 0);
    Reply.Value<uint8_t>(result->GetTemporary() ? 1 : 0);
    Reply.Value<uint8_t>(1);
    Reply.Value<uint8_t>(result->GetSourceTable() ? 1 : 0);
    PackStaticInfo(Reply, *result);
    // The fields as the result shows them, an expression field with its tree.
    Reply.Value<uint16_t>(result->GetFieldCount());
    // One buffer serves all the fields. It is zeroed again for each one, so that bytes WriteImage
    // leaves alone go out as 0 and not as remains of the field before.
    Bytes image(768, 0);
    for (uint16_t position = 1; position <= result->GetFieldCount(); ++position) {
        const vorkelcn::TVORKELFieldDefinition& field = *result->GetFieldDefinition(position);
        std::fill(image.begin(), image.end(), 0);
        field.WriteImage(image.data());
        Reply.Item(image);
        // The tree's size and bytes follow directly after the image of their own field, and only
        // for expression fields, so a reader has to check each image before it knows what the next
        // item is.
        if (field.ExpressionField) {
            Bytes packed;
            // A server up to 4.05 numbers the token types the older way.
            vorkellb::TVORKELExprToken* tree = vorkellb::CopyExpressionTree(field.ExpressionTokens);
            // The renumbering changes the tree it is given, which is why it works on a copy and
            // leaves the field's own tokens as the engine needs them.
            if (Version < 40600) vorkellb::EncodePackedTokenTypes(tree);
            try {
                vorkellb::PackExpressionTree(tree, packed);
            } catch (...) {
                // The copy is a raw pointer, so it has to be freed by hand on the failing path as
                // well as after a successful pack.
                vorkellb::FreeExpressionTree(tree);
                throw;
            }
            vorkellb::FreeExpressionTree(tree);
            Reply.Value<int32_t>(static_cast<int32_t>(packed.size()));
            Reply.Item(packed);
        }
    }
    PackCursorInfo(Reply, *result);
    Reply.Value<uint8_t>(result->GetIndexPos());
}

// Returns false for codes it does not serve, without having read an item or touched the reply. A
// bad ID or a malformed item raises an engine error instead.
bool TServer::HandleStatements(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply) {
    using namespace vorkelcn;
    // Handled ahead of the other three codes because item 0 is a database ID here, and a statement
    // ID for them.
    if (Code == REQUEST_CREATESTMT) {
        auto found = Current->Databases.find(Int32Of(ItemAt(Items, 0)));
        if (found == Current->Databases.end()) GetEngineManager().RaiseError(VORKEL_OSEBADF);
        // Statements draw their IDs from the same counter as result cursors, so the two never
        // share a number.
        const int32_t id = NextObjectID++;
        Current->Statements[id] = std::make_shared<vorkelsq::TVORKELStatementManager>(found->second);
        Reply.Value<int32_t>(id);
        return true;
    }
    if (Code != REQUEST_PREPARESTMT && Code != REQUEST_EXECUTESTMT && Code != REQUEST_FREESTMT) return false;
    const int32_t id = Int32Of(ItemAt(Items, 0));
    auto found = Current->Statements.find(id);
    if (found == Current->Statements.end()) GetEngineManager().RaiseError(VORKEL_OSEBADF);
    vorkelsq::TVORKELStatementManager& statement = *found->second;
    switch (Code) {
        case REQUEST_PREPARESTMT: {
            const Bytes& text = ItemAt(Items, 2);
            // The client sends the text's byte count in front of it. For the 8-byte text "SELECT
            // 1" item 1 must hold 8, or the request is refused before anything is prepared.
            if (Int32Of(ItemAt(Items, 1)) != static_cast<int32_t>(text.size())) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            // Items 5 and 6 are read only from version 40900 on. For a lower version both
            // arguments are 1, and a request that ends at item 4 is complete.
            const bool positions = Version >= 40900;
            // The wish for a live result and the row limit are set first, so that they are in
            // place when PrepareStatement runs.
            statement.SetWantLiveResult(FlagOf(ItemAt(Items, 3)));
            statement.SetMaxNumOfRows(Int32Of(ItemAt(Items, 4)));
            statement.PrepareStatement(std::string(text.begin(), text.end()),
                                       positions ? Int32Of(ItemAt(Items, 5)) : 1, positions ? Int32Of(ItemAt(Items, 6)) : 1);
            Reply.Value<uint8_t>(statement.StatementType());
            Reply.Value<uint8_t>(statement.IsLiveResult() ? 1 : 0);
            Reply.Value<uint8_t>(statement.InPlaceResult() ? 1 : 0);
            Reply.Value<uint8_t>(statement.SelectAllColumns() ? 1 : 0);
            // The comparison is strict: version 40300 itself does not get this value.
            if (Version > 40300) Reply.Value<int32_t>(0);
            if (statement.StatementType() == vorkelsq::qtSelect) {
                PackResultSet(Reply, id, statement);
            } else if (Version >= 40100) {
                Reply.Text(statement.TableName());
            }
            return true;
        }
        case REQUEST_EXECUTESTMT: {
            // No parameters: a count of 0, then the flags.
            if (ItemAt(Items, 1).size() != 2 || ItemAt(Items, 1)[0] != 0 || ItemAt(Items, 1)[1] != 0)
                GetEngineManager().RaiseError(VORKEL_OSUNKNOWN, {.Message = "parameters are not served"});
            // The version is tested first, so item 2 is not looked for below 41100, where a
            // request may end at item 1.
            const bool plan = Version >= 41100 && FlagOf(ItemAt(Items, 2));
            TVORKELCursor* result = nullptr;
            std::string planText;
            statement.ExecuteStatement(result, 0, nullptr, nullptr, plan, planText, false, false, false);
            Reply.Value<double>(statement.ExecutionTime());
            Reply.Value<int32_t>(statement.RowsAffected());
            if (plan) {
                Reply.Value<int32_t>(static_cast<int32_t>(planText.size()));
                Reply.Text(planText);
            }
            if (statement.StatementType() == vorkelsq::qtSelect) {
                // The refilled result, under the ID the client knows.
                if (result == nullptr) GetEngineManager().RaiseError(VORKEL_OSEBADF);
                // Execution hands out no new ID. A SELECT without a result cursor registered by
                // its prepare is refused, as the client would have no ID to read the rows with.
                auto known = Current->ResultCursorIDs.find(id);
                if (known == Current->ResultCursorIDs.end()) GetEngineManager().RaiseError(VORKEL_OSEBADF);
                Current->Cursors[known->second] = result;
                PackCursorInfo(Reply, *result);
            } else if (statement.StatementType() == vorkelsq::qtStartTransaction && Version >= 40600) {
                Reply.Value<int32_t>(0);
            }
            return true;
        }
        default:
            // Only REQUEST_FREESTMT gets here, as the test above the switch let just three codes
            // through. The cursor's entry goes first: erasing the statement drops the owner of
            // that cursor, and the session must not keep a pointer to it.
            if (auto known = Current->ResultCursorIDs.find(id); known != Current->ResultCursorIDs.end()) {
                Current->Cursors.erase(known->second);
                Current->ResultCursorIDs.erase(known);
            }
            Current->Statements.erase(found);
            return true;
    }
}

}  // namespace loopback
