// Long IN lists of constants, searched in sorted order, give exactly the rows
// the same test written as a chain of = comparisons gives: for every column
// type, with NULL items and NULL tested values, with items of another type
// than the column and with NOT IN; in WHERE and in the select list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

class InListTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (k INTEGER, s SMALLINT, name VARCHAR(10), d DATE, f FLOAT, b DECIMAL(10,2), "
            "l LARGEINT)");
        const char* names[] = {"apple", "Apple", "pear", "plum", "fig", "kiwi", "lime", "date", "Zed", "zed"};
        for (int k = 1; k <= 30; ++k) {
            const std::string n = std::to_string(k);
            const std::string name = std::string("'") + names[k % 10] + (k > 10 ? n : "") + "'";
            const std::string day = "'2024-01-" + std::string(k < 10 ? "0" : "") + n + "'";
            Run("INSERT INTO t (k, s, name, d, f, b, l) VALUES (" + n + ", " + std::to_string(k % 7 - 3) + ", " +
                name + ", " + day + ", " + std::to_string(k) + ".5, " + n + ".25, " + n + "000000000)");
        }
        // A row of NULLs but its key, and one whose key is NULL.
        Run("INSERT INTO t (k) VALUES (31)");
        Run("INSERT INTO t (name) VALUES ('none')");
    }

    // Column IN (items) against column = item OR ..., as the WHERE and as a
    // select-list value, for IN and NOT IN.
    void ExpectSameAsEqualities(const std::string& Column, const std::vector<std::string>& Items,
                                const std::string& Rows) {
        std::string list;
        std::string chain;
        for (const std::string& item : Items) {
            list += (list.empty() ? "" : ", ") + item;
            chain += (chain.empty() ? "" : " OR ") + Column + " = " + item;
        }
        const std::string in = Column + " IN (" + list + ")";
        const std::string notIn = Column + " NOT IN (" + list + ")";
        const std::string select = "SELECT k FROM t WHERE ";
        const std::string order = " ORDER BY k";
        EXPECT_EQ(Select(select + in + order), Rows) << in;
        EXPECT_EQ(Select(select + in + order), Select(select + "(" + chain + ")" + order)) << in;
        EXPECT_EQ(Select(select + notIn + order), Select(select + "NOT (" + chain + ")" + order)) << notIn;
        const std::string mark = "SELECT k, CASE WHEN ";
        EXPECT_EQ(Select(mark + in + " THEN 'y' ELSE 'n' END FROM t" + order),
                  Select(mark + "(" + chain + ") THEN 'y' ELSE 'n' END FROM t" + order))
            << in;
    }
};

TEST_F(InListTest, EveryTypeFindsTheRowsTheEqualitiesFind) {
    struct Case {
        std::string Column;
        std::vector<std::string> Items;
        std::string Rows;
    };
    const Case cases[] = {
        {"k", {"40", "3", "-1", "17", "29", "0", "8", "12", "99", "3", "25", "1"}, "1,3,8,12,17,25,29"},
        // NULL = NULL holds here, so the row whose key is NULL is found.
        {"k", {"40", "3", "NULL", "17", "29", "0", "8", "12", "99", "3", "25", "1"}, "-,1,3,8,12,17,25,29"},
        // Items of another numeric type than the column take its type; an
        // item with a fraction equals no integer.
        {"k", {"2.0", "4.5", "6.0", "100.0", "-3.0", "9.0", "11.0", "30.0", "0.5"}, "2,6,9,11,30"},
        {"s", {"-3", "0", "3", "7", "-9", "100", "200", "300", "400", "500"}, "3,6,7,10,13,14,17,20,21,24,27,28"},
        {"l", {"3000000000", "7000000000", "5", "29000000000", "1", "2", "4", "8", "16"}, "3,7,29"},
        {"f", {"1.5", "2.5", "3.25", "10.5", "30.5", "99.5", "0.5", "7.5", "8.5"}, "1,2,7,8,10,30"},
        {"b", {"1.25", "2.25", "3.5", "12.25", "30.25", "99.25", "0.25", "5.25", "6.25"}, "1,2,5,6,12,30"},
        {"d",
         {"'2024-01-03'", "'2024-01-31'", "'2024-01-15'", "'2023-01-15'", "'2024-01-01'", "'2024-02-01'",
          "'2024-01-30'", "'2024-01-07'", "'2024-01-08'"},
         "1,3,7,8,15,30"},
        // Texts compare as = compares them, letter case included.
        {"name",
         {"'apple'", "'pear'", "'Zed18'", "'zed19'", "'fig'", "'nothing'", "'Apple11'", "'lime16'", "'kiwi'",
          "'date27'"},
         "2,4,5,10,11,16,18,19,27"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Column + " " + c.Items.front());
        ExpectSameAsEqualities(c.Column, c.Items, c.Rows);
    }
}

