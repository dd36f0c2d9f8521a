// TVORKELDatabase::Execute: SQL run on the database through a query.
#include <memory>

#include "engine/dataset/database/database.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/dataset/query/vorkel_query.h"

namespace vorkeltb {

int32_t TVORKELDatabase::Execute(const platform::UnicodeString& SQL, TVORKELParams* Params, TVORKELQuery* Query) {
    // 1.
    SetConnected(true);
    // 2.
    std::unique_ptr<TVORKELQuery> own;
    if (Query == nullptr) {
        // Created without an owner component, so own alone frees it, after RowsAffected has been
        // read.
        own = std::make_unique<TVORKELQuery>(nullptr);
        Query = own.get();
    }
    // 3.
    Query->Close();
    // A query passed in is redirected as well: session, database name and SQL set here replace
    // what it had before.
    Query->SetSessionName(FSessionName);
    Query->SetDatabaseName(FDatabaseName);
    Query->SetSQL(SQL);
    if (Params != nullptr) Query->Params().Assign(Params);
    // 4.
    Query->ExecSQL();
    return Query->RowsAffected();
}

}  // namespace vorkeltb
