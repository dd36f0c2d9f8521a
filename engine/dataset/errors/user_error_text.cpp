/*
 * Picks a fixed Japanese sentence for an engine error code and joins it to the exception's own
 * message. UserErrorText finds the engine's exception behind a general std::exception, passes its
 * code to EngineErrorAdvice and puts the converted message on the next line. Neither function
 * keeps state, so calls need no order.
 */
#include "engine/dataset/errors/user_error_text.h"

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"

namespace vorkeltb {

using namespace vorkelcn;

// Codes that call for the same action by the user share one return; the default branch gives every
// remaining code a sentence, so the result is never empty.
platform::UnicodeString EngineErrorAdvice(uint16_t ErrorCode) {
    switch (ErrorCode) {
        case VORKEL_RECLOCKFAILED:
        case VORKEL_LOCKED:
            return u"このデータは別のプログラムが編集中のため変更できません。そちらの編集が終わってから、もう一度操作してください。";
        case VORKEL_LOCKREADLOCK:
        case VORKEL_LOCKWRITELOCK:
        case VORKEL_READLOCK:
        case VORKEL_WRITELOCK:
        case VORKEL_TRANSLOCK:
        case VORKEL_NEEDEXCLACCESS:
        case VORKEL_OSEACCES:
            return u"データは別のプログラムが使用中です。そのプログラムを終了するか、しばらくしてからもう一度操作してください。";
        case VORKEL_KEYORRECDELETED:
            return u"このデータはほかの場所で変更または削除されました。表示を読み込み直してから、もう一度操作してください。";
        case VORKEL_WRITEERR:
        case VORKEL_TABLEFULL:
        case VORKEL_DATABASEFULL:
            return u"データをディスクに書き込めませんでした。ディスクの空き容量を確保してから、もう一度操作してください。";
        case VORKEL_READERR:
        case VORKEL_HEADERCORRUPT:
        case VORKEL_FILECORRUPT:
        case VORKEL_MEMOCORRUPT:
        case VORKEL_INDEXCORRUPT:
            return u"データのファイルが壊れています。バックアップから元に戻すか、データを修復してください。";
        case VORKEL_OSENOENT:
            return u"データのファイルが見つかりません。データのフォルダーにファイルがあるか確かめてください。";
        case VORKEL_NOTSUFFTABLERIGHTS:
        case VORKEL_INVALIDPASSWORD:
            return u"パスワードが正しくないため、データを開けません。正しいパスワードを入力してください。";
        case VORKEL_KEYVIOL:
            return u"同じ内容のデータがすでにあるため、保存できません。入力した内容を確かめてください。";
        case VORKEL_MINVALERR:
        case VORKEL_MAXVALERR:
        case VORKEL_REQDERR:
            return u"入力した値が範囲外か、必要な項目が空のため、保存できません。入力した内容を確かめてください。";
        default:
            return u"データの処理中にエラーが起きました。もう一度操作し、直らないときはデータのバックアップを確かめてください。";
    }
}

platform::UnicodeString UserErrorText(const std::exception& E) {
    // The cast names the base class in vorkelen, so it matches both that exception and the
    // dataset's EVORKELEngineError derived from it.
    const auto* engine = dynamic_cast<const vorkelen::EVORKELEngineError*>(&E);
    if (engine == nullptr) return {};
    // what() holds 8-bit engine text, which must be converted before it can be joined to the
    // UTF-16 sentence.
    return EngineErrorAdvice(engine->ErrorCode) + u"\r\n" + platform::AnsiToUnicode(E.what());
}

}  // namespace vorkeltb
