// The query manager's defaults, its element classes, the alias list, the
// rights per statement kind and the source-table orderings.
#include "engine/sql/model/query_manager.h"

#include <gtest/gtest.h>

#include "engine/sql/model/source_alias_list.h"
#include "engine/sql/statement/statement_manager.h"

namespace {

using namespace vorkelsq;

// Checks the query manager and its parts in memory, without a session or database: statement
// managers are built on two null pointers and no SQL is prepared or executed. Each statement
// manager is declared before the queries made on it, so it outlives them when the test ends.
// Source tables either go into a query's list, which owns them, or live on the stack. The tests
// then compare what construction, sorting, name splitting and the rights lookup leave in the
// public fields and accessors.
TEST(QueryManager, NewQueryManagerHasTheDocumentedDefaults) {
    TVORKELStatementManager statement(nullptr, nullptr);
    TVORKELQueryManager q(&statement);
    EXPECT_EQ(q.FMaxNumOfRows, -1);
    EXPECT_EQ(q.FTopRows, -1);
    EXPECT_EQ(q.FLastAutoInc, -1);
    EXPECT_EQ(q.FIndexPageSize, 4096);
    EXPECT_EQ(q.FBlobBlockSize, 512);
    EXPECT_EQ(q.FUserMajorVersion, 1);
    EXPECT_EQ(q.FUserMinorVersion, 0);
    EXPECT_EQ(q.FDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(q.FTimeFormat, "hh:mm:ss.zzz ampm");
    EXPECT_EQ(q.FDecSeparator, '.');
    EXPECT_EQ(q.FDelimiter, ',');
    EXPECT_EQ(q.FSpaceChars, vorkellb::TVORKELCharSet{});
    EXPECT_EQ(q.FIncludeChars, vorkellb::TVORKELCharSet{});
    EXPECT_EQ(q.FMergeType, mtNone);
    EXPECT_EQ(q.SubSelectType, TVORKELSubSelectType::stNone);
    EXPECT_EQ(q.FQueryType, qtNone);
    EXPECT_EQ(q.MasterSourceTable(), nullptr);
    EXPECT_EQ(q.FStopWords->Count(), 0);
    EXPECT_FALSE(q.FFields);  // made on first use
    EXPECT_TRUE(q.FSourceTables.GetOwnsObjects());
    // Unlike FSourceTables, these two lists do not delete what they hold, so an object put in them
    // needs another owner.
    EXPECT_FALSE(q.FHiddenResultFields.GetOwnsObjects());
    EXPECT_FALSE(q.FLastSmallestTable.GetOwnsObjects());
    EXPECT_EQ(q.StatementManager(), &statement);
}

// SetFieldName fills ResultName only while that is still empty, so a name set beforehand, like
// Total, survives. The star leaves it empty, with AutoResultName true.
TEST(QueryManager, ResultFieldTakesItsFirstNameAsResultNameExceptStar) {
    TVORKELResultField star(nullptr);
    star.SetFieldName("*");
    EXPECT_EQ(star.ResultName, "");
    EXPECT_TRUE(star.AutoResultName);

    TVORKELResultField plain(nullptr);
    plain.SetFieldName("Amount");
    EXPECT_EQ(plain.ResultName, "Amount");
    plain.SetFieldName("Other");  // a name already set stays
    EXPECT_EQ(plain.ResultName, "Amount");

    TVORKELResultField named(nullptr);
    named.ResultName = "Total";
    named.SetFieldName("Amount");
    EXPECT_EQ(named.ResultName, "Total");
}

// Queries are handed over as raw pointers and belong to their parent from then on, whether made
// with new or by CreateQueryManager. The merge query has a sub-query of its own, so freeing has to
// reach more than one level down.
TEST(QueryManager, SubAndMergeQueriesAreOwnedAndFreedWithTheirQuery) {
    TVORKELStatementManager statement(nullptr, nullptr);
    auto top = std::make_unique<TVORKELQueryManager>(&statement);
    top->AddSubQuery(new TVORKELQueryManager(&statement));
    top->AddSubQuery(statement.CreateQueryManager());
    auto* merge = new TVORKELQueryManager(&statement);
    merge->AddSubQuery(new TVORKELQueryManager(&statement));
    top->AddMergeQuery(merge);
    EXPECT_EQ(top->SubQueries().GetCount(), 2);
    EXPECT_EQ(top->MergeQueries().GetCount(), 1);
    top.reset();  // the leak checker sees every query freed
}

TEST(QueryManager, EachStatementKindChecksItsRight) {
    struct Case {
        uint8_t Kind;
        bool Checked;
        TDatabaseRight Right;
    };
    // Where Checked is false, the Right column is only a filler: the loop compares it for checked
    // kinds alone.
    const Case cases[] = {
        {qtSelect, true, drRead},          {qtExportTable, true, drRead},     {qtInsert, true, drInsert},
        {qtImportTable, true, drInsert},   {qtUpdate, true, drUpdate},        {qtDelete, true, drDelete},
        {qtEmptyTable, true, drDelete},    {qtCreateTable, true, drCreate},   {qtCreateIndex, true, drCreate},
        {qtAlterTable, true, drAlter},     {qtDropTable, true, drDrop},       {qtDropIndex, true, drDrop},
        {qtRenameTable, true, drRename},   {qtOptimizeTable, true, drMaintain}, {qtVerifyTable, true, drMaintain},
        {qtRepairTable, true, drMaintain}, {qtUpgradeTable, true, drMaintain}, {qtBackup, true, drBackup},
        {qtRestore, true, drRestore},      {qtStartTransaction, false, drRead}, {qtRollback, false, drRead},
        {qtCommit, false, drRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        // Starts at a right that only the qtRestore row expects, so for the other checked kinds a
        // call that leaves the argument untouched fails the comparison.
        TDatabaseRight right = drRestore;
        EXPECT_EQ(TVORKELQueryManager::RightOfQueryType(c.Kind, right), c.Checked);
        if (c.Checked) {
            EXPECT_EQ(right, c.Right);
        }
    }
}

TEST(QueryManager, SourceTablesSortByOutputOrderAndByJoinOrder) {
    TVORKELStatementManager statement(nullptr, nullptr);
    TVORKELQueryManager q(&statement);
    const uint16_t outputs[] = {3, 1, 2};
    const uint16_t joins[] = {1, 3, 2};
    // Gives a the orders 3 and 1, b the orders 1 and 3, and c 2 in both, so the two sorts must end
    // in different sequences. The list frees the tables.
    for (int i = 0; i < 3; ++i) {
        auto* table = new TVORKELSourceTable(&q);
        table->FOutputOrder = outputs[i];
        table->FJoinOrder = joins[i];
        table->ResolveTableName(std::string(1, static_cast<char>('a' + i)));
        q.FSourceTables.Add(table);
    }
    // Reads the list in its present order, so it has to be called again after each sort.
    auto names = [&] {
        std::string out;
        for (int i = 0; i < 3; ++i) out += q.SourceTable(i)->TableName();
        return out;
    };
    q.FSourceTables.Sort(TVORKELQueryManager::CompareOutputOrder);
    // Output orders b=1, c=2, a=3 give "bca"; below, join orders a=1, c=2, b=3 give "acb", with a
    // at the front as the master table.
    EXPECT_EQ(names(), "bca");
    q.FSourceTables.Sort(TVORKELQueryManager::CompareJoinOrder);
    EXPECT_EQ(names(), "acb");
    EXPECT_EQ(q.MasterSourceTable()->TableName(), "a");
}

TEST(QueryManager, SourceTableNamesLoseTheDataExtensionAndKeepTheirDirectory) {
    TVORKELStatementManager statement(nullptr, nullptr);
    TVORKELQueryManager q(&statement);
    struct Case {
        const char* Name;
        const char* Database;
        const char* Table;
    };
    // The last backslash or slash splits directory from table. Slashes in the directory come back
    // as backslashes, a leading backslash is dropped, and the letter case of the name is kept.
    // With no alias given, the alias equals the table name.
    const Case cases[] = {
        {"customer.dat", "", "customer"},
        {"Customer", "", "Customer"},
        {"c:/data/t.dat", "c:\\data", "t"},
        {"\\Memory\\t", "Memory", "t"},
        {"db\\u", "db", "u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TVORKELSourceTable table(&q);
        table.ResolveTableName(c.Name);
        EXPECT_EQ(table.DatabaseName(), c.Database);
        EXPECT_EQ(table.TableName(), c.Table);
        EXPECT_EQ(table.AliasName(), c.Table);
    }
}

TEST(SourceAliasList, SortsAndFindsWithoutRegardToCase) {
    TVORKELSourceAliasStringList list;
    // Sorting is off while adding, so the names stay in the order they were added until Sort is
    // called.
    list.SetSorted(false);
    list.Add("beta");
    list.Add("ALPHA");
    list.Add("Gamma");
    list.Sort();
    ASSERT_EQ(list.Count(), 3);
    // A comparison by character code would put Gamma before beta, as capitals come first in ASCII.
    EXPECT_EQ(list[0], "ALPHA");
    EXPECT_EQ(list[1], "beta");
    EXPECT_EQ(list[2], "Gamma");
    list.SetSorted(true);
    int index = -1;
    EXPECT_TRUE(list.Find("GAMMA", index));
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(list.Find("Alpha", index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(list.Find("Delta", index));
    // A failed Find still sets index, to the place where the name would go: Delta belongs between
    // beta at 1 and Gamma at 2. The 0 of the previous search is overwritten.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.IndexOf("BETA"), 1);
}

}  // namespace
