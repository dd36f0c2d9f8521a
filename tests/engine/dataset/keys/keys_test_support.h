// The table of the key, range and Locate tests: T (ID, Grp, Name, Notes)
// with a unique index ByGrp on Grp;ID and an index ByName on Name, filled
// through a dataset with six records and one whose Name is null.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {

struct TKeyRow {
    int ID;
    int Grp;
    const char* Name;  // null: no value
};

inline const std::vector<TKeyRow>& KeyRows() {
    static const std::vector<TKeyRow> rows = {
        {1, 1, "apple"}, {2, 1, "Apricot"}, {3, 2, "banana"}, {4, 2, "cherry"},
        {5, 3, "日本語"}, {6, 3, "日光"},     {7, 4, nullptr},
    };
    return rows;
}

class KeysTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        MakeTable("T", KeyRows());
    }
    void MakeTable(const std::string& Name, const std::vector<TKeyRow>& Rows) {
        const auto [output, status] =
            probe_test::RunProbeOutput({"create", Dir(), Name, "ID:INTEGER,Grp:INTEGER,Name:VARCHAR(20),Notes:MEMO",
                                        "--index", "ByGrp:Grp;ID:unique", "--index", "ByName:Name"});
        ASSERT_EQ(status, 0) << output;
        TTestTable table;
        table.Bind(Dir(), Name);
        table.Open();
        for (const TKeyRow& row : Rows) {
            table.Append();
            table.FieldByName(u"ID")->SetAsInteger(row.ID);
            table.FieldByName(u"Grp")->SetAsInteger(row.Grp);
            if (row.Name != nullptr) table.FieldByName(u"Name")->SetAsString(U16(row.Name));
            table.Post();
        }
    }
    void OpenT(TTestTable& Table, const std::string& Index = "ByGrp") {
        Table.Bind(Dir(), "T");
        Table.IndexName = Index;
        Table.Open();
    }
    static int Id(TTestTable& Table) { return Table.FieldByName(u"ID")->AsInteger(); }
    // The IDs from the first record to the last.
    static std::vector<int> Ids(TTestTable& Table) {
        std::vector<int> ids;
        Table.First();
        while (!Table.Eof()) {
            ids.push_back(Id(Table));
            Table.Next();
        }
        return ids;
    }
    static void MoveToId(TTestTable& Table, int ID) {
        Table.First();
        while (!Table.Eof() && Id(Table) != ID) Table.Next();
        ASSERT_FALSE(Table.Eof());
    }
};

}  // namespace dataset_test
