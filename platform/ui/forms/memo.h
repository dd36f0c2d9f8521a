// TMemo: multi-line text whose text and selection are counted as the
// platform counts them: line breaks are CR LF in Text, and SelStart and
// SelLength count both characters of every line break, so a position found
// in the stored text (for example by Pos) selects the same characters here.
// The vertical scroll bar is always shown.
#pragma once

#include <QPlainTextEdit>

#include "platform/core/text.h"

namespace platform {

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* Parent = nullptr);

    UnicodeString Text() const;
    void SetText(const UnicodeString& Text);
    int SelStart() const;
    void SetSelStart(int Position);
    int SelLength() const;
    void SetSelLength(int Length);

    // Positions in the stored text (CR LF breaks) and in the editor (one
    // character per break).
    static int ToEditorPosition(const QString& EditorText, int StoredPosition);
    static int ToStoredPosition(const QString& EditorText, int EditorPosition);
};

}  // namespace platform
