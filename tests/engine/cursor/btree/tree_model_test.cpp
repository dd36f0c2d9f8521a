// The B-tree against an ordered set of the same keys: random interleaved
// insertions and deletions at a 1,024-byte page size, with keys so long that
// a page holds only two or three of them, with short keys, unique and not,
// with and without key statistics and with full key compression. After every
// batch the tree is walked and checked whole.
#include <random>

#include "tests/engine/cursor/btree/btree_test_support.h"

namespace btree_test {
namespace {

struct TModelCase {
    const char* Name;
    uint16_t StringLength;  // 0: the index is on the INTEGER field
    bool Unique;
    bool NoStatistics;
    uint8_t Compression;
    int32_t ExpectedLeafKeys;  // MaximumKeys of a leaf; 0: not checked
};

constexpr int32_t kRecords = 20;

class TreeModelTest : public BTreeTest, public ::testing::WithParamInterface<TModelCase> {
protected:
    void SetUp() override {
        BTreeTest::SetUp();
        const TModelCase& c = GetParam();
        std::vector<TVORKELFieldDefinition> fields{Field("K", vorkelcn::dtInteger),
                                                   Field("S", vorkelcn::dtString, vorkelcn::stChar,
                                                         std::max<uint16_t>(c.StringLength, 1))};
        table_test::LayOut(fields);
        TVORKELIndexDefinition index =
            IndexOn("ByKey", fields, {static_cast<int16_t>(c.StringLength > 0 ? 2 : 1)}, c.Unique, c.Compression);
        index.NoKeyStatistics = c.NoStatistics;
        CreateTable("Model", fields, {index}, {});
        cursor_ = &Open("Model", true);
        WriteBlankRecords(*cursor_, kRecords);
        cursor_->SelectIndexPosition(1);
        buffer_ = NewBuffer(*cursor_);
    }

    // The key of value V for record ID Id.
    Key MakeKey(int32_t V, int32_t Id) {
        const TModelCase& c = GetParam();
        std::vector<uint8_t>& buffer = buffer_;
        cursor_->PutField(1, buffer.data(), &V, false, false);
        char text[16];
        std::snprintf(text, sizeof text, "%09d", V);
        if (c.StringLength > 0) cursor_->PutField(2, buffer.data(), text, false, false);
        TVORKELCursor::PutRecordID(Id, buffer.data());
        Key key(cursor_->GetKeySize());
        cursor_->GetKeyValues(buffer.data(), key.data());
        return key;
    }

    void Insert(const Key& K) {
        cursor_->InsertKey(K.data(), 1 + static_cast<int32_t>(model_.size() % kRecords));
        model_.insert(K);
    }
    void Remove(const Key& K) {
        cursor_->DeleteKey(K.data());
        model_.erase(K);
    }

    void CheckAgainstModel() {
        const TModelCase& c = GetParam();
        cursor_->GetTableManager()->SetRecordCount(static_cast<int32_t>(model_.size()));
        TTreeSeen seen = Walk(*cursor_);
        ASSERT_EQ(seen.LeafKeys, std::vector<Key>(model_.begin(), model_.end()));
        ExpectSoundTree(*cursor_, seen, !c.NoStatistics);
        if (model_.empty()) {
            EXPECT_EQ(cursor_->GetTableManager()->GetRootPageNumber(1), 0);
            return;
        }
        // Every key is found where the model has it.
        std::vector<Key> keys(model_.begin(), model_.end());
        std::mt19937 pick(static_cast<uint32_t>(keys.size()));
        for (int i = 0; i < 20; ++i) {
            const auto n = static_cast<int32_t>(pick() % keys.size());
            ASSERT_TRUE(cursor_->FindKey(keys[static_cast<std::size_t>(n)].data(), false, false));
            EXPECT_EQ(CurrentKey(*cursor_), keys[static_cast<std::size_t>(n)]);
            EXPECT_TRUE(cursor_->KeyExists(keys[static_cast<std::size_t>(n)].data()));
            if (c.NoStatistics) continue;
            EXPECT_EQ(cursor_->GetSequenceNumber(), n + 1);
            cursor_->SetToSequenceNumber(n + 1);
            EXPECT_EQ(CurrentKey(*cursor_), keys[static_cast<std::size_t>(n)]) << "ordinal " << n + 1;
            EXPECT_EQ(cursor_->GetSequenceNumber(), n + 1);
        }
    }

