// The balance recalculation over a cash book held in memory: every line's
// balance as the running sum gives it, to the last bit; a line that holds
// its balance already is not posted; each amount is read from its record
// once.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "app/data/cash_book.h"
#include "tests/platform/db/memory_dataset.h"

namespace hanakiro_test {
namespace {

using namespace platform;
using platform::testing::TMemoryDataSet;

// A cash book that counts the reads of its fields' values.
class TCountingBook : public TMemoryDataSet {
public:
    TCountingBook()
        : TMemoryDataSet(nullptr, {{u"No", ftInteger}, {u"入金", ftFloat}, {u"出金", ftFloat}, {u"残高", ftFloat}}) {}
    bool GetFieldData(TField* Field, void* Buffer) override {
        ++Reads;
        return TMemoryDataSet::GetFieldData(Field, Buffer);
    }
    int Reads = 0;
};

uint64_t Bits(double Value) { return std::bit_cast<uint64_t>(Value); }

TEST(CashBook, BalancesAreTheRunningSumAndOnlyChangedLinesArePosted) {
    TCountingBook book;
    book.Quiet = true;
    const Variant null;
    // No, income, expense, stored balance.
    book.AddRow({1, 1000.0, null, 1000.0});   // right already
    book.AddRow({2, null, 300.0, 500.0});     // wrong
    book.AddRow({3, 0.1, null, null});        // none
    book.AddRow({4, null, 0.1, 700.0});       // right already
    book.AddRow({5, null, null, 700.0});      // no amounts: right already
    book.AddRow({6, null, 700.0, -0.0});      // zero with the wrong sign
    book.AddRow({7, -50.25, -0.5, 0.0});      // negative amounts
    book.Open();
    std::vector<int> posted;
    book.AfterPost = [&](TDataSet* DataSet) { posted.push_back(DataSet->FieldByName(u"No")->AsInteger()); };

    hanakiro::RecalculateBalances(book);
    EXPECT_EQ(posted, (std::vector<int>{2, 3, 6, 7}));
    const std::vector<double> expected{1000, 700, 700.1, 700, 700, 0.0, -49.75};
    std::vector<uint64_t> balances;
    for (int row = 0; row < book.RowCount(); ++row) balances.push_back(Bits(book.RowValue(row, u"残高").AsDouble()));
    std::vector<uint64_t> wanted;
    for (double value : expected) wanted.push_back(Bits(value));
    EXPECT_EQ(balances, wanted);

    // Again over the book as it now stands: nothing to post, and each
    // line's income, expense and balance read once.
    posted.clear();
    book.Reads = 0;
    hanakiro::RecalculateBalances(book);
    EXPECT_EQ(posted, std::vector<int>{});
    EXPECT_EQ(book.Reads, 3 * book.RowCount());
    book.AfterPost = nullptr;
    book.Close();
}

}  // namespace
}  // namespace hanakiro_test
