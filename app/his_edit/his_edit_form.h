// TFormHisEdit, the editor of the summary-word list "TekiHist.items" in the
// data folder: a one-column grid of 50 words under a header row, moving a
// word up or down, deleting one, reordering by drag and drop, and OK, which
// hands the words to the main window's list at once and writes the file
// (CP932, CR LF, non-empty rows only). The file is written beside the old
// one and renamed over it, so a failed write leaves the old list whole.
//
// The editor works on what it is given: the data folder and the routine
// that refreshes the main window's list. RunHisEdit shows it modally and
// frees it, also when it fails.
#pragma once

#include <functional>

#include <QPoint>
#include <QStringList>

#include "platform/core/text.h"
#include "platform/ui/forms/form.h"

class QPushButton;
class QTableWidget;
class QToolButton;

namespace hanakiro {

inline constexpr int TekiListRows = 50;

struct THisEditTargets {
    platform::UnicodeString TableFolder;
    // Replaces the words of the main window's summary list.
    std::function<void(const QStringList& Words)> RefreshList;
};

// Input method of a window on or off (best effort on this platform).
void ImeOn(QWidget* Window);
void ImeOff(QWidget* Window);

class TFormHisEdit : public platform::TForm {
    Q_OBJECT
public:
    explicit TFormHisEdit(const THisEditTargets& Targets, QWidget* Owner = nullptr);

    QTableWidget* ComboGridTekiList = nullptr;
    QToolButton* SBUp = nullptr;
    QToolButton* SBDown = nullptr;
    QToolButton* SBDelete = nullptr;
    QPushButton* BitBtnCancel = nullptr;
    QPushButton* BitBtnClose = nullptr;
    int FCol = 0;
    int FRow = 0;

    // Row 1 ... 50 of the grid.
    QString Word(int Row) const;
    void SetWord(int Row, const QString& Word);
    int CurrentRow() const;
    void SetCurrentRow(int Row);

    void SBUpClick();
    void SBDownClick();
    void SBDeleteClick();
    // The drop of the word dragged from FRow onto Row.
    void ComboGridTekiListDragDrop(int Row);
    void BitBtnCloseClick();
    void BitBtnCancelClick();

protected:
    void FormCreate() override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SwapRows(int A, int B);
    // A word still in the open cell editor goes into its row first, so that
    // moving, deleting or saving works on what was typed.
    void CommitTypedWord();

    THisEditTargets FTargets;
    QPoint FPressAt;
    bool FPressed = false;
    bool FDragging = false;
};

void RunHisEdit(const THisEditTargets& Targets, QWidget* Owner);

}  // namespace hanakiro
