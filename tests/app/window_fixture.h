// The data module and main window of Hanakiro made in the test process on
// a fresh profile, with the dialogs recorded instead of shown.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/data/dtm_hanakiro.h"
#include "app/data/program_values.h"
#include "app/main_window/hanakiro_form.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/fields/field.h"
#include "platform/db/values/date_time.h"
#include "platform/db/values/variant.h"
#include "platform/ui/forms/date_time_picker.h"
#include "tests/app/hanakiro_test_support.h"
#include "tests/platform/ui/support/qt_test_app.h"
#include "tests/platform/ui/support/recording_dialogs.h"

namespace hanakiro_test {

// The engine's dataset components for the whole test program.
class DatasetComponents : public ::testing::Environment {
public:
    void SetUp() override { vorkeltb::StartDatasetComponents(); }
    void TearDown() override { vorkeltb::ShutDownDatasetComponents(); }
};
inline ::testing::Environment* const kDatasetComponents =
    ::testing::AddGlobalTestEnvironment(new DatasetComponents);

class WindowTest : public ::testing::Test {
protected:
    void TearDown() override { Stop(); }

    // Creates the data module, then the main window, as the program does.
    void Start() {
        dtm_ = std::make_unique<hanakiro::TDtmHanakiro>();
        dtm_->DoCreate();
        form_ = std::make_unique<hanakiro::TFormHanakiro>();
        form_->DoCreate();
    }
    void Show() {
        form_->show();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        platform_test::ProcessEvents();
    }
    // Closes the window (its OnClose runs) and frees window and data module.
    void Stop() {
        if (form_) {
            form_->close();
            form_.reset();
        }
        dtm_.reset();
        platform_test::ProcessEvents();
    }

    hanakiro::TDtmHanakiro& Dtm() { return *dtm_; }
    hanakiro::TFormHanakiro& Form() { return *form_; }
    vorkeltb::TVORKELTable& Diary() { return *dtm_->DbTableDiary; }
    std::string Folder() const { return profile_.DefaultTableFolder().toStdString(); }

    // Adds a diary day with its texts through the table component.
    void AddDay(int Year, int Month, int Day, const char16_t* Diary = u"", const char16_t* Received = u"",
                const char16_t* Sent = u"") {
        vorkeltb::TVORKELTable& table = *dtm_->DbTableDiary;
        table.Append();
        table.FieldByName(u"Date")->SetAsDateTime(platform::EncodeDate(Year, Month, Day));
        if (*Diary) table.FieldByName(u"Diary")->SetAsString(Diary);
        if (*Received) table.FieldByName(u"Received")->SetAsString(Received);
        if (*Sent) table.FieldByName(u"Sent")->SetAsString(Sent);
        table.Post();
    }
    void AddAccount(const char16_t* Code, const char16_t* Name) {
        vorkeltb::TVORKELTable& table = *dtm_->DbTableKamoku;
        table.Append();
        table.FieldByName(u"コード")->SetAsString(Code);
        table.FieldByName(u"勘定科目")->SetAsString(Name);
        table.Post();
    }
    // Moves the diary to a day as the user does with the date picker.
    void Pick(int Year, int Month, int Day) { Form().DateTimePickerDiary->UserSetDate(QDate(Year, Month, Day)); }
    platform::TDateTime DiaryDay() { return Diary().FieldByName(u"Date")->AsDateTime(); }
    // Types Text into Widget one character at a time, as a keyboard (or an
    // input method) delivers it.
    static void TypeText(QWidget* Widget, const char16_t* Text) {
        for (const QChar ch : QString::fromUtf16(Text)) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(Widget, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(Widget, &release);
        }
    }

    FreshProfile profile_;
    platform_test::DialogRecorder dialogs_;
    std::unique_ptr<hanakiro::TDtmHanakiro> dtm_;
    std::unique_ptr<hanakiro::TFormHanakiro> form_;
};

}  // namespace hanakiro_test
