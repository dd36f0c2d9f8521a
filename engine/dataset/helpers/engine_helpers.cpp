// The engine component's literal, text and type helpers and the engine
// instance's word splitting: UTF-16 in and out, the engine's own 8-bit
// routines in between.
#include <string>

#include "engine/dataset/engine/engine_component.h"
#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/helpers/char_set_text.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/text/literal_text.h"

namespace vorkeltb {
namespace {

// Serves names and values only; character sets need the byte-keeping conversions of
// char_set_text.h.
platform::UnicodeString ToUnicode(const std::string& Text) { return platform::AnsiToUnicode(Text); }
// A character that the 8-bit code page lacks cannot come through unchanged.
std::string ToAnsi(const platform::UnicodeString& Text) { return platform::UnicodeToAnsi(Text); }

}  // namespace

// ---- Engine component ----------------------------------------------------------------

platform::UnicodeString TVORKELEngine::QuotedSQLStr(const platform::UnicodeString& Value) const {
    // Narrowed before quoting, so the quoting routine works on the 8-bit text and not on UTF-16
    // units.
    return ToUnicode(vorkellb::QuoteSQLStringLiteral(ToAnsi(Value)));
}

platform::UnicodeString TVORKELEngine::DateToAnsiStr(platform::TDateTime Value) const {
    return ToUnicode(vorkellb::EngineDateToStr(Value));
}

platform::UnicodeString TVORKELEngine::TimeToAnsiStr(platform::TDateTime Value, bool MilitaryTime) const {
    // The storage routine takes the flag first and the value second, the reverse of this method;
    // the date and time form below does the same.
    return ToUnicode(vorkellb::EngineTimeToStr(MilitaryTime, Value));
}

platform::UnicodeString TVORKELEngine::DateTimeToAnsiStr(platform::TDateTime Value, bool MilitaryTime) const {
    return ToUnicode(vorkellb::EngineDateTimeToStr(MilitaryTime, Value));
}

platform::TDateTime TVORKELEngine::AnsiStrToDate(const platform::UnicodeString& Value) const {
    // The engine's parser alone decides which texts count as a date; no check is added at this
    // level.
    return vorkellb::EngineStrToDate(ToAnsi(Value));
}

platform::TDateTime TVORKELEngine::AnsiStrToTime(const platform::UnicodeString& Value) const {
    return vorkellb::EngineStrToTime(ToAnsi(Value));
}

platform::TDateTime TVORKELEngine::AnsiStrToDateTime(const platform::UnicodeString& Value) const {
    return vorkellb::EngineStrToDateTime(ToAnsi(Value));
}

platform::UnicodeString TVORKELEngine::BooleanToAnsiStr(bool Value) const {
    return ToUnicode(vorkellb::EngineBooleanToStr(Value));
}

bool TVORKELEngine::AnsiStrToBoolean(const platform::UnicodeString& Value) const {
    return vorkellb::EngineStrToBoolean(ToAnsi(Value));
}

platform::UnicodeString TVORKELEngine::FloatToAnsiStr(long double Value) const {
    // Formatting starts from a double, so where long double is wider its extra digits are dropped
    // first: 9007199254740993 becomes 9007199254740992.
    return ToUnicode(vorkellb::EngineFloatToStr(static_cast<double>(Value)));
}

long double TVORKELEngine::AnsiStrToFloat(const platform::UnicodeString& Value) const {
    return vorkellb::EngineStrToFloat(ToAnsi(Value));
}

platform::UnicodeString TVORKELEngine::CurrToAnsiStr(platform::Currency Value) const {
    // Passed on as Currency, without a detour through double, so no binary rounding enters here.
    return ToUnicode(vorkellb::EngineCurrToStr(Value));
}

platform::Currency TVORKELEngine::AnsiStrToCurr(const platform::UnicodeString& Value) const {
    return vorkellb::EngineStrToCurr(ToAnsi(Value));
}

void TVORKELEngine::BuildWordList(const platform::UnicodeString& TableName, const platform::UnicodeString& FieldName,
                                  bool PartialWords, bool Occurrences, const platform::UnicodeString& IncludeChars,
                                  const platform::UnicodeString& SpaceChars, TVORKELStringList& WordList,
                                  const platform::UnicodeString& WordBuffer) const {
    // WordList is handed over as a reference to its base class, so the words land in the caller's
    // own list and its overrides stay in force.
    Instance().BuildWordList(TableName, FieldName, PartialWords, Occurrences, IncludeChars, SpaceChars, WordList,
                             WordBuffer);
}

void TVORKELEngine::GetDefaultTextIndexParams(platform::TStringList& StopWordsList,
                                              platform::UnicodeString& TextSpaceChars,
                                              platform::UnicodeString& TextIncludeChars) const {
    // Both character texts are input as well as output: the instance reads them before it replaces
    // them.
    Instance().GetDefaultTextIndexParams(StopWordsList, TextSpaceChars, TextIncludeChars);
}

// ---- Engine instance ---------------------------------------------------------------------

void TVORKELEngineInstance::BuildWordList(const platform::UnicodeString& TableName,
                                          const platform::UnicodeString& FieldName, bool PartialWords,
                                          bool Occurrences, const platform::UnicodeString& IncludeChars,
                                          const platform::UnicodeString& SpaceChars,
                                          vorkellb::TVORKELLocaleStringList& WordList,
                                          const platform::UnicodeString& WordBuffer) {
    // Kept in a local because the hook receives a bare pointer into it, which has to stay valid
    // for the whole call. The length passed with it counts bytes, so three double-byte characters
    // count as 6.
    const std::string words = ToAnsi(WordBuffer);
    const vorkellb::TVORKELCharSet include = UnicodeTextToCharSet(IncludeChars);
    const vorkellb::TVORKELCharSet space = UnicodeTextToCharSet(SpaceChars);
    // The hook wants space before include and Occurrences before PartialWords, both the reverse of
    // this method's order. Each pair shares one type, so a swap would compile unnoticed.
    EngineManager().Hooks().BuildWordList(ToAnsi(TableName), ToAnsi(FieldName), words.data(),
                                          static_cast<int32_t>(words.size()), WordList, space, include, Occurrences,
                                          PartialWords);
}

void TVORKELEngineInstance::GetDefaultTextIndexParams(platform::TStringList& StopWordsList,
                                                      platform::UnicodeString& TextSpaceChars,
                                                      platform::UnicodeString& TextIncludeChars) {
    // The caller's texts are turned into sets first, so the hook starts from them, and a set it
    // leaves alone comes back with the same members.
    vorkellb::TVORKELCharSet space = UnicodeTextToCharSet(TextSpaceChars);
    vorkellb::TVORKELCharSet include = UnicodeTextToCharSet(TextIncludeChars);
    EngineManager().Hooks().GetDefaultTextIndexParams(StopWordsList, space, include);
    // Written only after the hook has returned, so an exception from it leaves both texts as they
    // were. The texts come back in ascending byte order: "ba" returns as "ab" if the set is
    // unchanged.
    TextSpaceChars = CharSetToUnicodeText(space);
    TextIncludeChars = CharSetToUnicodeText(include);
}

}  // namespace vorkeltb
