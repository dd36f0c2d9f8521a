// The return-key data edit on a dataset: Enter moves on without a beep or
// a default button, and what was typed reaches the field.
#include "controls/return_compo/db_return_edit.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "controls/cap_navi/caption_db_navi.h"
#include "platform/ui/forms/form.h"
#include "tests/platform/db/memory_dataset.h"

namespace controls {
namespace {

using platform::testing::TMemoryDataSet;

TEST(DBReturnEdit, EnterMovesOnAndTheTypedTextReachesTheField) {
    TMemoryDataSet data(nullptr, {{u"Weather", platform::ftString, 40}, {u"Sent", platform::ftString, 80}});
    data.AddRow({u"晴れ", u""});
    platform::TDataSource source(nullptr);
    source.SetDataSet(&data);
    data.Open();
    {
        // The inner scope destroys the form and its edits while the source and the dataset still
        // exist.
        platform::TForm form;
        auto* weather = new TDBReturnEdit(&form);
        weather->SetDataSource(&source);
        weather->SetDataField(u"Weather");
        // Puts the cursor behind the text on focus, with nothing selected: after the two
        // characters of 晴れ it stands at 2, so the typed ! is appended and does not replace them.
        weather->CarretEnd = true;
        auto* sent = new TDBReturnEdit(&form);
        sent->SetDataSource(&source);
        sent->SetDataField(u"Sent");
        auto* ok = new QPushButton("OK", &form);
        // Present so that an Enter leaking through to the default button would count in pressed.
        ok->setDefault(true);
        int pressed = 0;
        QObject::connect(ok, &QPushButton::clicked, [&] { ++pressed; });
        platform::TForm::SetTabOrder({weather, sent, ok});
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        weather->setFocus();
        EXPECT_FALSE(weather->hasSelectedText());
        EXPECT_EQ(weather->cursorPosition(), 2);
        QTest::keyClicks(weather, QStringLiteral("!"));
        QTest::keyClick(weather, Qt::Key_Return);
        EXPECT_TRUE(sent->hasFocus());
        EXPECT_EQ(pressed, 0);
        // The field already has the new text before Post, so moving on with Enter is enough to
        // write it to the record; Post then puts it into the row.
        EXPECT_EQ(data.FieldByName(u"Weather")->AsString(), u"晴れ!");
        data.Post();
        EXPECT_EQ(data.RowValue(0, u"Weather").AsString(), u"晴れ!");

        // The captioned navigator on the same source follows its state.
        TCaptionDBNavi navi;
        navi.SetDataSource(&source);
        // Post above has left the dataset browsing, so there is nothing to post until Edit.
        EXPECT_FALSE(navi.Button(platform::nbPost)->isEnabled());
        data.Edit();
        EXPECT_TRUE(navi.Button(platform::nbPost)->isEnabled());
        navi.BtnClick(platform::nbCancel);
        EXPECT_EQ(data.State(), platform::dsBrowse);
    }
    data.Close();
}

}  // namespace
}  // namespace controls
