/*
 * A dialog for editing the word list kept as a text file in the data folder. While it is open the
 * grid holds the working copy: FormCreate fills rows 1 to TekiListRows, the buttons and the mouse
 * drag move texts between cells, and BitBtnCloseClick hands the words to the caller and saves
 * them, while cancelling just closes. Row 0 is the heading, and the methods that move words refuse
 * it. They and the save first call CommitTypedWord, so that a word still being typed is included.
 */
#include "app/his_edit/his_edit_form.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"

namespace hanakiro {

using namespace platform;

namespace {

const QString kFileName = QStringLiteral("TekiHist.items");
constexpr int kDragStart = 10;  // pixels the mouse moves before a drag begins

QString ListFile(const UnicodeString& Folder) { return QDir(ToQString(Folder)).filePath(kFileName); }

}  // namespace

// Lets the window take text from an input method, which Japanese typing needs; a null window is
// ignored.
void ImeOn(QWidget* Window) {
    if (Window != nullptr) Window->setAttribute(Qt::WA_InputMethodEnabled, true);
}

void ImeOff(QWidget* Window) {
    if (Window != nullptr) Window->setAttribute(Qt::WA_InputMethodEnabled, false);
}

TFormHisEdit::TFormHisEdit(const THisEditTargets& Targets, QWidget* Owner) : TForm(Owner), FTargets(Targets) {
    setObjectName(QStringLiteral("FormHisEdit"));
    SetCaption(u"摘要リスト編集");
    SetBorderIcons(biSystemMenu | biMinimize);
    SetMinimumWindowSize(375, 385);
    SetFontNameHeight(u"MS UI Gothic", 15);
    SetPosition(poMainFormCenter);

    auto* layout = new QHBoxLayout(this);
    ComboGridTekiList = new QTableWidget(TekiListRows + 1, 1, this);
    ComboGridTekiList->setObjectName(QStringLiteral("ComboGridTekiList"));
    ComboGridTekiList->horizontalHeader()->hide();
    ComboGridTekiList->verticalHeader()->hide();
    ComboGridTekiList->setColumnWidth(0, 200);
    ComboGridTekiList->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Each cell gets an item now because a QTableWidget cell without one returns null, and Word
    // and SetWord use the item unchecked.
    for (int row = 0; row <= TekiListRows; ++row) ComboGridTekiList->setItem(row, 0, new QTableWidgetItem);
    // Row 0 is the fixed header.
    QTableWidgetItem* header = ComboGridTekiList->item(0, 0);
    // Leaves out the editable and selectable flags, so the heading cannot be typed over.
    header->setFlags(Qt::ItemIsEnabled);
    header->setBackground(QColor(0, 128, 128));
    header->setForeground(Qt::white);
    layout->addWidget(ComboGridTekiList);

    auto* buttons = new QVBoxLayout;
    auto tool = [&](const char* name, const QString& text, const QString& hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(WithQtLineBreaks(hint));
        buttons->addWidget(b);
        return b;
    };
    SBUp = tool("SBUp", QStringLiteral("上(&U)"), QStringLiteral("履歴内容を\r\n１つ上へ移動する"));
    SBDown = tool("SBDown", QStringLiteral("下(&N)"), QStringLiteral("履歴内容を\r\n１つ下へ移動する"));
    SBDelete = tool("SBDelete", QStringLiteral("削除(&D)"), QStringLiteral("選択されている履歴内容を\r\n削除する"));
    buttons->addStretch();
    BitBtnCancel = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
    BitBtnCancel->setObjectName(QStringLiteral("BitBtnCancel"));
    BitBtnCancel->setToolTip(QStringLiteral("変更を取り消す"));
    BitBtnClose = new QPushButton(QStringLiteral("&OK"), this);
    BitBtnClose->setObjectName(QStringLiteral("BitBtnClose"));
    BitBtnClose->setToolTip(QStringLiteral("変更を保存する"));
    buttons->addWidget(BitBtnCancel);
    buttons->addWidget(BitBtnClose);
    layout->addLayout(buttons);
    SetCancelButton(BitBtnCancel);

    // Turns a handler into a slot that runs inside CallProtected, because an exception, such as
    // the one a failed save throws, must not travel through Qt's signal delivery.
    auto protectedSlot = [this](void (TFormHisEdit::*Handler)()) {
        return [this, Handler] { CallProtected([this, Handler] { (this->*Handler)(); }); };
    };
    connect(SBUp, &QToolButton::clicked, this, protectedSlot(&TFormHisEdit::SBUpClick));
    connect(SBDown, &QToolButton::clicked, this, protectedSlot(&TFormHisEdit::SBDownClick));
    connect(SBDelete, &QToolButton::clicked, this, protectedSlot(&TFormHisEdit::SBDeleteClick));
    connect(BitBtnCancel, &QPushButton::clicked, this, protectedSlot(&TFormHisEdit::BitBtnCancelClick));
    connect(BitBtnClose, &QPushButton::clicked, this, protectedSlot(&TFormHisEdit::BitBtnCloseClick));
    // Two filters are needed: mouse events arrive at the viewport, focus events at the table
    // itself.
    ComboGridTekiList->viewport()->installEventFilter(this);
    ComboGridTekiList->installEventFilter(this);
}

QString TFormHisEdit::Word(int Row) const { return ComboGridTekiList->item(Row, 0)->text(); }
void TFormHisEdit::SetWord(int Row, const QString& Word) { ComboGridTekiList->item(Row, 0)->setText(Word); }
int TFormHisEdit::CurrentRow() const { return ComboGridTekiList->currentRow(); }
void TFormHisEdit::SetCurrentRow(int Row) { ComboGridTekiList->setCurrentCell(Row, 0); }

void TFormHisEdit::FormCreate() {
    SetWord(0, QStringLiteral("　摘　要　リ　ス　ト"));
    QFile file(ListFile(FTargets.TableFolder));
    // A file that is missing or cannot be opened gives an empty list without a message.
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // Lines end at CR LF, LF or CR, as the platform's string lists read them.
        int row = 1;
        qsizetype start = 0;
        // Reading stops when the grid is full, even if lines remain.
        while (start < bytes.size() && row <= TekiListRows) {
            qsizetype end = start;
            while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
            SetWord(row++, ToQString(AnsiToUnicode(std::string_view(bytes.constData() + start,
                                                                    static_cast<std::size_t>(end - start)))));
            // The two steps take CR LF as one line end and a lone CR or LF as well. For "a", CR,
            // LF, "b", end goes from 1 to 3, where "b" starts; two LFs in a row give an empty
            // word.
            if (end < bytes.size() && bytes[end] == '\r') ++end;
            if (end < bytes.size() && bytes[end] == '\n') ++end;
            start = end;
        }
    }
    // The first word, not the heading, is current, so the buttons have a row to work on.
    SetCurrentRow(1);
}