TEST_F(InListTest, ANullTestedValueAndNullItemsKeepTheirRules) {
    // Row 31 has a NULL d; the row without k has a NULL k.
    std::vector<std::string> items = {"'2024-01-02'", "NULL", "'2024-01-04'", "'2024-01-06'", "'2024-01-09'",
                                      "'2024-01-10'", "'2024-01-11'", "'2024-01-12'", "'2024-01-13'"};
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
    const std::string sorted = Select("SELECT k, name FROM t WHERE d IN (" + list + ") ORDER BY k");
    std::string chain;
    for (const std::string& item : items) chain += (chain.empty() ? "" : " OR ") + std::string("d = ") + item;
    EXPECT_EQ(sorted, Select("SELECT k, name FROM t WHERE " + chain + " ORDER BY k"));
    EXPECT_EQ(Select("SELECT k, name FROM t WHERE k IN (1, 2, 3, 4, 5, 6, 7, 8, 9, NULL) ORDER BY k"),
              Select("SELECT k, name FROM t WHERE k = 1 OR k = 2 OR k = 3 OR k = 4 OR k = 5 OR k = 6 OR k = 7 OR "
                     "k = 8 OR k = 9 OR k = NULL ORDER BY k"));
}

// Values at the ends of each type's range, texts differing in letter case
// or a trailing blank, and lists mixing types and NULL: IN and NOT IN give
// the rows and the select-list values of the chain of equalities, both for
// lists searched in order and for short ones searched item by item.
TEST_F(InListTest, EdgeValuesFindTheRowsTheEqualitiesFind) {
    Run("CREATE TABLE e (id INTEGER, i INTEGER, s SMALLINT, l LARGEINT, f FLOAT, v VARCHAR(8))");
    Run("INSERT INTO e VALUES (1, -2147483648, -32768, -9223372036854775807, -1e308, '')");
    Run("INSERT INTO e VALUES (2, 2147483647, 32767, 9223372036854775807, 1e308, 'a')");
    Run("INSERT INTO e VALUES (3, 0, 0, 9007199254740993, 0.1, 'A')");
    Run("INSERT INTO e VALUES (4, -1, -1, 9007199254740992, -0.5, 'a ')");
    Run("INSERT INTO e VALUES (5, 1, 1, -1, 0, 'zzzzzzzz')");
    Run("INSERT INTO e (id) VALUES (6)");
    struct Case {
        std::string Column;
        std::vector<std::string> Items;
    };
    const Case cases[] = {
        {"i", {"-2147483648", "2147483647", "5", "6", "7", "8", "9", "10", "11"}},
        {"i", {"2147483647.0", "-2147483648.5", "0.0", "-1.0", "3", "4", "5", "6", "7", "NULL"}},
        {"i", {"-2147483648", "NULL"}},
        {"s", {"-32768", "32767", "70000", "-70000", "2", "3", "4", "5", "6"}},
        {"l", {"9007199254740993", "-9223372036854775807", "2", "3", "4", "5", "6", "7", "8"}},
        {"l", {"9223372036854775807", "9007199254740992", "-1", "3", "4", "5", "6", "7", "NULL", "8"}},
        {"f", {"1e308", "-1e308", "0.1", "-0.5", "-0.0", "2", "3", "4", "5"}},
        {"f", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "NULL"}},
        {"v", {"''", "'a'", "'b'", "'c'", "'d'", "'e'", "'f'", "'g'", "'zzzzzzzz'"}},
        {"v", {"'A'", "'a '", "'zzzzzzz'", "'zzzzzzzzz'", "'B'", "'C'", "'D'", "'E'", "NULL", "'F'"}},
        {"v", {"'a'", "NULL"}},
    };
    for (const Case& c : cases) {
        std::string list;
        std::string chain;
        for (const std::string& item : c.Items) {
            list += (list.empty() ? "" : ", ") + item;
            chain += (chain.empty() ? "" : " OR ") + c.Column + " = " + item;
        }
        SCOPED_TRACE(c.Column + " IN (" + list + ")");
        const std::string select = "SELECT id FROM e WHERE ";
        const std::string order = " ORDER BY id";
        EXPECT_EQ(Select(select + c.Column + " IN (" + list + ")" + order), Select(select + "(" + chain + ")" + order));
        EXPECT_EQ(Select(select + c.Column + " NOT IN (" + list + ")" + order),
                  Select(select + "NOT (" + chain + ")" + order));
        const std::string mark = "SELECT id, CASE WHEN ";
        EXPECT_EQ(Select(mark + c.Column + " IN (" + list + ") THEN 'y' ELSE 'n' END FROM e" + order),
                  Select(mark + "(" + chain + ") THEN 'y' ELSE 'n' END FROM e" + order));
    }
}

