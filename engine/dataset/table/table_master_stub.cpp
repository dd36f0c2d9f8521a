// Temporary: master-detail until the key operations land.
#include "engine/dataset/table/vorkel_table.h"
namespace vorkeltb {
using namespace platform;
// Here the source is stored without a circularity check, and the empty bodies below mean no range
// follows the master. These members are also defined in table_master.cpp, so a program can link
// only one of them.
void TVORKELTable::SetMasterSource(TDataSource* Value) { FMasterLink->SetDataSource(Value); }
void TVORKELTable::GetDetailLinkFields(std::vector<TField*>& M, std::vector<TField*>& D) { M.clear(); D.clear(); }
void TVORKELTable::DoOnNewRecord() { TVORKELDBDataSet::DoOnNewRecord(); }
void TVORKELTable::SaveFilterState() {}
void TVORKELTable::RestoreFilterState() {}
void TVORKELTable::ApplyMasterRange() {}
void TVORKELTable::CheckMasterRange() {}
void TVORKELTable::MasterChanged() {}
void TVORKELTable::MasterDisabled() {}
void TVORKELTable::PSSetParams(TParams*) {}
}
