// Call order of the dataset operations and the error events around the
// Internal operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/db/memory_dataset.h"

namespace platform::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ID is the required column, which the test of a null required field depends on; NAME may stay
// null.
std::vector<Column> People() {
    return {{u"ID", ftInteger, 0, true}, {u"NAME", ftString, 20, false}};
}

// Three rows, n1 to n3, and no data link, so the window is a single buffer.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = std::make_unique<TMemoryDataSet>(nullptr, People());
        for (int i = 1; i <= 3; ++i) data->AddRow({i, UnicodeString(u"n") + IntToStrU(i)});
        // Reads are left out of the log so that the lists below show hooks and events alone; a
        // test that wants them turns this on again.
        data->LogReads = false;
    }
    // Empties the log first and returns a copy, so the result holds the calls of this one
    // operation and later ones cannot change it.
    std::vector<std::string> Run(const std::function<void()>& Operation) {
        data->Log.clear();
        Operation();
        return data->Log;
    }
    std::unique_ptr<TMemoryDataSet> data;
};

// The steps build on one another: each starts in the state and with the rows that the ones before
// it left, so moving one changes what the later ones see.
TEST_F(ProtocolTest, OperationsCallHooksAndEventsInOrder) {
    EXPECT_THAT(Run([&] { data->Open(); }),
                ElementsAre("BeforeOpen", "InternalOpen", "InternalInitFieldDefs", "AfterOpen", "AfterScroll"));
    EXPECT_EQ(data->State(), dsBrowse);
    EXPECT_THAT(Run([&] { data->Edit(); }), ElementsAre("BeforeEdit", "InternalEdit", "AfterEdit"));
    // The edit was begun in the step before. Setting the field logs nothing; the three entries
    // come from Post.
    EXPECT_THAT(Run([&] { data->FieldByName(u"NAME")->SetAsString(u"x"); data->Post(); }),
                ElementsAre("BeforePost", "InternalPost", "AfterPost"));
    EXPECT_EQ(data->RowValue(0, u"NAME").AsString(), u"x");
    EXPECT_THAT(Run([&] { data->Insert(); }),
                ElementsAre("BeforeInsert", "InternalInitRecord", "InternalInsert", "OnNewRecord", "AfterInsert"));
    EXPECT_THAT(Run([&] { data->FieldByName(u"ID")->SetAsInteger(9); data->Post(); }),
                ElementsAre("BeforePost", "InternalPost", "AfterPost"));
    // Three rows plus the one posted by Insert.
    EXPECT_EQ(data->RowCount(), 4);
    EXPECT_EQ(data->RowValue(0, u"ID").AsInteger(), 9);  // inserted before the active record
    EXPECT_EQ(data->FieldByName(u"ID")->AsInteger(), 9);
    // Append logs the same entries as Insert; the two differ in where the new buffer stands, which
    // shows when it is cancelled below.
    EXPECT_THAT(Run([&] { data->Append(); }),
                ElementsAre("BeforeInsert", "InternalInitRecord", "InternalInsert", "OnNewRecord", "AfterInsert"));
    // The appended buffer stands at the end: the cursor goes there first.
    EXPECT_THAT(Run([&] { data->Cancel(); }),
                ElementsAre("BeforeCancel", "InternalLast", "InternalCancel", "AfterCancel"));
    EXPECT_EQ(data->RowCount(), 4);
    // Deleting changes the active record, so the scroll events are nested inside the delete:
    // BeforeScroll comes ahead of InternalDelete and AfterScroll closes the list.
    EXPECT_THAT(Run([&] { data->Delete(); }),
                ElementsAre("BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"));
    EXPECT_EQ(data->RowCount(), 3);
    data->Last();  // Eof already: Next reads nothing
    // BeforeScroll runs before it is known whether there is anything to read. As no move follows,
    // AfterScroll stays out.
    EXPECT_THAT(Run([&] { data->Next(); }), ElementsAre("BeforeScroll"));
    EXPECT_TRUE(data->Eof());
    EXPECT_THAT(Run([&] { data->Refresh(); }), ElementsAre("BeforeRefresh", "InternalRefresh", "AfterRefresh"));
    EXPECT_THAT(Run([&] { data->Close(); }), ElementsAre("BeforeClose", "InternalClose", "AfterClose"));
    EXPECT_EQ(data->State(), dsInactive);
}

