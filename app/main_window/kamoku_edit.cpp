/*
 * Builds a navigator and a grid over one shared data source, so moving or editing in either acts
 * on the same accounts table. Nothing is copied: edits go straight to the data module's table, and
 * closing the window posts whatever is still pending.
 */
#include "app/main_window/kamoku_edit.h"

#include <QVBoxLayout>

#include "app/data/dtm_hanakiro.h"
#include "app/data/program_values.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/dataset/dataset.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/data/db_navigator.h"

namespace hanakiro {

using namespace platform;

TFormKamokuEdit::TFormKamokuEdit(QWidget* Owner) : TForm(Owner) {
    setObjectName("FormKamokuEdit");
    SetCaption(u"科目修正");
    SetPosition(poScreenCenter);
    SetClientSize(320, 400);
    auto* layout = new QVBoxLayout(this);
    DBNavigator1 = new TDBNavigator(this);
    DBNavigator1->setObjectName("DBNavigator1");
    DBNavigator1->SetDataSource(DtmHanakiro->DsrKamonku);
    DBNavigator1->setFixedHeight(28);
    layout->addWidget(DBNavigator1);
    DBGrid1 = new TDBGrid(this);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->SetPlainMode(true);
    DBGrid1->SetColumns({TGridColumn(u"コード", u"コード", 60), TGridColumn(u"勘定科目", u"勘定科目", 200)});
    DBGrid1->SetDataSource(DtmHanakiro->DsrKamonku);
    layout->addWidget(DBGrid1, 1);
}

void TFormKamokuEdit::FormClose(TCloseAction& Action) {
    TDataSet* accounts = DtmHanakiro->DbTableKamoku;
    if (accounts->State() != dsEdit && accounts->State() != dsInsert) return;
    // Set before the post on purpose: if Post throws, Action already says caNone and the window
    // stays open with the edit. Only a post that succeeds reaches caHide.
    Action = caNone;
    accounts->Post();
    Action = caHide;
}

}  // namespace hanakiro
