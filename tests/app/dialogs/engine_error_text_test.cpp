// Engine errors as the user of Hanakiro sees them: one Japanese sentence
// saying what happened and what can be done, then the engine's own message
// with its code on a second line.
#include <map>
#include <string>
#include <vector>

#include "controls/return_compo/db_return_edit.h"
#include "engine/dataset/errors/engine_error.h"
#include "engine/dataset/errors/user_error_text.h"
#include "engine/storage/os/error_codes.h"
#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"
#include "tests/app/window_fixture.h"
#include "tests/tools/probe_runner.h"

namespace hanakiro_test {
namespace {

using namespace platform;

std::string U8(const UnicodeString& Text) { return Utf16ToUtf8(Text); }

// The engine's message for Code about the diary table, as another process
// raises it.
std::string EngineMessage(int Code) {
    std::string message =
        probe_test::RunProbeOutput({"error", std::to_string(Code), "--table", "JPDiary"}).first;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
}

class EngineErrorText : public WindowTest {};

TEST_F(EngineErrorText, EachKindOfFailureIsToldWithWhatTheUserCanDo) {
    Start();  // the data module installs the explanation of engine errors
    struct Case {
        uint16_t Code;
        const char* Sentence;
    };
    const Case cases[] = {
        {vorkelcn::VORKEL_RECLOCKFAILED,
         "このデータは別のプログラムが編集中のため変更できません。そちらの編集が終わってから、もう一度操作してください。"},
        {vorkelcn::VORKEL_KEYORRECDELETED,
         "このデータはほかの場所で変更または削除されました。表示を読み込み直してから、もう一度操作してください。"},
        {vorkelcn::VORKEL_WRITEERR,
         "データをディスクに書き込めませんでした。ディスクの空き容量を確保してから、もう一度操作してください。"},
        {vorkelcn::VORKEL_FILECORRUPT,
         "データのファイルが壊れています。バックアップから元に戻すか、データを修復してください。"},
        {vorkelcn::VORKEL_INDEXCORRUPT,
         "データのファイルが壊れています。バックアップから元に戻すか、データを修復してください。"},
        {vorkelcn::VORKEL_OSENOENT,
         "データのファイルが見つかりません。データのフォルダーにファイルがあるか確かめてください。"},
        {vorkelcn::VORKEL_OSEACCES,
         "データは別のプログラムが使用中です。そのプログラムを終了するか、しばらくしてからもう一度操作してください。"},
        {vorkelcn::VORKEL_SQLPARSE,
         "データの処理中にエラーが起きました。もう一度操作し、直らないときはデータのバックアップを確かめてください。"},
    };
    for (const Case& c : cases) {
        const vorkeltb::EVORKELEngineError error(c.Code);
        const std::string engine = AnsiToUtf8(error.what());
        ASSERT_EQ(engine.rfind("VORKEL Engine Error # " + std::to_string(c.Code) + " ", 0), 0u) << engine;
        EXPECT_EQ(U8(ExceptionMessage(error)), std::string(c.Sentence) + "\r\n" + engine) << c.Code;
    }
    // Other exceptions keep their own message.
    EXPECT_EQ(U8(ExceptionMessage(std::runtime_error("plain"))), "plain");
    EXPECT_EQ(U8(vorkeltb::UserErrorText(std::runtime_error("plain"))), "");
}

TEST_F(EngineErrorText, ADayHeldByAnotherProgramIsToldInJapaneseWithTheEnginesMessage) {
    // The program's application object, whose default handling shows what
    // the handlers of the window do not catch.
    TApplication application;
    application.SetTitle(u"はなきろ");
    Start();
    AddDay(2024, 6, 1, u"ほかで編集中の日");
    Show();
    Pick(2024, 6, 1);
    platform_test::ProcessEvents();
    const int32_t id = Diary().RecordID();
    probe_test::ProbeProcess holder({"hold", Folder(), "JPDiary", "record:" + std::to_string(id), "120000"});
    ASSERT_EQ(holder.ReadLine(), "HELD");

    // The first key of the weather starts the edit, which cannot lock the day.
    Form().DBRetEditOtenki->setFocus();
    TypeText(Form().DBRetEditOtenki, u"雨");
    platform_test::ProcessEvents();
    ASSERT_EQ(dialogs_.Shown.size(), 1u);
    EXPECT_EQ(dialogs_.Shown[0].Kind, "box");
    EXPECT_EQ(U8(dialogs_.Shown[0].Text),
              "このデータは別のプログラムが編集中のため変更できません。そちらの編集が終わってから、もう一度操作してください。\r\n" +
                  EngineMessage(vorkelcn::VORKEL_RECLOCKFAILED));
    holder.Stop();
}

}  // namespace
}  // namespace hanakiro_test
