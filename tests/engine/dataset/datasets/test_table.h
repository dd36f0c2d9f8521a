// A small table dataset for the dataset tests: its CreateHandle opens a
// cursor on TableName in the bound database (the real table component adds
// its own properties on top of the same base).
#pragma once

#include <memory>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/db_dataset.h"
#include "tests/engine/dataset/dataset_test_support.h"

namespace dataset_test {

class TTestTable : public vorkeltb::TVORKELDBDataSet {
public:
    explicit TTestTable(platform::TComponent* AOwner = nullptr) : TVORKELDBDataSet(AOwner) {}
    ~TTestTable() override {
        Destroying();
        try {
            Close();
        } catch (...) {
        }
    }

    std::string TableName;
    std::string IndexName;
    bool Exclusive = false;
    int Handles = 0;         // cursors made
    std::string HiddenField;  // hidden in the cursor's definitions when set
    std::string Description;  // given to the second field when set

    vorkelen::TVORKELCursor* CreateHandle() override {
        auto cursor = std::make_unique<vorkelen::TVORKELCursor>(DBHandle(), false);
        cursor->SetTableName(TableName);
        cursor->SetExclusive(Exclusive);
        cursor->OpenCursor(false, false);
        if (!IndexName.empty()) cursor->SetIndexName(IndexName);
        if (!HiddenField.empty()) cursor->GetFieldDefinitionByName(HiddenField)->Hidden = true;
        if (!Description.empty()) cursor->GetFieldDefinition(2)->Description = Description;
        ++Handles;
        return cursor.release();
    }

    // Hooks the tests call directly.
    using TVORKELDataSet::FLayout;
    using TVORKELDataSet::InternalInitFieldDefs;
    using TDataSet::RestoreState;
    using TDataSet::SetTempState;
    using TVORKELDataSet::FFilterBuffer;
    // Keys and ranges, public as on the table component.
    using TVORKELDataSet::ApplyRange;
    using TVORKELDataSet::CancelRange;
    using TVORKELDataSet::EditKey;
    using TVORKELDataSet::EditRangeEnd;
    using TVORKELDataSet::EditRangeStart;
    using TVORKELDataSet::FindKey;
    using TVORKELDataSet::FindNearest;
    using TVORKELDataSet::GetIndexField;
    using TVORKELDataSet::GotoKey;
    using TVORKELDataSet::GotoNearest;
    using TVORKELDataSet::IndexFieldCount;
    using TVORKELDataSet::KeyFieldCount;
    using TVORKELDataSet::Ranged;
    using TVORKELDataSet::RestoreKeyBuffers;
    using TVORKELDataSet::SaveKeyBuffers;
    using TVORKELDataSet::SetCursorRange;
    using TVORKELDataSet::SetKey;
    using TVORKELDataSet::SetKeyFieldCount;
    using TVORKELDataSet::SetLinkRanges;
    using TVORKELDataSet::SetRange;
    using TVORKELDataSet::SetRangeEnd;
    using TVORKELDataSet::SetRangeStart;
    // Filter handles.
    using TVORKELDataSet::FExprFilter;
    using TVORKELDataSet::FFuncFilter;
    using TVORKELDataSet::FInternalFiltered;
    platform::TRecordBuffer Active() const { return ActiveBuffer(); }
    platform::TGetResult Read(platform::TRecordBuffer Buffer, platform::TGetMode Mode, bool DoCheck) {
        return GetRecord(Buffer, Mode, DoCheck);
    }
    // Runs Body in a temporary state.
    void InState(platform::TDataSetState State, const std::function<void()>& Body) {
        const platform::TDataSetState saved = SetTempState(State);
        try {
            Body();
        } catch (...) {
            RestoreState(saved);
            throw;
        }
        RestoreState(saved);
    }
    void Bind(const std::string& Dir, const std::string& Table) {
        SetDatabaseName(U16(Dir));
        TableName = Table;
    }
};

// A dataset without a table of its own: CreateHandle yields nothing.
class THandlelessDataSet : public vorkeltb::TVORKELDBDataSet {
public:
    explicit THandlelessDataSet(platform::TComponent* AOwner = nullptr) : TVORKELDBDataSet(AOwner) {}
    ~THandlelessDataSet() override {
        Destroying();
        try {
            Close();
        } catch (...) {
        }
    }
};

}  // namespace dataset_test
