// The dataset the dataset benchmarks read: the bare database dataset on one
// named table of its database, opened shared, so that what is timed is the
// dataset layer over the cursor and nothing of the table component.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/db_dataset.h"

namespace vorkel_bench {

class TBenchTable : public vorkeltb::TVORKELDBDataSet {
public:
    explicit TBenchTable(std::string TableName) : TVORKELDBDataSet(nullptr), FTableName(std::move(TableName)) {}
    ~TBenchTable() override {
        Destroying();
        Close();
    }
    vorkelen::TVORKELCursor* CreateHandle() override {
        auto cursor = std::make_unique<vorkelen::TVORKELCursor>(DBHandle(), false);
        cursor->SetTableName(FTableName);
        cursor->OpenCursor(false, false);
        return cursor.release();
    }

private:
    std::string FTableName;
};

}  // namespace vorkel_bench
