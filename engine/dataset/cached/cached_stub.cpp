// Temporary until the key operations land.
#include "engine/dataset/base/vorkel_dataset.h"
namespace vorkeltb {
// These empty definitions share their signatures with those in cached_updates.cpp, so a program
// can link just one set.
void TVORKELDataSet::SaveFilterState() {}
void TVORKELDataSet::ClearFilterState() {}
void TVORKELDataSet::RestoreFilterState() {}
void TVORKELDataSet::BeginCachedUpdates() {}
void TVORKELDataSet::ApplyCachedUpdates() {}
void TVORKELDataSet::CancelCachedUpdates() {}
}
