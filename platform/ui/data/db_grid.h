// TDBGrid: a data grid over a data source. A QTableView shows a model of
// the dataset's records read through the grid's data link:
// - full load (the default): the link's window holds every record, so the
//   view shows the whole table and can sort and filter it in memory;
// - grid mode: the window holds a buffer of N records, and moving past its
//   edges scrolls the dataset.
// Rows of the view and the dataset's current record follow each other;
// editing a cell puts the dataset into edit mode, and the edit is posted
// when the current record moves on (the dataset's own rule). Columns carry
// a caption, width, editor (text, date, memo, image, combo box with an item
// list, calculator), display format, input method mode, and sorting and
// filtering switches (each also off for the whole view); footer sums use a
// display format. Enter can move to the next cell, appending adds a record
// past the last row, and a new row can take the focus on its first cell.
// OnExit fires when the focus leaves the grid.
//
// The grid owns its columns, model and views; the data source is not owned.
#pragma once

#include <QStringList>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/db/links/data_link.h"
#include "platform/ui/forms/controls.h"

class QSortFilterProxyModel;

namespace platform {

class TDBGrid;
class TGridModel;
class TGridProxy;
class TGridFooter;

enum TColumnEditor { ceText, ceDate, ceMemo, ceImage, ceCombo, ceCalc };

struct TGridColumn {
    TGridColumn() = default;
    TGridColumn(UnicodeString Field, UnicodeString Title, int ColumnWidth)
        : FieldName(std::move(Field)), Caption(std::move(Title)), Width(ColumnWidth) {}

    UnicodeString FieldName;
    UnicodeString Caption;
    int Width = 64;
    TColumnEditor Editor = ceText;
    QStringList Items;            // combo box: the drop-down list (editable)
    UnicodeString DisplayFormat;  // numbers: FormatFloat; dates: date-time format
    TImeMode ImeMode = imDontCare;
    bool Sorting = true;
    bool Filtering = true;
    bool FooterSum = false;
    UnicodeString FooterFormat;
};

class TGridDataLink : public TDataLink {
public:
    explicit TGridDataLink(TDBGrid* Grid) : FGrid(Grid) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int Distance) override;
    void EditingChanged() override;
    void RecordChanged(TField* Field) override;
    void LayoutChanged() override;
    // The record is about to be posted or left: the open cell editor's
    // text goes into its field first.
    void UpdateData() override;

private:
    TDBGrid* FGrid;
};

class TGridView : public QTableView {
    Q_OBJECT
public:
    explicit TGridView(TDBGrid* Grid);
    // The open cell editor's text goes into the model; the editor closes.
    void CommitOpenEditor();
    // Closes an editor without handing its text to the model.
    void CloseOpenEditor(QWidget* Editor);
    // True while a cell editor is open.
    bool Editing() const { return state() == EditingState; }

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void commitData(QWidget* Editor) override;
    void closeEditor(QWidget* Editor, QAbstractItemDelegate::EndEditHint Hint) override;
    void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;

private:
    // The delegate commits and closes an editor that lost the focus later,
    // through the event queue; by then the view may have closed it itself
    // (a click on another cell), and a late close would move the cell again.
    bool IsOpenEditor(QWidget* Editor) const;

    TDBGrid* FGrid;
};

class TDBGrid : public QWidget {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* Parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(TDataSource* Source);
    TDataSet* DataSet() const { return FDataLink.DataSet(); }
    TGridDataLink& DataLink() { return FDataLink; }

    // Columns; changing them rebuilds the view.
    void SetColumns(std::vector<TGridColumn> Columns);
    const std::vector<TGridColumn>& Columns() const { return FColumns; }
    // A column to change in place; its cells are read again by its new settings.
    TGridColumn& Column(int Index);
    int ColumnWidth(int Index) const;
    void SetColumnWidth(int Index, int Width);
    // A column's combo-box items (the drop-down list of an editable combo).
    QStringList& ColumnItems(int Index) { return Column(Index).Items; }

    // Grid mode with a buffer of BufferCount records; off: full load.
    void SetGridMode(bool On, int BufferCount = 100);
    bool GridMode() const { return FGridMode; }
    int GridModeBufferCount() const { return FGridModeBufferCount; }

    // Switches of the whole view.
    void SetSorting(bool On);
    bool Sorting() const { return FSorting; }
    void SetFiltering(bool On);
    bool Filtering() const { return FFiltering; }
    bool SortingAllowed(int Column) const;
    bool FilteringAllowed(int Column) const;
    // Sorts the rows by a column (only where sorting is allowed); false when
    // refused.
    bool SortByColumn(int Column, Qt::SortOrder Order);
    // Shows only rows whose column text contains Text (empty: no filter);
    // false when filtering is not allowed there.
    bool SetColumnFilter(int Column, const UnicodeString& Text);

    bool AutoRowHeight() const { return FAutoRowHeight; }
    void SetAutoRowHeight(bool On);
    bool Appending = false;
    bool EnterToNextCell = false;
    bool FocusFirstCellOnNewRow = false;
    // The plain data grid: no footer, no sorting or filtering.
    void SetPlainMode(bool On);
    void SetFooterVisible(bool On);
    bool FooterVisible() const;

    // The footer text of a column ("" without a sum), recomputed from the
    // records in the window.
    UnicodeString FooterText(int Column) const;
    void RecomputeFooter();

    // The text a cell shows (row of the view).
    UnicodeString CellText(int Row, int Column) const;
    // Moves the dataset to the record of a view row.
    void GotoRow(int Row);
    // The view row of the dataset's current record (-1 without one).
    int CurrentRow() const;

    TGridView* View() const { return FView; }
    TGridModel* Model() const { return FModel; }
    QSortFilterProxyModel* Proxy() const;

    std::function<void()> OnExit;

    // ==== Open cell editor (app/)
    // Puts the text of an open cell editor into its field and closes the
    // editor; nothing when no editor is open. A value the field refuses is
    // reported and the editor stays open.
    void CommitEditor();
    // Puts the keyboard focus on the current row's first cell (a new line
    // is typed from there).
    void FocusNewRow();

private:
    friend class TGridDataLink;
    friend class TGridView;
    friend class TGridModel;
    friend class TGridDelegate;

    void DataChanged(bool AdjustBuffers = true);
    // The open editor's value into the field of the dataset's active record;
    // errors propagate (the post stops). Nothing without an open editor.
    void UpdateData();
    // The open cell editor and its source index (null: none).
    QWidget* OpenEditor(QModelIndex* Source) const;
    void SyncCurrent();
    void AdjustBufferCount();
    void MoveToNextCell();
    void AppendRow();
    TField* FieldOf(int Column) const;

    TGridDataLink FDataLink{this};
    std::vector<TGridColumn> FColumns;
    TGridModel* FModel;
    TGridProxy* FProxy;
    TGridView* FView;
    TGridFooter* FFooter;
    bool FGridMode = false;
    int FGridModeBufferCount = 100;
    bool FSorting = true;
    bool FFiltering = true;
    bool FAutoRowHeight = false;
    int FSyncing = 0;
    int FAdjusting = 0;
    int FAttaching = 0;
    bool FDestroying = false;
    int FCurrentColumn = 0;
    std::vector<UnicodeString> FFooterTexts;
};

}  // namespace platform
