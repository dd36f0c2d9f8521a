// TVORKELDataSet: the update object link and provider support.
#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/errors/engine_error.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {

using namespace platform;

// ---- Update object ------------------------------------------------------------------------------------------

void TVORKELDataSet::SetUpdateObject(TVORKELDataSetUpdateObject* Value) {
    TVORKELDataSetUpdateObject* old = FUpdateObject.Object;
    if (Value == old) return;
    if (old != nullptr && old->GetDataSet() == this) old->SetDataSet(nullptr);
    // Stored before SetDataSet() is called, so an implementation that calls back with the same
    // object stops at the equality test above.
    FUpdateObject.Object = Value;
    if (Value == nullptr) return;
    TVORKELDataSet* other = Value->GetDataSet();
    // An object taken from another dataset is first released there, which clears that dataset's
    // link as well as the object's.
    if (other != nullptr && other != this) other->SetUpdateObject(nullptr);
    Value->SetDataSet(this);
}

TVORKELDataSet::TUpdateObjectLink::~TUpdateObjectLink() {
    // The object is left alone if it has since been linked to another dataset.
    if (Object != nullptr && Object->GetDataSet() == Owner) Object->SetDataSet(nullptr);
}

// ---- Provider support ------------------------------------------------------------------------------------------

bool TVORKELDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
    if (!OnUpdateRecord) return false;
    TUpdateAction action = uaFail;
    OnUpdateRecord(Delta, UpdateKind, action);
    // Just uaApplied counts as handled; uaSkip, for example, returns false like a missing handler.
    return action == uaApplied;
}

std::exception_ptr TVORKELDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
    try {
        // Rethrown to find its type, so E must not be empty. Engine errors are wrapped with their
        // code, the previous code or 0, and E itself; others go to the platform's version.
        std::rethrow_exception(E);
    } catch (const EVORKELEngineError& e) {
        return std::make_exception_ptr(
            EUpdateError(e.what(), std::string(), e.ErrorCode(), Prev != nullptr ? Prev->ErrorCode() : 0, E));
    } catch (...) {
    }
    return TDataSet::PSGetUpdateException(E, Prev);
}

void TVORKELDataSet::PSReset() {
    TDataSet::PSReset();
    if (FHandle != nullptr) FHandle->Refresh();
}

}  // namespace vorkeltb
