// The programs' own help window: an HTML help file shown in a browser pane
// of a window of its own, captioned with the file's title. One window per
// process, made when first asked for and shown again (and raised) after
// that; it lives until the application ends. GUI thread only.
#pragma once

#include <QTextBrowser>

#include "platform/core/text.h"

namespace platform {

class THelpWindow : public QTextBrowser {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget* Parent = nullptr);
    // Shows File (an HTML file) from its top.
    void ShowFile(const UnicodeString& File);
};

// The help window showing File, made when there is none yet.
THelpWindow* ShowHelpWindow(const UnicodeString& File);

}  // namespace platform
