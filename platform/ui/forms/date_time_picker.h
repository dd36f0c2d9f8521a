// TDateTimePicker: a date edit with a drop-down calendar, showing the date
// in the long date form of the format settings (年月日 on the Japanese
// desktop). OnChange fires for the user's changes only, never when the
// program sets the date; OnCloseUp when the calendar closes; OnExit when
// the focus leaves the control.
#pragma once

#include <QDateEdit>

#include <functional>

namespace platform {

class TDateTimePicker : public QDateEdit {
    Q_OBJECT
public:
    explicit TDateTimePicker(QWidget* Parent = nullptr);

    // Set by the program: fires nothing.
    void SetDate(const QDate& Date);
    // Set as the user does it (the test driver's "date" command).
    Q_INVOKABLE void UserSetDate(const QDate& Date);

    std::function<void()> OnChange;
    std::function<void()> OnCloseUp;
    std::function<void()> OnExit;

protected:
    void focusOutEvent(QFocusEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    int FProgramChange = 0;
};

// A date format of the platform ("yyyy'年'M'月'd'日'") in Qt's form.
QString QtDateFormat(const QString& PlatformFormat);

}  // namespace platform
