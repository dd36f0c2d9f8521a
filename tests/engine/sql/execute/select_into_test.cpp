// SELECT ... INTO: the table is made when the statement runs. A statement
// prepared and freed without running leaves the folder as it was: no new
// table, and an existing table of the INTO name keeps its rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/engine/sql/execute/select_test_support.h"
#include "tests/support/folder_files.h"

namespace selecttest {
namespace {

using test_support::FolderFiles;

class SelectIntoTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (k INTEGER, name VARCHAR(10), PRIMARY KEY (k))");
        Fill("t", {{"1", "pear"}, {"2", "apple"}, {"3", "fig"}});
        Run("CREATE TABLE kept (x FLOAT, y VARCHAR(4))");
        Fill("kept", {{"1.5", "one"}, {"2.5", "two"}});
        statement_.reset();
    }
    bool TableFileExists(const std::string& Name) const {
        return std::filesystem::exists(Dir() + "/" + Name + ".dat");
    }
};

TEST_F(SelectIntoTest, PreparedAndFreedUnrunLeavesTheFolderAsItWas) {
    const auto before = FolderFiles(Dir(), true);
    const char* const statements[] = {
        "SELECT k, name INTO fresh FROM t",
        "SELECT name INTO kept FROM t WHERE k > 1",
        "SELECT DISTINCT name INTO kept FROM t ORDER BY name",
        "SELECT COUNT(*) INTO fresh FROM t",
        "SELECT k, name FROM t ORDER BY name",
    };
    for (const char* sql : statements) {
        Prepare(sql);
        EXPECT_FALSE(TableFileExists("fresh")) << sql;
        statement_.reset();
        EXPECT_EQ(FolderFiles(Dir(), true), before) << sql;
    }
    EXPECT_EQ(Select("SELECT x, y FROM kept"), "1.5|one,2.5|two");
}

TEST_F(SelectIntoTest, RunningMakesTheTableWithTheRowsEveryTime) {
    Prepare("SELECT k, name INTO fresh FROM t WHERE k >= 2");
    vorkelen::TVORKELCursor* result = Execute();
    EXPECT_EQ(RowsOf(result), "2|apple,3|fig");
    EXPECT_EQ(statement_->RowsAffected(), 2);
    // Running the same statement again refills the table.
    EXPECT_EQ(RowsOf(Execute()), "2|apple,3|fig");
    statement_.reset();
    EXPECT_EQ(Select("SELECT k, name FROM fresh"), "2|apple,3|fig");

    // INTO an existing table replaces it when the statement runs.
    Prepare("SELECT name INTO kept FROM t WHERE k = 1");
    Execute();
    statement_.reset();
    EXPECT_EQ(Select("SELECT * FROM kept"), "pear");
}

}  // namespace
}  // namespace selecttest
