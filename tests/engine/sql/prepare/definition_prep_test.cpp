// The definitions that CREATE TABLE, CREATE INDEX and ALTER TABLE hand to
// the cursor: the automatic record-ID primary index, pseudo-columns in keys,
// the full-text slot, the PRIMARY KEY element first, the definition limits,
// and the column and primary-key alterations over an existing table.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/values/field_definition.h"
#include "tests/engine/sql/prepare/prepare_test_support.h"

namespace preparetest {
namespace {

class DefinitionPrepTest : public PrepareTest {
protected:
    const vorkelcn::TVORKELIndexDefinition& Index(TVORKELQueryManager& Query, std::size_t Position) {
        static const vorkelcn::TVORKELIndexDefinition none{};
        return Query.FIndexDefinitions[Position] ? *Query.FIndexDefinitions[Position] : none;
    }
    // The field names in definition order, each with its FieldNum.
    static std::string Fields(TVORKELQueryManager& Query) {
        std::string text;
        for (uint16_t i = 0; i < Query.FFieldCount; ++i) {
            if (!text.empty()) text += ",";
            text += Query.FFieldDefinitions[i]->FieldName + ":" + std::to_string(Query.FFieldDefinitions[i]->FieldNum);
        }
        return text;
    }
};

TEST_F(DefinitionPrepTest, CreateTableIndexes) {
    // Without PRIMARY KEY: the record ID is the primary key.
    TVORKELQueryManager& plain = Prep("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    EXPECT_EQ(Fields(plain), "a:1,b:2");
    EXPECT_EQ(Index(plain, 0).KeyFieldCount, 1);
    EXPECT_EQ(Index(plain, 0).KeyFields[0], -1);
    EXPECT_EQ(plain.FIndexCount, 0);
    ASSERT_TRUE(plain.FIndexDefinitions[31]);
    EXPECT_EQ(Index(plain, 31).KeyFieldCount, 0);
    EXPECT_EQ(Index(plain, 31).IndexName, "");

    // Pseudo-columns in any letter case, DESC flags, the full-text slot.
    TVORKELQueryManager& keys = Prep("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (recordHASH, a DESC) "
                                     "TEXT INDEX (b, a))");
    const vorkelcn::TVORKELIndexDefinition& primary = Index(keys, 0);
    ASSERT_EQ(primary.KeyFieldCount, 2);
    EXPECT_EQ(primary.KeyFields[0], -2);
    EXPECT_EQ(primary.KeyFields[1], 1);
    EXPECT_FALSE(primary.KeyDescendingFields[0]);
    EXPECT_TRUE(primary.KeyDescendingFields[1]);
    EXPECT_TRUE(primary.KeyDescending);
    const vorkelcn::TVORKELIndexDefinition& text = Index(keys, 31);
    EXPECT_EQ(text.IndexName, "Sys Text");
    EXPECT_EQ(text.KeyCompressionType, vorkelcn::icFull);
    EXPECT_TRUE(text.NoKeyStatistics);
    ASSERT_EQ(text.KeyFieldCount, 2);
    EXPECT_EQ(text.KeyFields[0], 2);
    EXPECT_EQ(text.KeyFields[1], 1);

    // The PRIMARY KEY element takes position 0 even when written after a
    // UNIQUE column, and the table is created.
    TVORKELQueryManager& order = Prep("CREATE TABLE u (a INTEGER UNIQUE, b INTEGER PRIMARY KEY, c INTEGER UNIQUE)");
    EXPECT_EQ(order.FIndexCount, 2);
    EXPECT_EQ(Index(order, 0).KeyFields[0], 2);
    EXPECT_EQ(Index(order, 0).IndexName, "");
    EXPECT_EQ(Index(order, 1).IndexName, "a");
    EXPECT_EQ(Index(order, 2).IndexName, "c");
    stmt_.reset();
    Exec("CREATE TABLE u (a INTEGER UNIQUE, b INTEGER PRIMARY KEY, c INTEGER UNIQUE)");
    vorkelen::TVORKELCursor& created = Open("u");
    EXPECT_EQ(created.GetIndexDefinition(0)->KeyFields[0], 2);
    EXPECT_EQ(created.GetIndexCount(), 2);
    Free(created);

    // An index column that names no field.
    auto unknown = PrepError("CREATE TABLE t (a INTEGER, PRIMARY KEY (a, nope))");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->Code, vorkelcn::VORKEL_SQLPARSE);
    EXPECT_NE(unknown->Message.find("column name"), std::string::npos) << unknown->Message;
}

TEST_F(DefinitionPrepTest, DefinitionLimitsAreTheEnginesErrors) {
    auto columns = [](int Count, const std::string& Suffix) {
        std::string text;
        for (int i = 0; i < Count; ++i) text += (i > 0 ? ", c" : "c") + std::to_string(i) + Suffix;
        return text;
    };
    auto names = [](int Count) {
        std::string text;
        for (int i = 0; i < Count; ++i) text += (i > 0 ? ", c" : "c") + std::to_string(i);
        return text;
    };
    struct Case {
        std::string Sql;
        uint16_t Code;
    };
    const std::vector<Case> cases{
        {"CREATE TABLE t (" + columns(1025, " INTEGER") + ")", vorkelcn::VORKEL_FLDLIMIT},
        {"CREATE TABLE t (" + columns(32, " INTEGER UNIQUE") + ")", vorkelcn::VORKEL_INDEXLIMIT},
        {"CREATE TABLE t (" + columns(129, " INTEGER") + ", PRIMARY KEY (" + names(129) + "))",
         vorkelcn::VORKEL_INDEXLIMIT},
        {"CREATE TABLE t (" + columns(129, " INTEGER") + " TEXT INDEX (" + names(129) + "))",
         vorkelcn::VORKEL_INDEXLIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql.substr(0, 60));
        auto error = PrepError(c.Sql);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, c.Code);
    }
    // The largest definitions pass.
    EXPECT_FALSE(PrepError("CREATE TABLE t (" + columns(1024, " INTEGER") + ")"));
    EXPECT_FALSE(PrepError("CREATE TABLE t (" + columns(31, " INTEGER UNIQUE") + ")"));
    EXPECT_FALSE(PrepError("CREATE TABLE t (" + columns(128, " INTEGER") + ", PRIMARY KEY (" + names(128) + "))"));
}

TEST_F(DefinitionPrepTest, AlterTable) {
    Exec("CREATE TABLE k (x INTEGER, y INTEGER, PRIMARY KEY (x))");
    Exec("CREATE TABLE r (x INTEGER, y INTEGER)");
    struct Case {
        std::string Sql;
        std::string Fields;
        bool Altered;
    };
    const std::vector<Case> cases{
        // ADD ... AT 1: first, with a FieldNum above every other.
        {"ALTER TABLE r ADD w INTEGER AT 1", "w:3,x:1,y:2", true},
        {"ALTER TABLE r ADD w INTEGER AT 9", "x:1,y:2,w:3", true},
        // REDEFINE keeps the FieldNum and may move the column.
        {"ALTER TABLE r REDEFINE y z VARCHAR(5) AT 1", "z:2,x:1", true},
        {"ALTER TABLE r DROP x, ADD v INTEGER", "y:2,v:3", true},
        // Skipped: ADD IF NOT EXISTS of an existing column, DROP IF EXISTS of
        // a missing one.
        {"ALTER TABLE r ADD COLUMN IF NOT EXISTS x INTEGER, DROP COLUMN IF EXISTS q", "x:1,y:2", false},
        // A setting given counts as a change, even encryption without a password.
        {"ALTER TABLE r ENCRYPTED WITH ''", "x:1,y:2", true},
        {"ALTER TABLE r DESCRIPTION 'd'", "x:1,y:2", true},
        // A missing table with IF EXISTS prepares nothing.
        {"ALTER TABLE IF EXISTS nope ADD w INTEGER", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        TVORKELQueryManager& q = Prep(c.Sql);
        EXPECT_EQ(Fields(q), c.Fields);
        EXPECT_EQ(q.FStructureAltered, c.Altered);
        if (q.TargetCursor() != nullptr) {
            EXPECT_FALSE(q.TargetCursor()->GetIsOpen());
        }
    }
    TVORKELQueryManager& redefined = Prep("ALTER TABLE r REDEFINE y VARCHAR(5)");
    EXPECT_EQ(redefined.FFieldDefinitions[1]->DataType, vorkelcn::dtString);
    EXPECT_EQ(redefined.FFieldDefinitions[1]->FieldNum, 2);

    // Primary keys: DROP then ADD replaces a user-defined one.
    TVORKELQueryManager& primary = Prep("ALTER TABLE k DROP PRIMARY KEY, ADD PRIMARY KEY (y DESC)");
    EXPECT_TRUE(primary.FStructureAltered);
    EXPECT_EQ(Index(primary, 0).KeyFields[0], 2);
    EXPECT_TRUE(Index(primary, 0).KeyDescending);
    TVORKELQueryManager& dropped = Prep("ALTER TABLE k DROP PRIMARY KEY");
    EXPECT_EQ(Index(dropped, 0).KeyFieldCount, 1);
    EXPECT_EQ(Index(dropped, 0).KeyFields[0], -1);
    TVORKELQueryManager& onAutomatic = Prep("ALTER TABLE r ADD PRIMARY KEY (RecordID, x)");
    EXPECT_EQ(Index(onAutomatic, 0).KeyFields[0], -1);
    EXPECT_EQ(Index(onAutomatic, 0).KeyFields[1], 1);

    // The cursor is closed on every path: the table opens exclusively after
    // a failed preparation.
    auto error = PrepError("ALTER TABLE k ADD PRIMARY KEY (y)");
    ASSERT_TRUE(error);
    EXPECT_FALSE(stmt_->QueryManager()->TargetCursor()->GetIsOpen());
    auto missing = PrepError("ALTER TABLE r REDEFINE q INTEGER");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->Message.find("column name"), std::string::npos) << missing->Message;
}

TEST_F(DefinitionPrepTest, CreateIndex) {
    Exec("CREATE TABLE r (x INTEGER, y INTEGER)");
    TVORKELQueryManager& q = Prep("CREATE INDEX i ON r (y DESC, RecordHash)");
    const vorkelcn::TVORKELIndexDefinition& index = Index(q, 0);
    EXPECT_EQ(index.IndexName, "i");
    ASSERT_EQ(index.KeyFieldCount, 2);
    EXPECT_EQ(index.KeyFields[0], 2);
    EXPECT_EQ(index.KeyFields[1], -2);
    EXPECT_TRUE(index.KeyDescendingFields[0]);
    EXPECT_FALSE(q.TargetCursor()->GetIsOpen());
    auto error = PrepError("CREATE INDEX i ON r (nope)");
    ASSERT_TRUE(error);
    EXPECT_FALSE(stmt_->QueryManager()->TargetCursor()->GetIsOpen());
}

}  // namespace
}  // namespace preparetest
