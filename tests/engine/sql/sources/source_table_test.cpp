// A source table's name resolution and the column loader of source rows.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/sql/sources/source_test_support.h"

namespace sourcetest {
namespace {

// Each case builds a fresh TVORKELSourceTable, because one ResolveTableName call fills the
// database, table and alias names, and a reused table would carry the alias of the case before it.
TEST_F(SourceTest, ResolveTableNameSplitsDirectoriesAndKeepsPlainNames) {
    statement_ = std::make_unique<TVORKELStatementManager>(&S().Session(), &S().Database());
    query_ = std::make_unique<TVORKELQueryManager>(statement_.get());
    // The extension comes from the engine manager and not from a literal, so the two cases that
    // append it follow whatever data extension is configured.
    const std::string extension = vorkelen::GetEngineManager().DataExtension();
    // What the cases fix: the data extension is dropped, forward slashes turn into backslashes,
    // the backslash before Memory goes, and a name without a directory takes the directory of the
    // database. So "c:/data/t" gives "c:\data" and "t".
    const struct {
        std::string Name, Database, Table;
    } cases[] = {
        {"c:\\data\\t" + extension, "c:\\data", "t"},
        {"c:/data/t", "c:\\data", "t"},
        {"\\Memory\\t", "Memory", "t"},
        {"t" + extension, S().Database().Directory(), "t"},
        {"Plain", S().Database().Directory(), "Plain"},
    };
    for (const auto& c : cases) {
        TVORKELSourceTable table(query_.get());
        table.ResolveTableName(c.Name);
        EXPECT_EQ(table.DatabaseName(), c.Database) << c.Name;
        EXPECT_EQ(table.TableName(), c.Table) << c.Name;
        EXPECT_EQ(table.AliasName(), c.Table) << c.Name;
    }
    // An alias set before the name is resolved has to survive; the loop above shows the table name
    // filling the alias when none was set.
    TVORKELSourceTable aliased(query_.get());
    aliased.SetAliasName("q");
    aliased.ResolveTableName("t");
    EXPECT_EQ(aliased.AliasName(), "q");
}

TEST_F(SourceTest, OpenedTableOpensItsTableInItsDirectory) {
    IntTable("T", {"X"});
    Rows("T", {{7}});
    // Passing false skips the join conversion, which a query over one table does not need.
    Prepare("SELECT * FROM \"" + Dir() + "/T\"", false);
    TVORKELSourceTable* table = query_->MasterSourceTable();
    EXPECT_EQ(table->TableName(), "T");
    ASSERT_NE(table->Cursor(), nullptr);
    EXPECT_TRUE(table->Cursor()->GetReadOnly());
    EXPECT_TRUE(table->Cursor()->GetSourceTable());
    EXPECT_EQ(RowText(), "7");
    uint16_t number = 0;
    std::string name;
    table->FindFirstFieldName(number, name);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(name, "X");
    // The lookup ignores letter case, and 0 can mean "no such column" because column numbers start
    // at 1.
    EXPECT_EQ(table->FindField("x"), 1);
    EXPECT_EQ(table->FindField("nothing"), 0);
}

TEST_F(SourceTest, ColumnValuesHaveTheSizesOfTheirTypes) {
    table_manager_test::TTableSpec spec;
    spec.Fields = {cursor_test::Field("I", vorkelcn::dtInteger), cursor_test::Field("S", vorkelcn::dtString, 0, 8),
                   cursor_test::Field("M", vorkelcn::dtBlob, vorkelcn::stMemo),
                   cursor_test::Field("G", vorkelcn::dtBlob, vorkelcn::stGraphic),
                   cursor_test::Field("E", vorkelcn::dtBlob, vorkelcn::stMemo)};
    table_test::LayOut(spec.Fields);
    S().Create("V", spec);
    {
        // The block ends the use of this cursor before Prepare opens the same table through the
        // query.
        vorkelen::TVORKELCursor& cursor = Open("V");
        std::vector<uint8_t> buffer = NewBuffer(cursor);
        const int32_t i = 42;
        cursor.PutField(1, buffer.data(), &i, false, false);
        char text[9] = "abc";
        cursor.PutField(2, buffer.data(), text, false, false);
        int32_t size = 0;
        // A blob is opened on the record buffer before PutBlob fills it, and it is freed only
        // after AppendRecord has stored the record. Column 5 is never written, which makes it the
        // NULL case below.
        cursor.OpenBlob(3, buffer.data(), 2, false, false, size);
        cursor.PutBlob(3, buffer.data(), 0, "hello", 5, false);
        cursor.OpenBlob(4, buffer.data(), 2, false, false, size);
        cursor.PutBlob(4, buffer.data(), 0, "\x01\x02\x03", 3, false);
        cursor.AppendRecord(buffer.data(), false, true, false, false, false);
        cursor.FreeBlob(3, buffer.data(), false, false);
        cursor.FreeBlob(4, buffer.data(), false, false);
        Free(cursor);
    }
    Prepare("SELECT * FROM V", false);
    TVORKELSourceTable* table = query_->MasterSourceTable();
    // Strings and memos count a closing zero byte: "abc" has size 4 and "hello" size 6. The
    // graphic keeps its bare 3 bytes, and the NULL memo still has size 1, a single zero.
    const struct {
        uint16_t Field;
        int32_t Size;
        bool Null;
        std::string Bytes;
    } cases[] = {
        {1, 4, false, std::string("\x2A\0\0\0", 4)},
        {2, 4, false, std::string("abc\0", 4)},
        {3, 6, false, std::string("hello\0", 6)},
        {4, 3, false, "\x01\x02\x03"},
        {5, 1, true, std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        TVORKELExprToken token;
        token.TokenType = vorkellb::etFIELD;
        token.DataSource = table;
        token.FieldNumber = c.Field;
        query_->GetSourceColumnValue(nullptr, token);
        EXPECT_EQ(token.IsNull, c.Null) << c.Field;
        EXPECT_EQ(token.DataSize(), c.Size) << c.Field;
        // The comparison takes its length from the expected bytes, so zero bytes inside or at the
        // end of a value are compared too instead of ending the string early.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.Value()), c.Bytes.size()), c.Bytes) << c.Field;
    }
    // Without a data source a column reads NULL.
    TVORKELExprToken orphan;
    orphan.TokenType = vorkellb::etFIELD;
    query_->GetSourceColumnValue(nullptr, orphan);
    EXPECT_TRUE(orphan.IsNull);
}

}  // namespace
}  // namespace sourcetest
