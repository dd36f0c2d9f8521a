// Temporary until the key operations land.
#include "engine/dataset/base/vorkel_dataset.h"
namespace vorkeltb {
void TVORKELDataSet::SaveFilterState() {}
void TVORKELDataSet::ClearFilterState() {}
void TVORKELDataSet::RestoreFilterState() {}
bool TVORKELDataSet::PSUpdateRecord(platform::TUpdateKind, platform::TDataSet*) { return false; }
std::exception_ptr TVORKELDataSet::PSGetUpdateException(std::exception_ptr E, const platform::EUpdateError* P) { return TDataSet::PSGetUpdateException(E, P); }
void TVORKELDataSet::PSReset() {}
void TVORKELDataSet::BeginCachedUpdates() {}
void TVORKELDataSet::ApplyCachedUpdates() {}
void TVORKELDataSet::CancelCachedUpdates() {}
void TVORKELDataSet::SetUpdateObject(TVORKELDataSetUpdateObject*) {}
TVORKELDataSet::TUpdateObjectLink::~TUpdateObjectLink() {}
}
