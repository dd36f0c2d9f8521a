// TDBImage: the picture in a BLOB field of the current record. The field's
// bytes are shown as the picture Qt reads from them (JPEG, PNG, ...); the
// pop-up menu cuts, copies, pastes, deletes and saves the picture. A
// picture put in by the program or pasted puts the dataset into edit mode
// and is stored in the field when the record is updated: pasted pictures as
// JPEG, loaded ones as the bytes given. Deleting stores null. Files dropped
// on the control are not taken.
#pragma once

#include <QByteArray>
#include <QFrame>
#include <QImage>

#include "platform/ui/data/db_controls.h"

class QMenu;

namespace platform {

class TDBImage : public QFrame {
    Q_OBJECT
public:
    explicit TDBImage(QWidget* Parent = nullptr);

    TDataSource* DataSource() const { return FLink.DataSource(); }
    void SetDataSource(TDataSource* Source) { FLink.DataLink.SetDataSource(Source); }
    const UnicodeString& DataField() const { return FLink.DataLink.FieldName(); }
    void SetDataField(const UnicodeString& Name) { FLink.DataLink.SetFieldName(Name); }
    TField* Field() const { return FLink.Field(); }
    TFieldDataLink& DataLink() { return FLink.DataLink; }

    // The picture shown (null when there is none) and its stored bytes.
    const QImage& Picture() const { return FPicture; }
    const QByteArray& PictureBytes() const { return FBytes; }
    // Shows and stores a picture with the bytes to keep for it.
    void SetPicture(const QImage& Picture, const QByteArray& Bytes);
    // Removes the picture: the field becomes null.
    void ClearPicture();

    void CutToClipboard();
    void CopyToClipboard();
    void PasteFromClipboard();
    // Saves the picture through the dialog service's save dialog.
    void SaveWithDialog();

    QMenu* PopupMenu() const { return FMenu; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;

private:
    void DataChange();
    bool Change();

    TFieldControlLink FLink;
    QImage FPicture;
    QByteArray FBytes;
    QMenu* FMenu;
};

}  // namespace platform
