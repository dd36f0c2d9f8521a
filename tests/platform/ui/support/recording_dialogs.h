// A dialog service for tests: records every dialog asked for and answers
// from a queue of modal results (OK when the queue is empty).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialogs/dialog_service.h"

namespace platform_test {

struct ShownDialog {
    std::string Kind;     // "warning", ..., or "box" for a plain box
    platform::UnicodeString Caption;
    // For a login dialog this is the user name offered, for an open-picture dialog its filter, for
    // an opened document its path; it stays empty for password and save-picture dialogs.
    platform::UnicodeString Text;
    platform::TMsgDlgButtons Buttons = 0;
    platform::TBoxIcon Icon = platform::TBoxIcon::None;
};

// Owns none of the queues it points to, so they must outlive it. Shown is dereferenced unchecked
// and must not be null; a null answer source counts as an empty one. The pointers are read at each
// call, so a test can add answers after the service is installed.
class RecordingDialogs : public platform::TDialogService {
public:
    std::vector<ShownDialog>* Shown;
    std::deque<int>* Answers;
    std::deque<platform::UnicodeString>* Passwords;  // empty text: Cancel

    RecordingDialogs(std::vector<ShownDialog>* S, std::deque<int>* A, std::deque<platform::UnicodeString>* P)
        : Shown(S), Answers(A), Passwords(P) {}

    int MessageDlg(const platform::UnicodeString& Text, platform::TMsgDlgType Type,
                   platform::TMsgDlgButtons Buttons) override {
        // Type supplies both the kind and the caption. The answer comes from the queue whether or
        // not Buttons offers it.
        Shown->push_back({platform::MsgDlgTypeName(Type), platform::MsgDlgCaption(Type), Text, Buttons, {}});
        return Next();
    }
    int MessageBox(const platform::UnicodeString& Text, const platform::UnicodeString& Caption,
                   platform::TBoxIcon Icon, platform::TMsgDlgButtons Buttons) override {
        Shown->push_back({"box", Caption, Text, Buttons, Icon});
        return Next();
    }
    // Each call uses up one entry, an empty one included: with "a", "", "b" queued, three calls
    // return true, false, true, and a fourth returns false.
    bool PasswordDialog(const std::function<void(const platform::UnicodeString&)>& AddPassword) override {
        Shown->push_back({"password", {}, {}, 0, {}});
        if (!Passwords || Passwords->empty() || Passwords->front().empty()) {
            if (Passwords && !Passwords->empty()) Passwords->pop_front();
            return false;
        }
        // The callback gets a reference to the queue's front, so the entry may be popped only
        // after it returns.
        AddPassword(Passwords->front());
        Passwords->pop_front();
        return true;
    }
    // The names a login dialog answers; none: Cancel.
    std::deque<std::pair<platform::UnicodeString, platform::UnicodeString>>* Logins = nullptr;
    bool RemoteLoginDialog(platform::UnicodeString& UserName, platform::UnicodeString& Password) override {
        // Recorded before UserName is overwritten, so Text holds the name the caller proposed.
        Shown->push_back({"login", {}, UserName, 0, {}});
        if (!Logins || Logins->empty()) return false;
        UserName = Logins->front().first;
        Password = Logins->front().second;
        Logins->pop_front();
        return true;
    }
    // Answers Cancel, leaves the font as it was and, unlike the other dialogs, records nothing.
    bool FontDialog(platform::TFont&, QWidget*) override { return false; }
    const platform::UnicodeString* OpenFile = nullptr;  // the file an open-picture dialog answers; empty: Cancel
    bool OpenPictureDialog(const platform::UnicodeString& Filter, platform::UnicodeString& FileName,
                           QWidget*) override {
        Shown->push_back({"openpicture", {}, Filter, 0, {}});
        if (!OpenFile || OpenFile->empty()) return false;
        // The name is not used up: later calls get the same file until the test changes it.
        FileName = *OpenFile;
        return true;
    }
    const platform::UnicodeString* SaveAs = nullptr;  // the file a save dialog answers; empty: Cancel
    bool SavePictureDialog(platform::UnicodeString& FileName, QWidget*) override {
        Shown->push_back({"savepicture", {}, {}, 0, {}});
        if (!SaveAs || SaveAs->empty()) return false;
        FileName = *SaveAs;
        return true;
    }
    void OpenDocument(const platform::UnicodeString& Path) override {
        Shown->push_back({"open", {}, Path, 0, {}});
    }

private:
    // With only mrNo queued, the first dialog gets mrNo and the next one mrOk.
    int Next() {
        if (!Answers || Answers->empty()) return platform::mrOk;
        int a = Answers->front();
        Answers->pop_front();
        return a;
    }
};

// Installs a recording service for the life of the fixture member.
struct DialogRecorder {
    std::vector<ShownDialog> Shown;
    std::deque<int> Answers;
    std::deque<platform::UnicodeString> Passwords;
    platform::UnicodeString SaveAs;
    platform::UnicodeString OpenFile;
    // Must stay the last member: Make takes the addresses of those above, which have to be
    // constructed first, and the scope is destroyed before them.
    platform::TDialogServiceScope Scope{Make()};

private:
    std::unique_ptr<platform::TDialogService> Make() {
        auto service = std::make_unique<RecordingDialogs>(&Shown, &Answers, &Passwords);
        service->SaveAs = &SaveAs;
        service->OpenFile = &OpenFile;
        return service;
    }
};

}  // namespace platform_test
