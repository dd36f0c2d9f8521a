// The join graph that preparation builds: cartesian joins taken over by
// JOIN ... ON and WHERE comparisons, conditions that stay in WHERE or go to
// the scan conditions, right outer joins turned round, and the tables that
// are the target of two join conditions.
#include "tests/engine/sql/prepare/prepare_test_support.h"

namespace preparetest {
namespace {

class JoinGraphTest : public PrepareTest {};

TEST_F(JoinGraphTest, WhereComparisonsBecomeJoinsOrStay) {
    Tables();
    struct Case {
        std::string Sql;
        std::string Graph;
    };
    const std::vector<Case> cases{
        // The comparison takes over the cartesian join.
        {"SELECT * FROM a, b WHERE a.x = b.x", "a,b | a>b INNER a.x = b.x"},
        // Written the other way round, it is turned so that b stands right.
        {"SELECT * FROM a, b WHERE b.x = a.x AND a.y > 2", "a,b | a>b INNER a.x = b.x | where a.y > 2"},
        // NOWHEREJOINS keeps it a scan condition over the cartesian join.
        {"SELECT * FROM a, b WHERE a.x = b.x NOWHEREJOINS", "a,b | a>b CROSS | scan a.x = b.x"},
        // A constant on the target side keeps it a scan condition ...
        {"SELECT * FROM a, b WHERE a.x = b.x + 1", "a,b | a>b CROSS | scan a.x = b.x + 1"},
        // ... a constant on the source side does not.
        {"SELECT * FROM a, b WHERE a.x + 1 = b.x", "a,b | a>b INNER a.x + 1 = b.x"},
        // An OR over two tables is scanned as a whole.
        {"SELECT * FROM a, b WHERE a.x = b.x OR a.y = 1", "a,b | a>b CROSS | scan a.x = b.x OR a.y = 1"},
        // A chain of three: each comparison joins the next table.
        {"SELECT * FROM a, b, c WHERE a.x = b.x AND b.x = c.x",
         "a,b,c | a>b INNER a.x = b.x | b>c INNER b.x = c.x"},
        // A second comparison to a joined target is added to its join.
        {"SELECT * FROM a, b WHERE a.x = b.x AND a.y = b.z", "a,b | a>b INNER a.x = b.x AND a.y = b.z"},
        // JOIN ... ON builds the join; single-table parts of WHERE stay.
        {"SELECT * FROM a JOIN b ON a.x = b.x WHERE b.z > 100", "a,b | a>b INNER a.x = b.x | where b.z > 100"},
        {"SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x WHERE a.y = b.z",
         "a,b | a>b LEFT a.x = b.x | scan a.y = b.z"},
        // RIGHT OUTER is turned round: b drives and a is the left outer target.
        {"SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.x", "b,a | b>a LEFT b.x = a.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        TVORKELQueryManager& q = Prep(c.Sql);
        EXPECT_EQ(Graph(q), c.Graph);
        for (int32_t i = 0; i < q.SourceTables().GetCount(); ++i) EXPECT_EQ(q.SourceTable(i)->FJoinOrder, i + 1);
    }
}

TEST_F(JoinGraphTest, AliasSets) {
    struct Case {
        std::string A;
        std::string B;
        std::string Result;
        bool Differ;
    };
    for (const Case& c : std::vector<Case>{{"", "", "", false},
                                           {"a", "", "a", false},
                                           {"", "B", "B", false},
                                           {"a", "A", "a", false},
                                           {"a", "b", "a;b", true},
                                           {"a;b", "B;A", "a;b", false},
                                           {"a;b;c", "c;a", "a;b;c", false},
                                           {"c", "a;b;c", "a;b;c", false},
                                           {"a;b", "b;c", "", true}}) {
        SCOPED_TRACE(c.A + " + " + c.B);
        std::string result = "stale";
        EXPECT_EQ(TVORKELQueryManager::CombineAliases(c.A, c.B, result), c.Differ);
        EXPECT_EQ(result, c.Result);
    }
}

TEST_F(JoinGraphTest, ATableTargetedByTwoJoinConditionsIsRefused) {
    Tables();
    TVORKELQueryManager& q = Prep("SELECT * FROM a JOIN b ON a.x = b.x JOIN c ON b.x = c.x");
    EXPECT_EQ(Graph(q), "a,b,c | a>b INNER a.x = b.x | b>c INNER b.x = c.x");
    // A second typed join to c, as a faulty graph would hold it.
    auto* condition = vorkellb::CopyExpressionTree(q.SourceTable(1)->Join(0)->GetJoinTokens());
    condition->LeftExpToken->DataSource = q.SourceTable(0);
    condition->LeftExpToken->SourceAlias = "a";
    q.SourceTable(0)->AddJoin(jtInner, condition, q.SourceTable(2));
    auto error = CatchEngineError([&] { q.RemoveRedundantJoins(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE);
    EXPECT_EQ(error->Message.rfind("Table correlation name c is the target of multiple join conditions in the WHERE "
                                   "or JOIN clause in ",
                                   0),
              0u)
        << error->Message;

    // A WHERE comparison that joins a left outer target a second time.
    auto twice = PrepError("SELECT * FROM a, b LEFT OUTER JOIN c ON b.x = c.x WHERE a.x = c.x");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->Code, vorkelcn::VORKEL_SQLPARSE);
    EXPECT_EQ(twice->Message.rfind("Table correlation name c is the target of multiple join conditions in the WHERE "
                                   "or JOIN clause in ",
                                   0),
              0u)
        << twice->Message;

    // A cartesian join to a table that a typed join also reaches is dropped.
    TVORKELQueryManager& cross = Prep("SELECT * FROM a, b, c WHERE a.x = c.x");
    EXPECT_EQ(Graph(cross), "a,b,c | a>b CROSS | a>c INNER a.x = c.x");
}

TEST_F(JoinGraphTest, GraphQueries) {
    Tables();
    TVORKELQueryManager& q = Prep("SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c ON b.x = c.x, d");
    TVORKELSourceTable* a = q.SourceTable(0);
    TVORKELSourceTable* b = q.SourceTable(1);
    TVORKELSourceTable* c = q.SourceTable(2);
    TVORKELSourceTable* d = q.SourceTable(3);
    EXPECT_EQ(q.FindJoinSource(jtInner, b), a);
    EXPECT_EQ(q.FindJoinSource(jtLeftOuter, c), b);
    EXPECT_EQ(q.FindJoinSource(jtInner, c), nullptr);
    EXPECT_TRUE(q.HasInnerJoinSource(b));
    EXPECT_FALSE(q.HasInnerJoinSource(a));
    EXPECT_TRUE(q.ChainHasJoinType(jtLeftOuter, c));
    EXPECT_FALSE(q.ChainHasJoinType(jtLeftOuter, b));
    EXPECT_EQ(q.FindJoinChainRoot(c), a);
    EXPECT_EQ(q.FindJoinChainRoot(d), d);  // a cartesian join is no chain
    EXPECT_TRUE(q.IsJoinedThrough(a, c));
    EXPECT_FALSE(q.IsJoinedThrough(a, d));
    EXPECT_FALSE(q.IsJoinedThrough(c, a));

    // Moving a table the statement does not have is an internal error of
    // execution (11950).
    TVORKELSourceTable stranger(&q);
    auto error = CatchEngineError([&] { q.MoveSourceTable(a, &stranger, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLEXEC);
    EXPECT_NE(error->Message.find("Internal error: join optimization error"), std::string::npos) << error->Message;
}

}  // namespace
}  // namespace preparetest
