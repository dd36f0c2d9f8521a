// Helpers of the table component tests: a fixture whose tables are made by
// vorkel-probe in the scratch folder, rows inserted and read back through
// the probe (another process), and a table component bound to the folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/table/vorkel_table.h"
#include "tests/engine/dataset/dataset_test_support.h"

namespace dataset_test {

class TableTest : public DatasetTest {
protected:
    // Runs the probe with these arguments and expects it to succeed.
    std::string Probe(const std::vector<std::string>& Args) {
        const auto [output, status] = probe_test::RunProbeOutput(Args);
        EXPECT_EQ(status, 0) << output;
        return output;
    }
    // The probe's answer, failure included.
    std::string ProbeAnyway(const std::vector<std::string>& Args) { return probe_test::RunProbeOutput(Args).first; }
    void Insert(const std::string& Table, const std::string& Row) { Probe({"insert", Dir(), Table, Row}); }
    std::string Rows(const std::string& Table, const std::vector<std::string>& Options = {}) {
        std::vector<std::string> args{"rows", Dir(), Table};
        args.insert(args.end(), Options.begin(), Options.end());
        return Probe(args);
    }
    // A table component on Name in the scratch folder (not opened).
    std::unique_ptr<vorkeltb::TVORKELTable> NewTable(const std::string& Name) {
        auto table = std::make_unique<vorkeltb::TVORKELTable>();
        table->SetDatabaseName(U16(Dir()));
        table->SetTableName(U16(Name));
        return table;
    }
};

}  // namespace dataset_test
