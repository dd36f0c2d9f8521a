// The main window's start and end: settings read at creation and written on
// closing (registry-backed INI files), today's day selected, and the
// summary-word list of the day's cash grid.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSplitter>

#include "app/data/dtm_hanakiro.h"
#include "app/data/program_values.h"
#include "app/main_window/hanakiro_form.h"
#include "controls/reg_mng/reg_filer.h"
#include "controls/reg_mng/reg_manager.h"
#include "engine/storage/os/files/os_paths.h"
#include "platform/core/string_list.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/graphics/font.h"
#include "platform/ui/settings/ini_file.h"
#include "platform/ui/text/qt_text.h"

#include <QAction>

namespace hanakiro {

using namespace platform;

// Unlike SettingsKey, this key has no part taken from the program file's name, so copies of the
// program under different names share one font setting.
const char16_t* const TFormHanakiro::kFontKey = u"Software\\Morvane\\Hanakiro\\Font\\";

namespace {

// The stored widths of the grid columns, by value name.
struct StoredWidth {
    const char16_t* Name;
    // True picks cxGridDiary, false cxGridKinsen; Column is an index into that grid.
    bool DiaryGrid;
    int Column;
    int Default;
};
// Reading and writing both walk this table, so a column added here is restored and saved alike.
// Renaming a value makes the next start fall back to its default width.
constexpr StoredWidth kStoredWidths[] = {
    {u"DiaryDateWidth", true, TFormHanakiro::DiaryDateColumn, 166},
    {u"DiaryWeatherWidth", true, TFormHanakiro::DiaryWeatherColumn, 101},
    {u"KinsenCodeWidth", false, TFormHanakiro::KinsenCodeColumn, 51},
    {u"KinsenKamokuWidth", false, TFormHanakiro::KinsenKamokuColumn, 154},
    {u"KinsenTekiyouWidth", false, TFormHanakiro::KinsenTekiyouColumn, 229},
};

// Gives Pane the wanted size and the other pane the rest. With sizes 300 and 300, Size 400 for the
// second pane gives 200 and 400; Size 700 gives 0 and 700, as the rest never goes below zero.
void SetSplitterSize(QSplitter* Splitter, QWidget* Pane, int Size) {
    QList<int> sizes = Splitter->sizes();
    const int index = Splitter->indexOf(Pane);
    if (index < 0 || sizes.size() < 2) return;
    // The panes share what the splitter holds beside its handle.
    int total = sizes[0] + sizes[1];
    // Before the splitter is laid out its panes can add up to nothing; its own length without the
    // handle then stands in for the total.
    if (total <= 0) {
        total = (Splitter->orientation() == Qt::Vertical ? Splitter->height() : Splitter->width()) -
                Splitter->handleWidth();
    }
    sizes[index] = Size;
    sizes[1 - index] = std::max(0, total - Size);
    Splitter->setSizes(sizes);
}

}  // namespace

UnicodeString TFormHanakiro::SettingsKey() {
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // Only the last suffix is dropped: a program file Hana.v2.exe gets a key ending in Hana.v2.
    // Renaming the program therefore starts with default settings.
    return u"Software\\Morvane\\Hanakiro\\" + FromQString(base);
}

// The order counts: DateTimePickerDiaryCloseUp takes its day from the picker, so today must be set
// first. It then finds today's record or appends one.
void TFormHanakiro::FormCreate() {
    ReadSettings();
    SetPickerDate(Today());
    DateTimePickerDiaryCloseUp();
    LoadSummaryWords();
}

void TFormHanakiro::ReadSettings() {
    TRegistryIniFile reg(SettingsKey());
    NPositionSize->setChecked(reg.ReadBool(u"Position", u"Checked", false));
    if (NPositionSize->isChecked()) {
        SetPosition(poDesigned);
        move(reg.ReadInteger(u"Position", u"Left", 0), reg.ReadInteger(u"Position", u"Top", 0));
        resize(reg.ReadInteger(u"Position", u"Width", 770), reg.ReadInteger(u"Position", u"Height", 630));
        // The panels take their sizes once the window is laid out (first show).
        FStoredPanelBottom = reg.ReadInteger(u"Height", u"PanelBottom", 400);
        FStoredDiaryLeft = reg.ReadInteger(u"Width", u"PanelDiaryLeft", 209);
        for (const StoredWidth& w : kStoredWidths) {
            TDBGrid* grid = w.DiaryGrid ? cxGridDiary : cxGridKinsen;
            grid->SetColumnWidth(w.Column, reg.ReadInteger(u"cxGrid", w.Name, w.Default));
        }
    } else {
        SetPosition(poScreenCenter);
    }

    RegManager1->SetRegDir(kFontKey);
    RegManager1->SetIniFileName(u"HanakiroFont");
    TFont font = FontOf(this);
    RegManager1->FilerFor(u"FormHanakiro").ReadFont(font);
    ApplyFont(this, font);

    NHighSpeed->setChecked(reg.ReadBool(u"HighSpeed", u"Checked", false));
    // The stored switch reaches the grid only here, at creation, which is why the menu item tells
    // the user that a change takes effect at the next start.
    if (NHighSpeed->isChecked()) {
        std::vector<TGridColumn> columns = cxGridDiary->Columns();
        columns[DiaryDateColumn].Sorting = false;
        columns[DiaryWeatherColumn].Sorting = false;
        columns[DiaryWeatherColumn].Filtering = false;
        cxGridDiary->SetColumns(columns);
        cxGridDiary->SetSorting(false);
        cxGridDiary->SetGridMode(true, 365);
    }
}

// FormShow calls this at every show, after activating the layout. A negative value means nothing
// is waiting, so resetting both to -1 keeps a later show from undoing splitters the user has
// moved.
void TFormHanakiro::ApplyStoredPanelSizes() {
    if (FStoredPanelBottom >= 0) SetSplitterSize(Splitter2, PanelBottom, FStoredPanelBottom);
    if (FStoredDiaryLeft >= 0) SetSplitterSize(SplitterDiary, PanelDiaryLeft, FStoredDiaryLeft);
    FStoredPanelBottom = FStoredDiaryLeft = -1;
}

void TFormHanakiro::WriteSettings() {
    TRegistryIniFile reg(SettingsKey());
    reg.WriteBool(u"Position", u"Checked", NPositionSize->isChecked());
    reg.WriteBool(u"HighSpeed", u"Checked", NHighSpeed->isChecked());
    // When the option is off, the values saved earlier stay stored, but ReadSettings passes over
    // them.
    if (NPositionSize->isChecked()) {
        reg.WriteInteger(u"Position", u"Top", y());
        reg.WriteInteger(u"Position", u"Left", x());
        reg.WriteInteger(u"Position", u"Width", width());
        reg.WriteInteger(u"Position", u"Height", height());
        reg.WriteInteger(u"Height", u"PanelBottom", PanelBottom->height());
        reg.WriteInteger(u"Width", u"PanelDiaryLeft", PanelDiaryLeft->width());
        for (const StoredWidth& w : kStoredWidths) {
            TDBGrid* grid = w.DiaryGrid ? cxGridDiary : cxGridKinsen;
            reg.WriteInteger(u"cxGrid", w.Name, grid->ColumnWidth(w.Column));
        }
    }
    // The INI file name is not set again here; it was given in ReadSettings, and both sides must
    // use the same key and filer name for the font to come back.
    RegManager1->SetRegDir(kFontKey);
    RegManager1->FilerFor(u"FormHanakiro").WriteFont(FontOf(this));
}

void TFormHanakiro::LoadSummaryWords() {
    QStringList& items = cxGridKinsen->ColumnItems(KinsenTekiyouColumn);
    // The list is a reference into the grid and is emptied first, so a missing or unreadable file
    // leaves the column without choices and raises no error.
    items.clear();
    const std::string path = vorkellb::ResolveSystemPath(UnicodeToAnsi(TableFolder + u"/TekiHist.items"));
    QFile file(QString::fromStdString(path));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    TStringList lines;
    lines.SetText(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    for (int i = 0; i < lines.Count(); ++i) items << ToQString(AnsiToUnicode(lines[i]));
}

}  // namespace hanakiro
