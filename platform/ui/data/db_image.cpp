/*
 * Shows the picture stored in a blob field and lets the user cut, copy, paste, delete or save it
 * from a context menu. The encoded bytes and the decoded image are kept side by side: DataChange
 * loads both from the field, and SetPicture replaces both on a user's edit. Painting and copying
 * use the image, while saving and writing back to the field use the bytes. An edit stays in the
 * widget until the data link runs its update callback, which losing the focus requests through
 * UpdateRecord.
 */
#include "platform/ui/data/db_image.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>

#include "platform/db/fields/field_classes.h"
#include "platform/db/values/stream.h"
#include "platform/ui/app/application.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/graphics/picture.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

TDBImage::TDBImage(QWidget* Parent) : QFrame(Parent), FMenu(new QMenu(this)) {
    setFrameShape(QFrame::StyledPanel);
    setAcceptDrops(false);
    setFocusPolicy(Qt::StrongFocus);
    FLink.DataLink.OnDataChange = [this](TFieldDataLink*) { DataChange(); };
    FLink.DataLink.OnActiveChange = [this](TFieldDataLink*) { DataChange(); };
    FLink.DataLink.OnUpdateData = [this](TFieldDataLink*) {
        TField* field = Field();
        if (!field) return;
        // No bytes means no picture, so the field is cleared; a deletion by ClearPicture reaches
        // the record this way.
        if (FBytes.isEmpty()) {
            field->Clear();
            return;
        }
        auto* blob = dynamic_cast<TBlobField*>(field);
        if (!blob) return;
        TMemoryStream stream;
        stream.WriteBuffer(FBytes.constData(), static_cast<int32_t>(FBytes.size()));
        stream.SetPosition(0);
        blob->LoadFromStream(stream);
    };
    auto add = [this](const char16_t* caption, const char* name, void (TDBImage::*action)()) {
        QAction* a = FMenu->addAction(QString::fromUtf16(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, action] { CallProtected([this, action] { (this->*action)(); }); });
    };
    add(u"切り取り(&T)", "Cut", &TDBImage::CutToClipboard);
    add(u"コピー(&C)", "Copy", &TDBImage::CopyToClipboard);
    add(u"貼り付け(&P)", "Paste", &TDBImage::PasteFromClipboard);
    add(u"削除(&D)", "Delete", &TDBImage::ClearPicture);
    FMenu->addSeparator();
    add(u"名前を付けて保存(&S)...", "Save", &TDBImage::SaveWithDialog);
}

void TDBImage::DataChange() {
    // Resetting first leaves the widget empty when the field is missing, null or not a blob.
    FBytes.clear();
    FPicture = QImage();
    FLink.Unreadable = false;
    auto* blob = dynamic_cast<TBlobField*>(Field());
    if (blob && !blob->IsNull()) {
        try {
            TMemoryStream stream;
            blob->SaveToStream(stream);
            FBytes = QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.Size()));
            // FBytes keeps data that fails to decode, so it can still be saved to a file although
            // there is no image to copy.
            FPicture.loadFromData(FBytes);  // bytes Qt cannot read show nothing
        } catch (const std::exception& e) {
            FBytes.clear();
            FLink.Unreadable = true;
            ReportFieldReadError(blob, e);
        }
    }
    update();
}

// Without a data source the picture can be changed freely; otherwise the link decides, and false
// leaves image and bytes as they were.
bool TDBImage::Change() {
    if (!DataSource()) return true;
    return FLink.BeginUserChange();
}

void TDBImage::SetPicture(const QImage& Picture, const QByteArray& Bytes) {
    if (!Change()) return;
    FPicture = Picture;
    FBytes = Bytes;
    if (Field()) FLink.DataLink.Modify();
    update();
}

void TDBImage::ClearPicture() { SetPicture(QImage(), QByteArray()); }

void TDBImage::CopyToClipboard() {
    if (!FPicture.isNull()) QGuiApplication::clipboard()->setImage(FPicture);
}

void TDBImage::CutToClipboard() {
    // Copying comes first because ClearPicture drops the image.
    CopyToClipboard();
    ClearPicture();
}

void TDBImage::PasteFromClipboard() {
    QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) return;
    SetPicture(image, JpegBytes(image));
}

void TDBImage::SaveWithDialog() {
    if (FBytes.isEmpty()) return;
    UnicodeString name;
    if (!Dialogs().SavePictureDialog(name, this)) return;
    QFile file(ToQString(name));
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(FBytes) != FBytes.size()) {
        throw Exception("cannot write " + Utf16ToUtf8(name));
    }
}

void TDBImage::paintEvent(QPaintEvent* Event) {
    QFrame::paintEvent(Event);
    if (FPicture.isNull()) return;
    QPainter p(this);
    QRect area = contentsRect();
    QSize size = FPicture.size();
    // Only an oversized picture is scaled: 400x400 in a 200x100 area becomes 100x100, drawn 50
    // pixels from the left edge. Smaller ones keep their size and are centred.
    if (size.width() > area.width() || size.height() > area.height()) size.scale(area.size(), Qt::KeepAspectRatio);
    QRect target(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
    p.drawImage(target, FPicture);
}

void TDBImage::contextMenuEvent(QContextMenuEvent* Event) { FMenu->popup(Event->globalPos()); }

void TDBImage::focusOutEvent(QFocusEvent* Event) {
    CallProtected([this] { FLink.DataLink.UpdateRecord(); });
    QFrame::focusOutEvent(Event);
}

}  // namespace platform
