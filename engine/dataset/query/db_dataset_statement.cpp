// TVORKELDBDataSet::PSExecuteStatement: provider SQL run through the
// dataset's database.
#include <memory>

#include "engine/dataset/base/db_dataset.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/dataset/query/vorkel_query.h"
#include "platform/db/params/params.h"

namespace vorkeltb {

// Runs a statement through FDatabase with flag 6 set meanwhile. Platform parameters are copied
// into a local TVORKELParams; a null or empty list passes null. If a result is wanted, a new query
// goes to the caller before Execute runs and is not deleted here.
int TVORKELDBDataSet::PSExecuteStatement(const platform::UnicodeString& SQL, platform::TParams* Params,
                                         platform::TDataSet** ResultSet) {
    const bool held = SetDBFlag(6, true);
    struct TRelease {
        TVORKELDBDataSet* Self;
        bool Held;
        ~TRelease() {
            // Leaves the flag set if SetDBFlag reported it held. Exceptions stop here because one
            // leaving a destructor would end the program.
            if (Held) return;
            try {
                Self->SetDBFlag(6, false);
            } catch (...) {
            }
        }
    } release{this, held};
    std::unique_ptr<TVORKELParams> params;
    if (Params != nullptr && Params->Count() > 0) {
        params = std::make_unique<TVORKELParams>();
        params->Assign(Params);
    }
    TVORKELQuery* query = nullptr;
    if (ResultSet != nullptr) {
        query = new TVORKELQuery(nullptr);
        *ResultSet = query;
    }
    return FDatabase->Execute(SQL, params.get(), query);
}

}  // namespace vorkeltb
