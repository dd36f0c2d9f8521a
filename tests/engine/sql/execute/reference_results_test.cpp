// Whole results and whole tables compared with SQLite's for the same data
// and statements: joins written after an outer join, changes whose WHERE
// reads the table being changed, and INSERT ... SELECT through every kind
// of result. The engine runs through vorkel-probe; rows are compared as
// multisets of whole rows (NULL is the empty field on both sides). Stored
// NULL keys stand only on the target side of a comparison, where both
// engines agree that nothing matches them from an empty outer-join row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/sql/sql_test_support.h"

namespace {

using Rows = std::vector<std::string>;

class ReferenceResultsTest : public cursor_test::CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        Fresh();
    }
    // Both databases empty again: a new folder here, a new memory database there.
    void Fresh() {
        db_ = Dir() + "/db" + std::to_string(++count_);
        std::filesystem::create_directories(db_);
        if (sqlite_ != nullptr) sqlite3_close(sqlite_);
        sqlite3_open(":memory:", &sqlite_);
    }
    void TearDown() override {
        sqlite3_close(sqlite_);
        CursorTest::TearDown();
    }

    // Runs the statements on both engines; each must succeed.
    void Both(const std::vector<std::string>& Statements) {
        std::string script;
        for (const std::string& statement : Statements) script += statement + ";\n";
        const sqltest::ProbeResult ours = sqltest::RunProbe({"sql", db_, script});
        ASSERT_EQ(ours.Status, 0) << script << ours.Output;
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(sqlite_, script.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << script << (error != nullptr ? error : "");
    }

    // The engine's rows of one SELECT, "a|b|c" each, sorted; or its error line.
    Rows Ours(const std::string& Select) {
        const sqltest::ProbeResult run = sqltest::RunProbe({"sql", db_, Select});
        std::istringstream in(run.Output);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (!lines.empty() && lines[0].rfind("ERROR", 0) == 0) return {lines[0]};
        Rows rows;
        for (std::size_t i = 1; i < lines.size() && lines[i].rfind("ROWS ", 0) != 0; ++i) rows.push_back(lines[i]);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    Rows Theirs(const std::string& Select) {
        Rows rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(sqlite_, Select.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << Select << sqlite3_errmsg(sqlite_);
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row += (i ? "|" : "") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    void ExpectSame(const std::string& Select) { EXPECT_EQ(Ours(Select), Theirs(Select)) << Select; }

    // Customers, their orders and the products whose category is an order
    // status. Customer 3's only order matches no product, customer 4 has no
    // order, and product P3 has no category.
    void MakeShop() {
        Both({"CREATE TABLE customers (cust_id INTEGER, name VARCHAR(20))",
              "CREATE TABLE orders (order_id INTEGER, cust_id INTEGER, status VARCHAR(10))",
              "CREATE TABLE products (code VARCHAR(10), category VARCHAR(10))",
              "CREATE TABLE items (order_id INTEGER, product VARCHAR(10), qty INTEGER)",
              "INSERT INTO customers (cust_id, name) VALUES (1, 'Ann')",
              "INSERT INTO customers (cust_id, name) VALUES (2, 'Bob')",
              "INSERT INTO customers (cust_id, name) VALUES (3, 'Cid')",
              "INSERT INTO customers (cust_id, name) VALUES (4, 'Dee')",
              "INSERT INTO orders (order_id, cust_id, status) VALUES (101, 1, 'open')",
              "INSERT INTO orders (order_id, cust_id, status) VALUES (102, 1, 'paid')",
              "INSERT INTO orders (order_id, cust_id, status) VALUES (103, 2, 'open')",
              "INSERT INTO orders (order_id, cust_id, status) VALUES (104, 3, 'void')",
              "INSERT INTO orders (order_id, cust_id, status) VALUES (105, 2, 'paid')",
              "INSERT INTO products (code, category) VALUES ('P1', 'open')",
              "INSERT INTO products (code, category) VALUES ('P2', 'paid')",
              "INSERT INTO products (code, category) VALUES ('P3', NULL)",
              "INSERT INTO products (code, category) VALUES ('P4', 'open')",
              "INSERT INTO items (order_id, product, qty) VALUES (101, 'P1', 1)",
              "INSERT INTO items (order_id, product, qty) VALUES (101, 'P2', 2)",
              "INSERT INTO items (order_id, product, qty) VALUES (102, 'P1', 3)",
              "INSERT INTO items (order_id, product, qty) VALUES (103, 'P3', 4)",
              "INSERT INTO items (order_id, product, qty) VALUES (104, 'P4', 5)",
              "INSERT INTO items (order_id, product, qty) VALUES (105, 'P1', 6)",
              "INSERT INTO items (order_id, product, qty) VALUES (105, 'P3', 7)",
              "INSERT INTO items (order_id, product, qty) VALUES (103, 'P1', 8)"});
    }

    sqlite3* sqlite_ = nullptr;
    std::string db_;
    int count_ = 0;
};

// A join after an outer join works on the outer join's result, empty rows
// included, as written: (a LEFT JOIN b) JOIN c.
TEST_F(ReferenceResultsTest, JoinsAfterAnOuterJoinAreComputedInTheOrderWritten) {
    MakeShop();
    const char* const queries[] = {
        // The inner join drops customer 3, whose order matches no product,
        // and customer 4, who has none.
        "SELECT c.cust_id, o.order_id, p.code FROM customers c LEFT JOIN orders o ON c.cust_id = o.cust_id "
        "JOIN products p ON o.status = p.category WHERE c.cust_id = 3",
        "SELECT c.cust_id, o.order_id, p.code FROM customers c LEFT JOIN orders o ON c.cust_id = o.cust_id "
        "JOIN products p ON o.status = p.category",
        // An empty order row matches no product, not the one without category.
        "SELECT c.cust_id, o.order_id, p.code FROM customers c LEFT JOIN orders o ON c.cust_id = o.cust_id "
        "LEFT JOIN products p ON o.status = p.category",
        "SELECT c.cust_id, o.order_id, p.code FROM customers c JOIN orders o ON c.cust_id = o.cust_id "
        "LEFT JOIN products p ON o.status = p.category",
        "SELECT c.name, o.order_id, i.qty, p.code FROM customers c LEFT JOIN orders o ON c.cust_id = o.cust_id "
        "LEFT JOIN items i ON o.order_id = i.order_id JOIN products p ON i.product = p.code",
        "SELECT c.name, o.order_id, i.qty, p.category FROM customers c LEFT JOIN orders o ON c.cust_id = o.cust_id "
        "JOIN items i ON o.order_id = i.order_id LEFT JOIN products p ON i.product = p.code",
        // Right outer chains: ((p RIGHT o) RIGHT c) keeps every customer and
        // gives customer 4 no product.
        "SELECT c.cust_id, o.order_id, p.code FROM products p RIGHT JOIN orders o ON p.category = o.status "
        "RIGHT JOIN customers c ON o.cust_id = c.cust_id",
        "SELECT c.cust_id, o.order_id, p.code FROM products p RIGHT OUTER JOIN orders o ON p.category = o.status "
        "JOIN customers c ON o.cust_id = c.cust_id",
        "SELECT o.order_id, p.code, c.name FROM orders o RIGHT JOIN products p ON o.status = p.category "
        "LEFT JOIN customers c ON o.cust_id = c.cust_id",
        // A right outer join pads the whole group written before it:
        // customer 4 has no order, so (c JOIN o) has no row for c2 = 4 and
        // c2 = 4 stands with NULLs rather than being dropped.
        "SELECT c2.cust_id, c.name, o.order_id FROM customers c JOIN orders o ON c.cust_id = o.cust_id "
        "RIGHT JOIN customers c2 ON c.cust_id = c2.cust_id",
        "SELECT p.code, c.name, o.order_id FROM customers c JOIN orders o ON c.cust_id = o.cust_id "
        "RIGHT JOIN products p ON o.status = p.category",
        // Joins written after the right outer join read the padded group.
        "SELECT c2.cust_id, o.order_id, i.qty FROM customers c JOIN orders o ON c.cust_id = o.cust_id "
        "RIGHT JOIN customers c2 ON c.cust_id = c2.cust_id JOIN items i ON o.order_id = i.order_id",
        "SELECT c2.cust_id, o.order_id, i.qty FROM customers c JOIN orders o ON c.cust_id = o.cust_id "
        "RIGHT JOIN customers c2 ON c.cust_id = c2.cust_id LEFT JOIN items i ON o.order_id = i.order_id",
        "SELECT c2.cust_id, o.order_id, p.code FROM customers c LEFT JOIN orders o ON c.cust_id = o.cust_id "
        "RIGHT JOIN customers c2 ON c.cust_id = c2.cust_id JOIN products p ON o.status = p.category",
        // Two right outer joins in a row: items whose qty is no customer
        // number stand with everything before them padded.
        "SELECT i.qty, c.cust_id, o.order_id, c2.name FROM customers c LEFT JOIN orders o ON c.cust_id = o.cust_id "
        "RIGHT JOIN customers c2 ON c.name = c2.name RIGHT JOIN items i ON c2.cust_id = i.qty",
    };
    for (const char* query : queries) ExpectSame(query);
}

// Joins through the joined table's indexes, one outer row at a time: a
// unique key and a key with duplicates, outer rows whose inner row is
// missing or was deleted, outer rows with equal keys, NULL keys, and GROUP
// BY over such a join. Here NULL = NULL holds, so where NULLs meet the
// reference is written with IS.
TEST_F(ReferenceResultsTest, JoinsOnAnIndexedKeyAgreeRowForRow) {
    Both({"CREATE TABLE u (k INTEGER, x INTEGER, tag VARCHAR(10))",
          "CREATE TABLE t (k INTEGER, j INTEGER, n VARCHAR(10), PRIMARY KEY (k))",
          "CREATE INDEX t_j ON t (j)",
          "INSERT INTO u (k, x, tag) VALUES (1, 10, 'a')", "INSERT INTO u (k, x, tag) VALUES (2, 20, 'b')",
          "INSERT INTO u (k, x, tag) VALUES (2, 30, 'c')", "INSERT INTO u (k, x, tag) VALUES (3, 10, 'd')",
          "INSERT INTO u (k, x, tag) VALUES (9, 40, 'e')", "INSERT INTO u (k, x, tag) VALUES (5, 20, 'f')",
          "INSERT INTO u (k, x, tag) VALUES (7, 50, 'g')", "INSERT INTO u (k, x, tag) VALUES (4, 30, 'h')",
          "INSERT INTO t (k, j, n) VALUES (5, 20, 'five')", "INSERT INTO t (k, j, n) VALUES (1, 10, 'one')",
          "INSERT INTO t (k, j, n) VALUES (2, 20, 'two')", "INSERT INTO t (k, j, n) VALUES (3, 10, 'three')",
          "INSERT INTO t (k, j, n) VALUES (4, 30, 'four')", "INSERT INTO t (k, j, n) VALUES (7, 70, 'seven')",
          "INSERT INTO t (k, j, n) VALUES (8, 20, 'eight')",
          // Deleted inner rows: one whose key an outer row names, one found
          // only through the index with duplicates.
          "DELETE FROM t WHERE k = 4", "DELETE FROM t WHERE k = 8"});
    const char* const same[] = {
        "SELECT u.tag, t.n FROM u INNER JOIN t ON t.k = u.k",
        "SELECT u.tag, t.n FROM u INNER JOIN t ON u.k = t.k",
        "SELECT u.tag, t.n, t.k FROM u LEFT OUTER JOIN t ON t.k = u.k",
        "SELECT u.tag, t.n FROM t RIGHT OUTER JOIN u ON t.k = u.k",
        "SELECT u.tag, t.n FROM u INNER JOIN t ON t.j = u.x",
        "SELECT u.tag, t.n, t.j FROM u LEFT OUTER JOIN t ON t.j = u.x",
        "SELECT u.tag, t.n FROM u INNER JOIN t ON t.k = u.k AND t.j = u.x",
        "SELECT u.tag, t.n FROM u LEFT OUTER JOIN t ON t.k = u.k AND t.j > 15",
        "SELECT u.tag, t.n FROM u INNER JOIN t ON t.k = u.k WHERE u.x > 15",
        "SELECT t.n, u.tag FROM t INNER JOIN u ON u.k = t.k",
        "SELECT u.tag, t.n, t2.n FROM u INNER JOIN t ON t.k = u.k LEFT OUTER JOIN t t2 ON t2.j = t.j",
        "SELECT t.j, SUM(u.x), COUNT(*) FROM u INNER JOIN t ON t.k = u.k GROUP BY t.j",
        "SELECT u.k, COUNT(*), SUM(t.j) FROM u LEFT OUTER JOIN t ON t.j = u.x GROUP BY u.k",
    };
    for (const char* query : same) ExpectSame(query);

    // NULL keys on both sides.
    Both({"INSERT INTO u (k, x, tag) VALUES (NULL, NULL, 'n')", "INSERT INTO t (k, j, n) VALUES (6, NULL, 'six')"});
    const char* const nulls[][2] = {
        {"SELECT u.tag, t.n FROM u INNER JOIN t ON t.j = u.x", "SELECT u.tag, t.n FROM u INNER JOIN t ON t.j IS u.x"},
        {"SELECT u.tag, t.n FROM u LEFT OUTER JOIN t ON t.j = u.x",
         "SELECT u.tag, t.n FROM u LEFT OUTER JOIN t ON t.j IS u.x"},
        {"SELECT u.tag, t.n FROM u LEFT OUTER JOIN t ON t.k = u.k",
         "SELECT u.tag, t.n FROM u LEFT OUTER JOIN t ON t.k IS u.k"},
        {"SELECT t.j, COUNT(*) FROM u INNER JOIN t ON t.j = u.x GROUP BY t.j",
         "SELECT t.j, COUNT(*) FROM u INNER JOIN t ON t.j IS u.x GROUP BY t.j"},
    };
    for (const auto& query : nulls) EXPECT_EQ(Ours(query[0]), Theirs(query[1])) << query[0];
}

// Joins whose condition binds the whole of a unique key of the joined table
// (one record or none per outer row) beside joins that bind only part of it,
// through keys of every whole-number width: outer rows whose key is missing,
// deleted, NULL or repeated, a NULL key between found ones, conditions on the
// joined table beside the key, a key of another type than the outer column
// (a value out of its range must not wrap onto a stored key), and a
// case-insensitive unique key. The joined tables hold no NULL keys, so that
// both engines match nothing for a NULL outer key.
TEST_F(ReferenceResultsTest, JoinsOnAWholeUniqueKeyAgreeRowForRow) {
    Both({"CREATE TABLE u (a INTEGER, b SMALLINT, c LARGEINT, s VARCHAR(10), tag VARCHAR(10))",
          "CREATE TABLE t2 (a INTEGER, b SMALLINT, n VARCHAR(10), PRIMARY KEY (a, b))",
          "CREATE TABLE tc (c LARGEINT, name VARCHAR(10), w INTEGER)",
          "CREATE UNIQUE INDEX tc_c ON tc (c)",
          "CREATE TABLE ts (b SMALLINT, n VARCHAR(10), PRIMARY KEY (b))",
          "INSERT INTO u (a, b, c, s, tag) VALUES (1, 1, 10, 'ann', 'r1')",
          "INSERT INTO u (a, b, c, s, tag) VALUES (1, 2, 20, 'BOB', 'r2')",
          "INSERT INTO u (a, b, c, s, tag) VALUES (NULL, 1, NULL, NULL, 'r3')",
          "INSERT INTO u (a, b, c, s, tag) VALUES (2, 1, 9000000000, 'Cid', 'r4')",
          "INSERT INTO u (a, b, c, s, tag) VALUES (1, NULL, 30, 'dee', 'r5')",
          "INSERT INTO u (a, b, c, s, tag) VALUES (70000, 3, 40, 'eve', 'r6')",
          "INSERT INTO u (a, b, c, s, tag) VALUES (1, 1, 10, 'ANN', 'r7')",
          "INSERT INTO u (a, b, c, s, tag) VALUES (3, 3, -9000000000, 'zed', 'r8')",
          "INSERT INTO u (a, b, c, s, tag) VALUES (2, 2, 50, 'bob', 'r9')",
          "INSERT INTO t2 (a, b, n) VALUES (1, 1, 'one-one')", "INSERT INTO t2 (a, b, n) VALUES (1, 2, 'one-two')",
          "INSERT INTO t2 (a, b, n) VALUES (2, 1, 'two-one')", "INSERT INTO t2 (a, b, n) VALUES (2, 2, 'two-two')",
          "INSERT INTO t2 (a, b, n) VALUES (3, 3, 'three')", "INSERT INTO t2 (a, b, n) VALUES (70000, 3, 'big')",
          "INSERT INTO tc (c, name, w) VALUES (10, 'ten', 1)", "INSERT INTO tc (c, name, w) VALUES (20, 'twenty', 2)",
          "INSERT INTO tc (c, name, w) VALUES (9000000000, 'nine g', 3)",
          "INSERT INTO tc (c, name, w) VALUES (-9000000000, 'minus', 4)",
          "INSERT INTO tc (c, name, w) VALUES (30, 'thirty', 5)", "INSERT INTO tc (c, name, w) VALUES (40, 'forty', 6)",
          "INSERT INTO ts (b, n) VALUES (1, 's1')", "INSERT INTO ts (b, n) VALUES (3, 's3')",
          "INSERT INTO ts (b, n) VALUES (4464, 'wrapped')",
          "DELETE FROM t2 WHERE a = 2 AND b = 2", "DELETE FROM tc WHERE c = 30"});
    const char* const same[] = {
        "SELECT u.tag, t2.n FROM u INNER JOIN t2 ON t2.a = u.a AND t2.b = u.b",
        "SELECT u.tag, t2.n FROM u LEFT OUTER JOIN t2 ON u.b = t2.b AND u.a = t2.a",
        "SELECT u.tag, t2.n FROM t2 RIGHT OUTER JOIN u ON t2.a = u.a AND t2.b = u.b",
        // Part of the key: every record of that part.
        "SELECT u.tag, t2.n FROM u INNER JOIN t2 ON t2.a = u.a",
        "SELECT u.tag, t2.n FROM u LEFT OUTER JOIN t2 ON t2.b = u.b",
        "SELECT u.tag, tc.name, tc.w FROM u INNER JOIN tc ON tc.c = u.c",
        "SELECT u.tag, tc.name, tc.w FROM u LEFT OUTER JOIN tc ON tc.c = u.c",
        "SELECT u.tag, tc.name FROM u INNER JOIN tc ON tc.c = u.c WHERE tc.w > 1",
        "SELECT u.tag, tc.name FROM u INNER JOIN tc ON tc.c = u.c AND tc.w < 3",
        "SELECT u.tag, tc.name FROM u LEFT OUTER JOIN tc ON tc.c = u.c AND tc.w > 1",
        "SELECT u.tag, tc.name FROM u INNER JOIN tc ON tc.c = u.c WHERE u.b = 1",
        "SELECT u.tag, ts.n FROM u INNER JOIN ts ON ts.b = u.a",
        "SELECT u.tag, ts.n FROM u LEFT OUTER JOIN ts ON ts.b = u.b",
        ("SELECT u.tag, tc.name, t2.n FROM u INNER JOIN tc ON tc.c = u.c "
         "LEFT OUTER JOIN t2 ON t2.a = u.a AND t2.b = u.b"),
        "SELECT u.tag, t2.n, ts.n FROM u INNER JOIN t2 ON t2.a = u.a AND t2.b = u.b INNER JOIN ts ON ts.b = t2.b",
        "SELECT tc.w, COUNT(*), SUM(u.b) FROM u INNER JOIN tc ON tc.c = u.c GROUP BY tc.w",
    };
    for (const char* query : same) ExpectSame(query);

    // A case-insensitive unique key, each engine's way of writing one.
    Fresh();
    Both({"CREATE TABLE u (s VARCHAR(10), tag VARCHAR(10))", "CREATE TABLE tn (name VARCHAR(10), w INTEGER)",
          "INSERT INTO u (s, tag) VALUES ('ann', 'r1')", "INSERT INTO u (s, tag) VALUES ('BOB', 'r2')",
          "INSERT INTO u (s, tag) VALUES (NULL, 'r3')", "INSERT INTO u (s, tag) VALUES ('Cid', 'r4')",
          "INSERT INTO u (s, tag) VALUES ('ANN', 'r5')", "INSERT INTO tn (name, w) VALUES ('Ann', 1)",
          "INSERT INTO tn (name, w) VALUES ('bob', 2)", "INSERT INTO tn (name, w) VALUES ('dee', 3)"});
    const sqltest::ProbeResult index =
        sqltest::RunProbe({"sql", db_, "CREATE UNIQUE NOCASE INDEX tn_name ON tn (name)"});
    ASSERT_EQ(index.Status, 0) << index.Output;
    ASSERT_EQ(
        sqlite3_exec(sqlite_, "CREATE UNIQUE INDEX tn_name ON tn (name COLLATE NOCASE)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    ExpectSame("SELECT u.tag, tn.name, tn.w FROM u INNER JOIN tn ON UPPER(tn.name) = UPPER(u.s)");
    ExpectSame("SELECT u.tag, tn.name, tn.w FROM u LEFT OUTER JOIN tn ON UPPER(tn.name) = UPPER(u.s)");
    ExpectSame("SELECT u.tag, tn.name FROM u INNER JOIN tn ON tn.name = u.s");
}

TEST_F(ReferenceResultsTest, AFullJoinIsRefused) {
    MakeShop();
    const Rows ours = Ours("SELECT c.cust_id FROM customers c FULL JOIN orders o ON c.cust_id = o.cust_id");
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].rfind("ERROR 11949 ", 0), 0u) << ours[0];
}

// Every row of an UPDATE or DELETE is decided against the table as it was
// before the statement, whether or not an index serves the compared column.
TEST_F(ReferenceResultsTest, ChangesThatReadTheirOwnTableDecideAgainstTheTableBefore) {
    struct Case {
        const char* Index;
        const char* Change;
        const char* Table;
    };
    const Case cases[] = {
        {"", "DELETE FROM items WHERE product IN (SELECT product FROM items WHERE order_id = 105)", "items"},
        {"CREATE INDEX items_product ON items (product)",
         "DELETE FROM items WHERE product IN (SELECT product FROM items WHERE order_id = 105)", "items"},
        {"", "UPDATE orders SET status = 'x' WHERE status IN (SELECT status FROM orders WHERE cust_id = 1)",
         "orders"},
        {"CREATE INDEX orders_status ON orders (status)",
         "UPDATE orders SET status = 'x' WHERE status IN (SELECT status FROM orders WHERE cust_id = 1)", "orders"},
        {"CREATE INDEX items_qty ON items (qty)",
         "UPDATE items SET qty = qty + 10 WHERE qty IN (SELECT qty + 10 FROM items) OR qty < 4", "items"},
        // The condition reads the indexed column the change writes: rows move
        // in the index the walk follows, forward and back.
        {"CREATE INDEX items_qty ON items (qty)", "UPDATE items SET qty = qty * 2 - 1 WHERE qty > 1", "items"},
        {"CREATE INDEX items_qty ON items (qty)", "UPDATE items SET qty = 9 - qty WHERE qty BETWEEN 2 AND 7",
         "items"},
        {"CREATE INDEX orders_status ON orders (status)",
         "UPDATE orders SET status = 'paid' WHERE status < 'paid'", "orders"},
        {"CREATE INDEX orders_status ON orders (status)",
         "UPDATE orders SET status = 'a' WHERE status >= 'open'", "orders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Index) + " / " + c.Change);
        Fresh();
        MakeShop();
        if (*c.Index != '\0') Both({c.Index});
        Both({c.Change});
        ExpectSame(std::string("SELECT * FROM ") + c.Table);
    }
}

// INSERT ... SELECT stores the n-th column of the result into the n-th
// column of the list, whatever kind of result the query gives.
TEST_F(ReferenceResultsTest, InsertSelectMapsColumnsByPosition) {
    const char* const inserts[] = {
        "INSERT INTO dest SELECT c, a, b FROM t",
        "INSERT INTO dest (z, x, y) SELECT b, c, a FROM t",
        "INSERT INTO dest (y, z) SELECT a, b FROM t WHERE c = 7",
        "INSERT INTO dest SELECT c, a + 1, b FROM t",
        "INSERT INTO dest SELECT DISTINCT c, a, b FROM t",
        "INSERT INTO dest SELECT c, a, b FROM t ORDER BY a",
        "INSERT INTO dest SELECT c, SUM(a), MAX(b) FROM t GROUP BY c",
        "INSERT INTO dest SELECT t.c, u.a, t.b FROM t JOIN t u ON t.c = u.c",
        "INSERT INTO dest SELECT c, a, b FROM t UNION ALL SELECT a, c, b FROM t WHERE a > 0 AND a < 100",
        "INSERT INTO dest3 SELECT d, a FROM t",
        "INSERT INTO dest3 (n, s) SELECT c, d FROM t",
    };
    for (const char* insert : inserts) {
        SCOPED_TRACE(insert);
        Fresh();
        Both({"CREATE TABLE t (a INTEGER, b FLOAT, c SMALLINT, d VARCHAR(20))",
              "CREATE TABLE dest (x SMALLINT, y INTEGER, z FLOAT)",
              "CREATE TABLE dest3 (s VARCHAR(20), n INTEGER)",
              "INSERT INTO t (a, b, c, d) VALUES (100000, 2.5, 7, 'seven')",
              "INSERT INTO t (a, b, c, d) VALUES (-40000, 0.25, 9, 'nine')",
              "INSERT INTO t (a, b, c, d) VALUES (12, -1.5, 7, 'twelve')"});
        Both({insert});
        ExpectSame("SELECT * FROM dest");
        ExpectSame("SELECT * FROM dest3");
    }
}

}  // namespace

// A select item whose type cannot be known (it computes with NULL alone) is
// refused at parse time with its own text and place.
TEST_F(ReferenceResultsTest, ASelectItemOfUnknownTypeIsRefusedByName) {
    MakeShop();
    struct Case {
        const char* Select;
        const char* Error;
    };
    const Case cases[] = {
        {"SELECT cust_id, UPPER(NULL) FROM customers", "UPPER(NULL) in SELECT SQL statement at line 1, column 17"},
        {"SELECT cust_id, name || NULL FROM customers", "name || NULL in SELECT SQL statement at line 1, column 22"},
        {"SELECT DISTINCT cust_id + NULL FROM customers",
         "cust_id + NULL in SELECT SQL statement at line 1, column 25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ours(c.Select), Rows{std::string("ERROR 11949 VORKEL Engine Error # 11949 SQL parsing error - "
                                                   "Invalid column expression ") +
                                       c.Error})
            << c.Select;
    }
}

// A type error of INSERT ... SELECT points at the offending column, whether
// the query's result is the source table itself or a table of its own.
TEST_F(ReferenceResultsTest, InsertSelectTypeErrorsNameTheirPlace) {
    Both({"CREATE TABLE t (a INTEGER, d VARCHAR(20))", "CREATE TABLE dest (x SMALLINT, y INTEGER)",
          "INSERT INTO t (a, d) VALUES (1, 'one')"});
    const std::string error =
        "ERROR 11949 VORKEL Engine Error # 11949 SQL parsing error - Expected NULL, Boolean, SmallInt, Word, AutoInc, "
        "Integer, LargeInt, Currency, Float, or BCD expression but instead found d in INSERT SQL statement at ";
    struct Case {
        const char* Insert;
        const char* Place;
    };
    const Case cases[] = {
        {"INSERT INTO dest (x) SELECT d FROM t", "line 1, column 29"},
        {"INSERT INTO dest (y, x)\nSELECT a, d FROM t", "line 2, column 11"},
        {"INSERT INTO dest (x) SELECT DISTINCT d FROM t", "line 1, column 38"},
        {"INSERT INTO dest (y, x)\nSELECT a, d FROM t ORDER BY a", "line 2, column 11"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ours(c.Insert), Rows{error + c.Place}) << c.Insert;
}