// Clicking a tool button does not take the focus from the cell, so its editor can still be open
// with text the item does not have yet. The text is committed before the editor closes, as closing
// alone would drop it; NoHint keeps a neighbouring cell from opening.
void TFormHisEdit::CommitTypedWord() {
    QWidget* editor = ComboGridTekiList->indexWidget(ComboGridTekiList->currentIndex());
    if (editor == nullptr) return;
    QAbstractItemDelegate* delegate = ComboGridTekiList->itemDelegateForIndex(ComboGridTekiList->currentIndex());
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TFormHisEdit::SwapRows(int A, int B) {
    const QString word = Word(A);
    SetWord(A, Word(B));
    SetWord(B, word);
}

void TFormHisEdit::SBUpClick() {
    CommitTypedWord();
    const int row = CurrentRow();
    // Row 1 has only the heading above it; 0 is the heading and -1 means no current cell.
    if (row < 2) return;
    SwapRows(row, row - 1);
    SetCurrentRow(row - 1);
}

void TFormHisEdit::SBDownClick() {
    CommitTypedWord();
    const int row = CurrentRow();
    // The last row has nothing below it to change places with.
    if (row < 1 || row > TekiListRows - 1) return;
    SwapRows(row, row + 1);
    SetCurrentRow(row + 1);
}

void TFormHisEdit::SBDeleteClick() {
    CommitTypedWord();
    const int row = CurrentRow();
    if (row < 1) return;
    // Each later word moves up one row: with A, B, C in rows 1 to 3 and row 2 current, C lands in
    // row 2.
    for (int r = row; r < TekiListRows; ++r) SetWord(r, Word(r + 1));
    // The loop only copies from the last row, which would otherwise keep its word twice.
    SetWord(TekiListRows, QString());
}

// Moves the word of FRow, the row pressed at the start of the drag, to Row and shifts those
// between by one. With A, B, C, D, dragging row 1 to row 3 gives B, C, A, D; dragging row 3 to row
// 1 gives C, A, B, D.
void TFormHisEdit::ComboGridTekiListDragDrop(int Row) {
    CommitTypedWord();
    // A press or release outside the rows gives -1, and the heading is 0; neither takes part in a
    // move.
    if (Row <= 0 || FRow <= 0) return;
    const QString moved = Word(FRow);
    if (Row < FRow) {
        // Runs from the old place towards the new one, so each word is copied before its cell is
        // overwritten.
        for (int r = FRow; r > Row; --r) SetWord(r, Word(r - 1));
    } else if (Row > FRow) {
        for (int r = FRow; r < Row; ++r) SetWord(r, Word(r + 1));
    }
    SetWord(Row, moved);
}

bool TFormHisEdit::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ComboGridTekiList) {
        if (Event->type() == QEvent::FocusIn) ImeOn(ComboGridTekiList);
        if (Event->type() == QEvent::FocusOut) ImeOff(ComboGridTekiList);
        return TForm::eventFilter(Watched, Event);
    }
    if (Watched != ComboGridTekiList->viewport()) return TForm::eventFilter(Watched, Event);
    auto* mouse = dynamic_cast<QMouseEvent*>(Event);
    // For a move event button() is NoButton, so this test turns away only presses and releases of
    // the right button.
    if (mouse == nullptr || mouse->button() == Qt::RightButton) return TForm::eventFilter(Watched, Event);
    const QPoint at = mouse->position().toPoint();
    switch (Event->type()) {
        case QEvent::MouseButtonPress:
            FRow = ComboGridTekiList->rowAt(at.y());
            FCol = ComboGridTekiList->columnAt(at.x());
            FPressAt = at;
            FPressed = true;
            FDragging = false;
            break;
        case QEvent::MouseMove:
            // The distance is the sum of both directions: 6 pixels across and 4 down already start
            // a drag.
            if (FPressed && !FDragging && (at - FPressAt).manhattanLength() >= kDragStart) FDragging = true;
            if (FDragging) return true;  // the grid does not extend its selection meanwhile
            break;
        case QEvent::MouseButtonRelease:
            if (FDragging) {
                const int row = ComboGridTekiList->rowAt(at.y());
                CallProtected([&] { ComboGridTekiListDragDrop(row); });
                FPressed = FDragging = false;
                return true;
            }
            FPressed = false;
            break;
        default:
            break;
    }
    return TForm::eventFilter(Watched, Event);
}

