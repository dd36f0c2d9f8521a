// vorkel-probe commands of the engine manager: the message of an engine error
// and the name of a table-format version. Also prints every engine error that
// escapes a probe command as "ERROR <code> <message>".
//
// Texts on the command line and on standard output are UTF-8; the engine's
// texts are CP932 and are converted on the way in and out.
#include <exception>
#include <string>

#include "engine/dataset/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/text.h"
#include "tests/tools/probe.h"

namespace {

using probe::Args;

std::string EngineText(const Args& args, std::string_view name) {
    const auto value = probe::Option(args, name);
    return value ? platform::Utf8ToAnsi(*value) : std::string();
}

int32_t EngineNumber(const Args& args, std::string_view name) {
    const auto value = probe::Option(args, name);
    return value ? static_cast<int32_t>(probe::ToInt(*value)) : 0;
}

// error CODE [--table T] [--database D] [--field F] [--index I] [--user U]
//            [--remote R] [--message M] [--line N] [--column N]
// The engine manager raises through the dataset components' routine, so the
// message printed is that of their exception.
int ErrorCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 1) return probe::Fail(2, "usage: error CODE [--table T] ...");
    const auto code = static_cast<uint16_t>(probe::ToInt(positional[0]));
    const vorkelen::TVORKELErrorContext context{
        .RemoteName = EngineText(args, "--remote"),
        .UserName = EngineText(args, "--user"),
        .DatabaseName = EngineText(args, "--database"),
        .TableName = EngineText(args, "--table"),
        .FieldName = EngineText(args, "--field"),
        .IndexName = EngineText(args, "--index"),
        .Message = EngineText(args, "--message"),
        .Line = EngineNumber(args, "--line"),
        .Column = EngineNumber(args, "--column"),
    };
    try {
        vorkelen::GetEngineManager().RaiseError(code, context);
    } catch (const vorkeltb::EVORKELEngineError& e) {
        probe::PrintLine(platform::AnsiToUtf8(e.what()));
    }
    return 0;
}

// version N: the name of table-format version N, an empty line when none.
int VersionCommand(const Args& args) {
    const Args positional = probe::Positional(args);
    if (positional.size() != 1) return probe::Fail(2, "usage: version N");
    const int64_t version = probe::ToInt(positional[0]);
    const bool is_byte = version >= 0 && version <= 255;
    probe::PrintLine(is_byte ? vorkelen::TVORKELEngineManager::VersionToStr(static_cast<uint8_t>(version)) : "");
    return 0;
}

const probe::ProbeCommand error_command("error", ErrorCommand);
const probe::ProbeCommand version_command("version", VersionCommand);

const probe::ProbeErrorPrinter engine_error_printer([](std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const vorkelen::EVORKELEngineError& e) {
        probe::Fail(e.ErrorCode, platform::AnsiToUtf8(e.what()));
        return true;
    } catch (...) {
        return false;
    }
});

}  // namespace
