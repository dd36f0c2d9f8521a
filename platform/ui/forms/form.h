// TForm: a window of the programs, built in code from a form's component
// table. It holds what the platform's forms have and Qt's dialogs lack in
// name: caption, client and smallest size, border style and title-bar
// buttons, stays-on-top, placement on the screen or over the owner, colour
// and font, Tag, modal show with a modal result, an Escape (cancel) button,
// and the OnCreate, OnShow and OnClose events.
//
// A form is a QDialog so that it can run modally; as a main form it is shown
// without a modal loop. Escape presses the form's cancel button when it has
// one and does nothing otherwise; Enter presses the default button as Qt does.
#pragma once

#include <QDialog>

#include <functional>
#include <initializer_list>

#include "platform/core/text.h"
#include "platform/ui/app/application.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/graphics/color.h"

class QAbstractButton;

namespace platform {

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : int { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
enum TPosition { poDesigned, poScreenCenter, poOwnerFormCenter, poMainFormCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm : public QDialog, public TCreatable {
    Q_OBJECT
public:
    explicit TForm(QWidget* Owner = nullptr);

    UnicodeString Caption() const;
    void SetCaption(const UnicodeString& Caption);
    void SetClientSize(int Width, int Height);
    void SetMinimumWindowSize(int Width, int Height);
    void SetBorderStyle(TFormBorderStyle Style);
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderIcons(int Icons);
    int BorderIcons() const { return FBorderIcons; }
    void SetStaysOnTop(bool OnTop);
    void SetPosition(TPosition Position) { FPosition = Position; }
    TPosition Position() const { return FPosition; }
    void SetColor(TColor Color);
    // Font by name and pixel height, as the form tables give them.
    void SetFontNameHeight(const UnicodeString& Name, int PixelHeight);

    int Tag = 0;

    // Shows the form modally; the result is the modal result that ended it.
    // A modal result ends the show as closing does: OnClose and FormClose
    // run first, and caNone keeps the form open.
    int ShowModal();
    void SetModalResult(int Result);
    int ModalResult() const { return FModalResult; }
    // A button that ends the modal show with Result when clicked.
    void SetButtonModalResult(QAbstractButton* Button, int Result);
    // The button Escape presses; it also ends a modal show with mrCancel.
    void SetCancelButton(QAbstractButton* Button);
    QAbstractButton* CancelButton() const { return FCancelButton; }

    // Tab order of the listed controls, in the order given.
    static void SetTabOrder(std::initializer_list<QWidget*> Controls);

    std::function<void()> OnCreate;
    std::function<void()> OnShow;
    std::function<void(TCloseAction&)> OnClose;

    void DoCreate() override;

protected:
    virtual void FormCreate() {}
    virtual void FormShow() {}
    virtual void FormClose(TCloseAction&) {}

    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void done(int Result) override;

private:
    void UpdateWindowFlags();
    void PlaceOnShow();

    TFormBorderStyle FBorderStyle = bsSizeable;
    int FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    bool FStaysOnTop = false;
    TPosition FPosition = poDesigned;
    int FModalResult = 0;
    QAbstractButton* FCancelButton = nullptr;
    bool FPlaced = false;
    bool FFixedSize = false;
    // ==== Closing a modal show (forms/)
    // True while closeEvent runs, whose own close ends a modal show.
    bool FInCloseEvent = false;
    // ==== end
};

}  // namespace platform
