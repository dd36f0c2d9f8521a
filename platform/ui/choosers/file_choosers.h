// The drive, folder and file choosers of Kagiban, as views over
// QFileSystemModel. The root and the mount points stand in for drives. The
// drive box moves its folder list; the folder list moves its file list; the
// file list shows the files matching its mask (without regard to letter case)
// and writes the name of the chosen file into its edit; moved to another
// folder, it writes its mask there instead and reports the change.
#pragma once

#include <QComboBox>
#include <QListView>

#include <functional>

#include "platform/core/text.h"

class QFileSystemModel;
class QLineEdit;

namespace platform {

class TDirectoryListBox;
class TFileListBox;

class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* Parent = nullptr);
    void SetDirList(TDirectoryListBox* List) { FDirList = List; }
    // The drive (mount point) that holds Path.
    void SetDriveOf(const UnicodeString& Path);
    UnicodeString Drive() const;

private:
    TDirectoryListBox* FDirList = nullptr;
};

class TDirectoryListBox : public QListView {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* Parent = nullptr);
    UnicodeString Directory() const;
    void SetDirectory(const UnicodeString& Path);
    void SetFileList(TFileListBox* List);
    void SetDriveCombo(TDriveComboBox* Combo) { FDriveCombo = Combo; }
    std::function<void()> OnChange;

private:
    QFileSystemModel* FModel;
    QString FDirectory;
    TFileListBox* FFileList = nullptr;
    TDriveComboBox* FDriveCombo = nullptr;
};

class TFileListBox : public QListView {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* Parent = nullptr);
    void SetMask(const UnicodeString& Mask);
    void SetDirectory(const UnicodeString& Path);
    UnicodeString Directory() const;
    // The edit that receives the chosen file's name.
    void SetFileEdit(QLineEdit* Edit) { FFileEdit = Edit; }
    // The chosen file's full path, empty when none.
    UnicodeString FileName() const;
    // Chooses the file of that name in the current folder (letter case
    // ignored); false when there is none that matches the mask.
    bool SelectFile(const UnicodeString& Name);
    // The names shown, once the folder has been read.
    QStringList FileNames() const;
    std::function<void()> OnChange;
    std::function<void()> OnClick;

private:
    void Chosen(const QModelIndex& Index);

    QFileSystemModel* FModel;
    QString FDirectory;
    QLineEdit* FFileEdit = nullptr;
};

}  // namespace platform