// With an index on the tested column the list is answered key range by key
// range; without one, from the packed sorted values. Both give the rows of
// the chain of equalities, NULL items and duplicates included, and a list
// mixing constants with an expression gives them as well.
TEST_F(InListTest, IndexedAndUnindexedColumnsFindTheRowsTheEqualitiesFind) {
    Run("CREATE TABLE x (id INTEGER, i INTEGER, s SMALLINT, j INTEGER)");
    for (int id = 1; id <= 40; ++id) {
        const std::string n = std::to_string(id);
        const std::string value = id % 9 == 0 ? "NULL" : std::to_string(id % 13 - 4);
        Run("INSERT INTO x VALUES (" + n + ", " + value + ", " + value + ", " + value + ")");
    }
    Run("CREATE INDEX xi ON x (i)");
    Run("CREATE INDEX xs ON x (s)");
    const std::vector<std::string> lists[] = {
        {"-4", "0", "3", "8", "3", "20", "-9", "5", "6", "1"},
        {"-4", "0", "3", "8", "NULL", "20", "-9", "5", "6", "1"},
        {"70000", "2", "3", "4", "5", "6", "7", "8", "9", "-2"},
        {"2", "3", "id - 30", "5", "6", "7", "8", "9", "-2", "10"},
    };
    for (const std::vector<std::string>& items : lists) {
        for (const std::string column : {"i", "s", "j"}) {
            std::string list;
            std::string chain;
            for (const std::string& item : items) {
                list += (list.empty() ? "" : ", ") + item;
                chain += (chain.empty() ? "" : " OR ") + column + " = " + item;
            }
            SCOPED_TRACE(column + " IN (" + list + ")");
            const std::string select = "SELECT id FROM x WHERE ";
            const std::string order = " ORDER BY id";
            EXPECT_EQ(Select(select + column + " IN (" + list + ")" + order),
                      Select(select + "(" + chain + ")" + order));
            EXPECT_EQ(Select(select + column + " NOT IN (" + list + ")" + order),
                      Select(select + "NOT (" + chain + ")" + order));
            EXPECT_EQ(Select("SELECT COUNT(*) FROM x WHERE " + column + " IN (" + list + ")"),
                      Select("SELECT COUNT(*) FROM x WHERE " + chain));
            EXPECT_EQ(Select("SELECT COUNT(*) FROM x WHERE " + column + " NOT IN (" + list + ")"),
                      Select("SELECT COUNT(*) FROM x WHERE NOT (" + chain + ")"));
        }
    }
}

TEST_F(InListTest, AListOfThousandsOfItemsFindsEachOfItsRows) {
    std::string list;
    for (int i = 1000; i >= -1000; --i) list += (list.empty() ? "" : ", ") + std::to_string(i * 2);
    EXPECT_EQ(Select("SELECT k FROM t WHERE k IN (" + list + ") ORDER BY k"),
              "2,4,6,8,10,12,14,16,18,20,22,24,26,28,30");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t WHERE k NOT IN (" + list + ")"), "17");
}

}  // namespace
}  // namespace selecttest