void TFormHisEdit::BitBtnCloseClick() {
    CommitTypedWord();
    QStringList words;
    for (int row = 1; row <= TekiListRows; ++row) {
        // Blank rows are left out, so gaps in the grid are closed up at the next load.
        if (!Word(row).isEmpty()) words << Word(row);
    }
    if (FTargets.RefreshList) FTargets.RefreshList(words);
    std::string bytes;
    // Uses the same ANSI encoding that FormCreate decodes, with CR LF after every word, the last
    // one included.
    for (const QString& word : words) bytes += UnicodeToAnsi(FromQString(word)) + "\r\n";
    const QString path = ListFile(FTargets.TableFolder);
    // The new list goes into a file beside the old one, which it replaces
    // only when every byte is written: a full disk keeps the old list. The
    // write is unbuffered so that a short write shows in its count.
    QSaveFile file(path);
    const qint64 size = static_cast<qint64>(bytes.size());
    const bool written =
        file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes.data(), size) == size;
    if (!written) file.cancelWriting();
    // commit is tried only after a full write, and it can fail too, when the old file cannot be
    // replaced.
    if (!written || !file.commit()) {
        // The exception skips close(), so the window stays open with the words still in the grid.
        throw EStreamError(Utf16ToUtf8(FormatDbMessage(TDbMessage::FileOpenError, {FromQString(path)})));
    }
    close();
}

void TFormHisEdit::BitBtnCancelClick() { close(); }

void RunHisEdit(const THisEditTargets& Targets, QWidget* Owner) {
    // The editor is deleted when this function ends, also by an exception, and does not wait for
    // Owner to go.
    auto editor = std::make_unique<TFormHisEdit>(Targets, Owner);
    // The constructor leaves the grid empty, so the creation step comes before the window is
    // shown.
    editor->DoCreate();
    editor->ShowModal();
}

}  // namespace hanakiro
