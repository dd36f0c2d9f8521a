/*
 * Keeps a drive box, a folder list and a file list on the same folder. A drive or folder chosen by
 * the user goes to TDirectoryListBox::SetDirectory, which moves its own view first, then the drive
 * box and the file list, and reports last. The links between the widgets are plain pointers, not
 * owned, and may stay null. Callbacks run under CallProtected, so a std::exception in one does not
 * unwind through Qt.
 */
#include "platform/ui/choosers/file_choosers.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStorageInfo>

#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

TDriveComboBox::TDriveComboBox(QWidget* Parent) : QComboBox(Parent) {
    // The root is entered by hand, so SetDriveOf finds it when a path's volume is not listed, such
    // as one mounted after this box was built.
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath())) roots << volume.rootPath();
    }
    roots.sort();
    addItems(roots);
    // textActivated comes only from a choice by the user, so SetDriveOf does not set off another
    // folder change.
    connect(this, &QComboBox::textActivated, this, [this](const QString& Root) {
        if (FDirList) FDirList->SetDirectory(FromQString(Root));
    });
}

void TDriveComboBox::SetDriveOf(const UnicodeString& Path) {
    QString root = QStorageInfo(ToQString(Path)).rootPath();
    int index = findText(root);
    if (index < 0) index = findText(QStringLiteral("/"));
    QSignalBlocker block(this);
    setCurrentIndex(index);
}

UnicodeString TDriveComboBox::Drive() const { return FromQString(currentText()); }

TDirectoryListBox::TDirectoryListBox(QWidget* Parent) : QListView(Parent), FModel(new QFileSystemModel(this)) {
    // NoDot hides "." but keeps "..", which is how the user goes up a level.
    FModel->setFilter(QDir::AllDirs | QDir::NoDot);
    FModel->setRootPath(QDir::rootPath());
    setModel(FModel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(this, &QListView::activated, this, [this](const QModelIndex& Index) {
        SetDirectory(FromQString(QDir(FModel->filePath(Index)).absolutePath()));
    });
}

UnicodeString TDirectoryListBox::Directory() const { return FromQString(FDirectory); }

void TDirectoryListBox::SetDirectory(const UnicodeString& Path) {
    // Cleaning folds the ".." entry: /home/a/.. becomes /home. The result is also what the
    // comparison with FDirectory relies on.
    QString path = QDir::cleanPath(QDir(ToQString(Path)).absolutePath());
    // A path that is no folder, or the current one, changes nothing and reports nothing.
    if (!QFileInfo(path).isDir() || path == FDirectory) return;
    FDirectory = path;
    FModel->setRootPath(path);
    setRootIndex(FModel->index(path));
    if (FDriveCombo) FDriveCombo->SetDriveOf(Path);
    if (FFileList) FFileList->SetDirectory(Path);
    CallProtected(OnChange);
}

void TDirectoryListBox::SetFileList(TFileListBox* List) {
    FFileList = List;
    // A list attached late catches up at once; before a folder is set there is nothing to pass on.
    if (FFileList && !FDirectory.isEmpty()) FFileList->SetDirectory(FromQString(FDirectory));
}

TFileListBox::TFileListBox(QWidget* Parent) : QListView(Parent), FModel(new QFileSystemModel(this)) {
    FModel->setFilter(QDir::Files);
    // Files outside the mask are hidden instead of greyed.
    FModel->setNameFilterDisables(false);
    setModel(FModel);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& Index) {
        Chosen(Index);
        CallProtected(OnClick);
    });
}

void TFileListBox::SetMask(const UnicodeString& Mask) {
    // "*.txt;;*.csv" gives two filters; an empty mask gives none and lets all files through.
    FModel->setNameFilters(ToQString(Mask).split(QChar(u';'), Qt::SkipEmptyParts));
}

void TFileListBox::SetDirectory(const UnicodeString& Path) {
    FDirectory = QDir::cleanPath(QDir(ToQString(Path)).absolutePath());
    // A file-system model goes on showing the folders it was once rooted
    // in, whatever its filter: each folder gets a model of its own.
    QFileSystemModel* old = FModel;
    FModel = new QFileSystemModel(this);
    FModel->setFilter(QDir::Files);
    FModel->setNameFilterDisables(false);
    // The mask is kept only in the model, so it must be copied before the old one is deleted.
    FModel->setNameFilters(old->nameFilters());
    // setModel gives the view a new selection model but does not delete the old one. It is fetched
    // before the switch and deleted after it, when the view no longer uses it.
    QItemSelectionModel* oldSelection = selectionModel();
    setModel(FModel);
    delete oldSelection;
    delete old;
    FModel->setRootPath(FDirectory);
    setRootIndex(FModel->index(FDirectory));
    clearSelection();
    setCurrentIndex(QModelIndex());
    // A new folder has no file chosen yet: its edit shows the mask again.
    if (FFileEdit) FFileEdit->setText(FModel->nameFilters().join(QChar(u';')));
    CallProtected(OnChange);
}

UnicodeString TFileListBox::Directory() const { return FromQString(FDirectory); }

UnicodeString TFileListBox::FileName() const {
    QModelIndex index = currentIndex();
    return index.isValid() ? FromQString(FModel->filePath(index)) : UnicodeString();
}

QStringList TFileListBox::FileNames() const {
    QStringList names;
    QModelIndex root = rootIndex();
    for (int i = 0; i < FModel->rowCount(root); ++i) names << FModel->fileName(FModel->index(i, 0, root));
    names.sort(Qt::CaseInsensitive);
    return names;
}

bool TFileListBox::SelectFile(const UnicodeString& Name) {
    QDir folder(FDirectory);
    // The folder is read directly because the model fills in the background and may not have its
    // rows yet. "README.TXT" finds "readme.txt" here.
    QStringList matching = folder.entryList(FModel->nameFilters(), QDir::Files);
    QString wanted = ToQString(Name);
    for (const QString& entry : matching) {
        if (entry.compare(wanted, Qt::CaseInsensitive) != 0) continue;
        QModelIndex index = FModel->index(folder.filePath(entry));
        if (!index.isValid()) return false;
        setCurrentIndex(index);
        // setCurrentIndex emits no clicked signal, so the steps of a click are repeated in the
        // same order: edit and OnChange, then OnClick.
        Chosen(index);
        CallProtected(OnClick);
        return true;
    }
    return false;
}

void TFileListBox::Chosen(const QModelIndex& Index) {
    if (FFileEdit) FFileEdit->setText(FModel->fileName(Index));
    CallProtected(OnChange);
}

}  // namespace platform
