// The loopback server's answers to the statement requests: a statement
// manager per statement ID on the client's database, prepared and executed
// by the local engine. Parameters and SELECT results are not served.
#include <memory>
#include <string>

#include "engine/sql/model/sql_types.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "tests/tools/probe_loopback_server.h"

namespace loopback {

using namespace vorkelen;

namespace {

// The index is checked before use because the item count comes from the request. A request with
// too few items ends in VORKEL_UNCOMPRESS, and this relies on RaiseError throwing.
const Bytes& ItemAt(const std::vector<Bytes>& Items, std::size_t Index) {
    if (Index >= Items.size()) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return Items[Index];
}
// Exactly four bytes, low byte first: 05 00 00 00 gives 5. Shorter or longer items are refused,
// not padded or cut.
int32_t Int32Of(const Bytes& Value) {
    if (Value.size() != 4) GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS);
    return platform::ReadLE<int32_t>(Value.data(), 0);
}
// An empty item counts as false, and bytes after the first are ignored.
bool FlagOf(const Bytes& Value) { return !Value.empty() && Value[0] != 0; }

}  // namespace

// Returns false, with Reply untouched, for a code that is not a statement request. Failures leave
// as engine exceptions, not through the result.
bool TServer::HandleStatements(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply) {
    using namespace vorkelcn;
    if (Code == REQUEST_CREATESTMT) {
        auto found = Current->Databases.find(Int32Of(ItemAt(Items, 0)));
        if (found == Current->Databases.end()) GetEngineManager().RaiseError(VORKEL_OSEBADF);
        // The number is taken only after the database is found, so a refused request uses none up.
        const int32_t id = NextObjectID++;
        Current->Statements[id] = std::make_shared<vorkelsq::TVORKELStatementManager>(found->second);
        Reply.Value<int32_t>(id);
        return true;
    }
    // This must precede the read of item 0, which holds a statement ID only for these three codes.
    // It also leaves REQUEST_FREESTMT as the sole code reaching the default case.
    if (Code != REQUEST_PREPARESTMT && Code != REQUEST_EXECUTESTMT && Code != REQUEST_FREESTMT) return false;
    const int32_t id = Int32Of(ItemAt(Items, 0));
    auto found = Current->Statements.find(id);
    if (found == Current->Statements.end()) GetEngineManager().RaiseError(VORKEL_OSEBADF);
    vorkelsq::TVORKELStatementManager& statement = *found->second;
    switch (Code) {
        case REQUEST_PREPARESTMT: {
            const Bytes& text = ItemAt(Items, 2);
            // Item 1 repeats the byte length of item 2: "DROP TABLE t" must come with 12.
            if (Int32Of(ItemAt(Items, 1)) != static_cast<int32_t>(text.size())) GetEngineManager().RaiseError(VORKEL_UNCOMPRESS);
            // Items 5 and 6 are read only from version 40900 on; older clients get 1 for both.
            const bool positions = Version >= 40900;
            statement.PrepareStatement(std::string(text.begin(), text.end()),
                                       positions ? Int32Of(ItemAt(Items, 5)) : 1, positions ? Int32Of(ItemAt(Items, 6)) : 1);
            // The type is known only after preparing. Raising here comes before anything is
            // written to Reply.
            if (statement.StatementType() == vorkelsq::qtSelect)
                GetEngineManager().RaiseError(VORKEL_OSUNKNOWN, {.Message = "SELECT results are not served"});
            Reply.Value<uint8_t>(statement.StatementType());
            Reply.Value<uint8_t>(statement.IsLiveResult() ? 1 : 0);
            Reply.Value<uint8_t>(statement.InPlaceResult() ? 1 : 0);
            Reply.Value<uint8_t>(statement.SelectAllColumns() ? 1 : 0);
            // Strictly greater, unlike the other version tests: a 40300 client gets no such field.
            if (Version > 40300) Reply.Value<int32_t>(0);
            if (Version >= 40100) Reply.Text(statement.TableName());
            return true;
        }
        case REQUEST_EXECUTESTMT: {
            // No parameters: a count of 0, then the flags.
            if (ItemAt(Items, 1).size() != 2 || ItemAt(Items, 1)[0] != 0 || ItemAt(Items, 1)[1] != 0)
                GetEngineManager().RaiseError(VORKEL_OSUNKNOWN, {.Message = "parameters are not served"});
            // The version test comes first, so an older client's request without item 2 is not
            // refused by ItemAt.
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
            if (statement.StatementType() == vorkelsq::qtStartTransaction && Version >= 40600) Reply.Value<int32_t>(0);
            return true;
        }
        default:
            // Drops the map's reference, so `statement` must not be used afterwards. Freeing the
            // same ID again raises VORKEL_OSEBADF in the lookup above.
            Current->Statements.erase(found);
            return true;
    }
}

}  // namespace loopback