TEST_F(ProtocolTest, ReadsOfOpenAndNextAtTheLastRecord) {
    data->LogReads = true;
    EXPECT_THAT(Run([&] { data->Open(); }), ElementsAre("BeforeOpen", "InternalOpen", "InternalInitFieldDefs",
                                                         "GetRecord(next)", "AfterOpen", "AfterScroll"));
    // Two moves lead from ID 1 to ID 3. Standing on the last record is not yet Eof; that takes a
    // read that finds nothing more.
    data->Next();
    data->Next();
    EXPECT_FALSE(data->Eof());
    // The window of one buffer stands on the last record: the next read hits
    // the end, Eof is set and no exception leaves.
    EXPECT_THAT(Run([&] { data->Next(); }), ElementsAre("BeforeScroll", "GetRecord(next)", "AfterScroll"));
    EXPECT_TRUE(data->Eof());
    EXPECT_EQ(data->FieldByName(u"ID")->AsInteger(), 3);
}

TEST_F(ProtocolTest, PostWithANullRequiredFieldFailsAndPostsNothing) {
    data->Open();
    data->Append();
    // ID stays null on purpose, so it is the field that the error must name.
    data->FieldByName(u"NAME")->SetAsString(u"nobody");
    try {
        data->Post();
        // Reached only if Post returns without throwing.
        FAIL() << "posted";
    } catch (const EDatabaseError& e) {
        // The expected text is built from the same message source as the error, so the test does
        // not depend on its wording.
        EXPECT_THAT(e.what(), HasSubstr(Utf16ToUtf8(FormatDbMessage(TDbMessage::FieldRequired, {u"ID"}))));
    }
    // A refused post leaves the dataset inserting with its buffer in place, so the caller can fill
    // in the missing value or, as here, cancel.
    EXPECT_EQ(data->State(), dsInsert);
    EXPECT_EQ(data->RowCount(), 3);
    data->Cancel();
    EXPECT_EQ(data->RowCount(), 3);
}

// Action is the answer the error handler gives, and Name becomes the last part of the test's name.
struct ErrorCase {
    const char* Name;
    TDataAction Action;
};

// Combines the three-row fixture with the parameter, so every action starts from a fresh dataset.
class ErrorEventTest : public ProtocolTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorEventTest, EditPostAndDeleteErrorsFollowTheAction) {
    const TDataAction action = GetParam().Action;
    data->Open();
    int calls = 0;
    // One handler serves all three events. It writes its answer to the last argument, which
    // decides whether the operation throws or tries again.
    auto handler = [&](TDataSet*, EDatabaseError& e, TDataAction& a) {
        ++calls;
        EXPECT_THAT(e.what(), HasSubstr("forced failure"));
        a = action;
    };
    data->OnEditError = handler;
    data->OnPostError = handler;
    data->OnDeleteError = handler;

    // Runs an operation whose first try is set to fail. daFail lets the database error through,
    // daAbort turns it into EAbort, and daRetry repeats the operation until it succeeds. After a
    // throw the state must be the one from before the call.
    auto expectOutcome = [&](const std::function<void()>& op, TDataSetState stateOnFailure) {
        calls = 0;
        switch (action) {
            case daFail:
                EXPECT_THROW(op(), EDatabaseError);
                EXPECT_EQ(data->State(), stateOnFailure);
                break;
            case daAbort:
                EXPECT_THROW(op(), EAbort);
                EXPECT_EQ(data->State(), stateOnFailure);
                break;
            case daRetry:
                EXPECT_NO_THROW(op());
                break;
        }
        // One call under daRetry as well: its second try succeeds and so raises no event.
        EXPECT_EQ(calls, 1);
    };