    TVORKELCursor* cursor_ = nullptr;
    std::vector<uint8_t> buffer_;
    std::set<Key> model_;
};

TEST_P(TreeModelTest, InterleavedChangesKeepTheTreeEqualToTheModel) {
    const TModelCase& c = GetParam();
    if (c.ExpectedLeafKeys > 0) {
        Insert(MakeKey(1, 1));
        TVORKELPage* root = nullptr;
        ASSERT_TRUE(cursor_->GetIndexPage(cursor_->GetTableManager()->GetRootPageNumber(1), root));
        EXPECT_EQ(root->MaximumKeys(), c.ExpectedLeafKeys);
        cursor_->PutPage(root);
        Remove(MakeKey(1, 1));
    }
    std::mt19937 random(20240611);
    int32_t nextId = 1;
    const int32_t values = c.Unique ? 100000 : 40;
    for (int batch = 0; batch < 5; ++batch) {
        for (int op = 0; op < 160; ++op) {
            const bool insert = model_.empty() || random() % 100 < (batch < 3 ? 70u : 35u);
            if (insert) {
                const Key key = MakeKey(static_cast<int32_t>(random() % static_cast<uint32_t>(values)), nextId++);
                if (model_.count(key) == 0) Insert(key);
            } else {
                auto it = model_.begin();
                std::advance(it, static_cast<long>(random() % model_.size()));
                Remove(*it);
            }
        }
        SCOPED_TRACE("batch " + std::to_string(batch));
        CheckAgainstModel();
        if (HasFatalFailure()) return;
    }

    // Delete everything, then build the same set twice in one order: the
    // second build takes the freed pages and the file does not grow.
    std::vector<Key> keys(model_.begin(), model_.end());
    std::shuffle(keys.begin(), keys.end(), random);
    for (const Key& key : keys) Remove(key);
    CheckAgainstModel();
    for (const Key& key : keys) Insert(key);
    const int32_t pagesUsed = cursor_->GetPhysicalPagesUsed();
    for (const Key& key : keys) Remove(key);
    for (const Key& key : keys) Insert(key);
    EXPECT_EQ(cursor_->GetPhysicalPagesUsed(), pagesUsed);
    CheckAgainstModel();
}

// An insertion may start from the slots an earlier search of its key
// passed. Each place is taken, then other keys go in and out before the key
// is inserted, so that most places are out of date (pages split, merged or
// freed, slots moved): the insertion takes only the slots the pages still
// confirm, and the tree stays equal to the model.
TEST_P(TreeModelTest, InsertionsFromEarlierSearchesKeepTheTreeEqualToTheModel) {
    const TModelCase& c = GetParam();
    std::mt19937 random(20261216);
    int32_t nextId = 1;
    const int32_t values = c.Unique ? 100000 : 40;
    const auto newKey = [&] {
        for (;;) {
            Key key = MakeKey(static_cast<int32_t>(random() % static_cast<uint32_t>(values)), nextId++);
            if (model_.count(key) == 0) return key;
        }
    };
    for (int batch = 0; batch < 6; ++batch) {
        for (int op = 0; op < 80; ++op) {
            const Key key = newKey();
            TVORKELCursorTestAccess::TKeyPlace place;
            ASSERT_FALSE(cursor_->KeyExists(key.data(), &place));
            // Later batches change the tree between the search and the
            // insertion, earlier ones leave it as the search saw it.
            const int changes = batch < 2 ? 0 : static_cast<int>(random() % 4);
            for (int change = 0; change < changes; ++change) {
                if (model_.empty() || random() % 100 < (batch < 4 ? 60u : 30u)) {
                    const Key other = newKey();
                    if (other != key) Insert(other);
                } else {
                    auto it = model_.begin();
                    std::advance(it, static_cast<long>(random() % model_.size()));
                    Remove(*it);
                }
            }
            if (model_.count(key) != 0) continue;
            cursor_->InsertKey(key.data(), 1 + static_cast<int32_t>(model_.size() % kRecords), &place);
            model_.insert(key);
        }
        SCOPED_TRACE("batch " + std::to_string(batch));
        CheckAgainstModel();
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TreeModelTest,
    ::testing::Values(TModelCase{"TwoLongKeysPerPage", 335, true, false, vorkelcn::icNone, 2},
                      TModelCase{"ThreeLongKeysPerPage", 298, true, false, vorkelcn::icNone, 3},
                      TModelCase{"ThreeLongKeysNotUnique", 294, false, false, vorkelcn::icNone, 3},
                      TModelCase{"IntegerUnique", 0, true, false, vorkelcn::icNone, 112},
                      TModelCase{"IntegerNotUnique", 0, false, false, vorkelcn::icNone, 0},
                      TModelCase{"NoKeyStatistics", 0, true, true, vorkelcn::icNone, 0},
                      TModelCase{"LongKeysNoStatistics", 298, false, true, vorkelcn::icNone, 0},
                      TModelCase{"FullCompressionText", 20, false, false, vorkelcn::icFull, 0},
                      TModelCase{"FullCompressionInteger", 0, true, false, vorkelcn::icFull, 0}),
    [](const ::testing::TestParamInfo<TModelCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace btree_test
