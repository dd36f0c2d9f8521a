/*
 * Presents a Qt text editor, which counts a line break as one character, to programs that count CR
 * LF as two. Text and SetText convert the breaks, and the selection methods pass through
 * ToStoredPosition and ToEditorPosition, which walk the text from its start.
 */
#include "platform/ui/forms/memo.h"

#include <QScrollBar>
#include <QTextCursor>

#include "platform/ui/text/qt_text.h"

namespace platform {

TMemo::TMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(false);
}

UnicodeString TMemo::Text() const {
    QString text = toPlainText();
    text.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    return FromQString(text);
}

void TMemo::SetText(const UnicodeString& Text) { setPlainText(WithQtLineBreaks(ToQString(Text))); }

int TMemo::ToEditorPosition(const QString& EditorText, int StoredPosition) {
    int stored = 0;
    int editor = 0;
    // In "ab\ncd" stored position 4 gives editor position 3. Position 3, between CR and LF, also
    // gives 3, after the break; positions past the end stop at the end.
    while (editor < EditorText.size() && stored < StoredPosition) {
        stored += EditorText[editor] == u'\n' ? 2 : 1;
        ++editor;
    }
    return editor;
}

int TMemo::ToStoredPosition(const QString& EditorText, int EditorPosition) {
    int stored = 0;
    for (int i = 0; i < EditorPosition && i < EditorText.size(); ++i) stored += EditorText[i] == u'\n' ? 2 : 1;
    return stored;
}

int TMemo::SelStart() const {
    QTextCursor c = textCursor();
    return ToStoredPosition(toPlainText(), c.selectionStart());
}

void TMemo::SetSelStart(int Position) {
    QTextCursor c = textCursor();
    // This drops the selection, so set the start before the length.
    c.setPosition(ToEditorPosition(toPlainText(), Position));
    setTextCursor(c);
}

int TMemo::SelLength() const {
    QTextCursor c = textCursor();
    QString text = toPlainText();
    return ToStoredPosition(text, c.selectionEnd()) - ToStoredPosition(text, c.selectionStart());
}

void TMemo::SetSelLength(int Length) {
    QTextCursor c = textCursor();
    QString text = toPlainText();
    int start = c.selectionStart();
    // Length counts stored characters, so it is added in stored units: in "ab\ncd", start 1 and
    // length 3 reach stored 4, editor 3, selecting "b" and the break.
    int end = ToEditorPosition(text, ToStoredPosition(text, start) + Length);
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(c);
}

}  // namespace platform
