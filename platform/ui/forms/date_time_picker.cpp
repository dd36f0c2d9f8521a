/*
 * Sets up a date edit with a popup calendar and turns Qt's signals and events into the OnChange,
 * OnCloseUp and OnExit handlers. The display format comes from the format settings by way of
 * QtDateFormat. A counter raised during SetDate separates the program's changes from the user's.
 */
#include "platform/ui/forms/date_time_picker.h"

#include <QCalendarWidget>
#include <QLocale>
#include <QEvent>

#include "platform/core/format_settings.h"
#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

QString QtDateFormat(const QString& PlatformFormat) {
    QString out;
    bool quoted = false;
    for (QChar c : PlatformFormat) {
        if (c == u'\'' || c == u'"') {
            quoted = !quoted;
            out += QChar(u'\'');
        } else if (!quoted && (c == u'm' || c == u'M')) {
            out += QChar(u'M');
        } else if (!quoted && (c == u'Y' || c == u'D')) {
            out += c.toLower();
        } else {
            out += c;
        }
    }
    return out;
}

TDateTimePicker::TDateTimePicker(QWidget* Parent) : QDateEdit(Parent) {
    // Month and day names in Japanese, whatever the process's locale.
    setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    setCalendarPopup(true);
    setDisplayFormat(QtDateFormat(ToQString(GetFormatSettings().LongDateFormat)));
    setDate(QDate::currentDate());
    connect(this, &QDateEdit::dateChanged, this, [this] {
        if (FProgramChange == 0) CallProtected(OnChange);
    });
    // calendarWidget returns null unless the calendar popup is switched on, so this must follow
    // setCalendarPopup.
    if (QCalendarWidget* calendar = calendarWidget()) {
        calendar->setObjectName(QStringLiteral("Calendar"));
        calendar->setLocale(locale());
        calendar->setFirstDayOfWeek(locale().firstDayOfWeek());
        if (QWidget* popup = calendar->window(); popup != window()) popup->installEventFilter(this);
        else calendar->installEventFilter(this);
    }
}

void TDateTimePicker::SetDate(const QDate& Date) {
    // dateChanged is emitted inside setDate, so the counter is still above zero when the lambda
    // tests it.
    ++FProgramChange;
    setDate(Date);
    --FProgramChange;
}

void TDateTimePicker::UserSetDate(const QDate& Date) { setDate(Date); }

void TDateTimePicker::focusOutEvent(QFocusEvent* Event) {
    // The base class first takes over a date still being typed, so its OnChange comes before
    // OnExit.
    QDateEdit::focusOutEvent(Event);
    CallProtected(OnExit);
}

bool TDateTimePicker::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::Hide) CallProtected(OnCloseUp);
    return QDateEdit::eventFilter(Watched, Event);
}

}  // namespace platform