    // Allows for one failure, so a retry or a second call goes through.
    data->FailEdit = 1;
    expectOutcome([&] { data->Edit(); }, dsBrowse);
    // After a failure or an abort the dataset is still browsing, so the edit is repeated; after a
    // retry it is already editing. Either way the next step starts in dsEdit.
    if (action != daRetry) data->Edit();
    EXPECT_EQ(data->State(), dsEdit);

    data->FieldByName(u"NAME")->SetAsString(u"changed");
    data->FailPost = 1;
    expectOutcome([&] { data->Post(); }, dsEdit);
    // The same for Post: the pending value survives the failure, so posting again is enough to
    // store it.
    if (action != daRetry) data->Post();
    EXPECT_EQ(data->RowValue(0, u"NAME").AsString(), u"changed");

    data->FailDelete = 1;
    expectOutcome([&] { data->Delete(); }, dsBrowse);
    // Here nothing repeats the call, so the row is gone only when the handler asked for a retry: 2
    // rows left, otherwise all 3.
    EXPECT_EQ(data->RowCount(), action == daRetry ? 2 : 3);
}

INSTANTIATE_TEST_SUITE_P(Actions, ErrorEventTest,
                         ::testing::Values(ErrorCase{"Fail", daFail}, ErrorCase{"Abort", daAbort},
                                           ErrorCase{"Retry", daRetry}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ProtocolTest, OtherExceptionsDoNotReachTheErrorEvent) {
    data->Open();
    int calls = 0;
    data->OnEditError = [&](TDataSet*, EDatabaseError&, TDataAction&) { ++calls; };
    data->FailEdit = 1;
    // Makes the forced failure a std::runtime_error. It does not derive from EDatabaseError, so it
    // passes straight to the caller and the handler is not asked.
    data->FailWithOther = true;
    EXPECT_THROW(data->Edit(), std::runtime_error);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(data->State(), dsBrowse);
}

TEST_F(ProtocolTest, AbortIsNeverShownByTheApplicationHandler) {
    std::vector<std::string> shown;
    // The previous handler is kept so that it can be put back. The new one rethrows the pointer it
    // gets, as that is how the message inside is reached.
    TExceptionHandler previous = SetApplicationExceptionHandler([&](TComponent*, std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            shown.push_back(x.what());
        }
    });
    // Raises and catches by hand, then passes the exception on as an event loop would. The abort
    // is dropped before it reaches the handler, so just the second error is shown.
    try {
        Abort();
    } catch (...) {
        HandleApplicationException(nullptr, std::current_exception());
    }
    try {
        DatabaseError(u"visible");
    } catch (...) {
        HandleApplicationException(nullptr, std::current_exception());
    }
    // The handler refers to the local list shown, so it must be taken out before the test ends.
    SetApplicationExceptionHandler(previous);
    EXPECT_THAT(shown, ElementsAre("visible"));
}

TEST_F(ProtocolTest, StateChecksRaiseTheirMessages) {
    EXPECT_THROW(data->First(), EDatabaseError);  // closed
    data->Open();
    // This check works the other way round: it throws because the dataset is now open.
    EXPECT_THROW(data->CheckInactive(), EDatabaseError);
    EXPECT_THROW(data->UpdateRecord(), EDatabaseError);  // not editing
    data->Edit();
    EXPECT_TRUE(data->FieldByName(u"NAME")->AsString() == u"n1");
    data->FieldByName(u"NAME")->SetAsString(u"m");
    EXPECT_TRUE(data->Modified());
    data->First();  // browse mode check posts the pending edit
    EXPECT_EQ(data->State(), dsBrowse);
    EXPECT_EQ(data->RowValue(0, u"NAME").AsString(), u"m");
}

}  // namespace
}  // namespace platform::testing
