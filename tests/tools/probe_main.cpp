/*
 * Dispatches a command line to the handler registered under its first argument. Global objects
 * elsewhere in the program fill the command and printer tables before main starts; main then looks
 * up the name, brings up the dataset components, runs the handler and returns its result as the
 * exit status. An exception that leaves a handler is offered to the registered printers in turn.
 * The helpers between read arguments and write result lines for the handlers.
 */
#include "tests/tools/probe.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>

#include "engine/dataset/engine/dataset_namespace.h"

namespace probe {
namespace {

// A function-local static is built on first use, so registering objects in other source files can
// run in any initialization order. The transparent std::less<> lets main search with a string_view
// without building a string.
std::map<std::string, CommandFn, std::less<>>& Commands() {
    static std::map<std::string, CommandFn, std::less<>> commands;
    return commands;
}

std::vector<ErrorPrinter>& ErrorPrinters() {
    static std::vector<ErrorPrinter> printers;
    return printers;
}

}  // namespace

// emplace keeps an existing entry, so a second command registered under the same name is ignored.
ProbeCommand::ProbeCommand(std::string name, CommandFn fn) { Commands().emplace(std::move(name), std::move(fn)); }

ProbeErrorPrinter::ProbeErrorPrinter(ErrorPrinter printer) { ErrorPrinters().push_back(std::move(printer)); }

void PrintLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing each line lets a process reading through a pipe see it at once, even while the
    // command goes on holding a lock or sleeping.
    std::fflush(stdout);
}

std::string HexBytes(const void* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // The separator goes before each byte but the first: 0A and FF give "0A FF", and size 0
        // gives an empty string.
        if (i) out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::vector<uint8_t> ParseHexBytes(std::string_view hex) {
    std::vector<uint8_t> out;
    int nibbles = 0;
    uint8_t current = 0;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        // Two digits build one byte, high nibble first: "4" then "f" gives 0x4F. Other characters
        // are skipped, even between the digits of a pair, and a lone last digit is dropped.
        current = static_cast<uint8_t>(current << 4 | v);
        if (++nibbles == 2) {
            out.push_back(current);
            nibbles = 0;
            current = 0;
        }
    }
    return out;
}

std::optional<std::string> Option(const Args& args, std::string_view name) {
    // Stopping one short of the end means a name in last place has no value and yields nullopt.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return std::nullopt;
}

bool Flag(const Args& args, std::string_view name) {
    for (const auto& a : args) {
        if (a == name) return true;
    }
    return false;
}

Args Positional(const Args& args) {
    Args out;
    for (const auto& a : args) {
        // Positionals end at the first argument starting with "--", so options have to follow
        // them: "dir 5 --plan" gives "dir" and "5". A negative number such as "-5" still counts as
        // positional.
        if (a.rfind("--", 0) == 0) break;
        out.push_back(a);
    }
    return out;
}

int64_t ToInt(const std::string& text) {
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12x" stops at the x and throws, as do empty text and
    // values beyond 64 bits.
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        throw std::invalid_argument("not a number: " + text);
    }
    return value;
}

int64_t ToIntIn(const std::string& text, int64_t low, int64_t high) {
    const int64_t value = ToInt(text);
    if (value < low || value > high) throw std::invalid_argument("value out of range: " + text);
    return value;
}

int Fail(long code, std::string_view message) {
    std::string line = "ERROR " + std::to_string(code);
    if (!message.empty()) {
        line += ' ';
        line += message;
    }
    PrintLine(line);
    return 1;
}

}  // namespace probe

int main(int argc, char** argv) {
    using namespace probe;
    if (argc < 2) {
        std::fprintf(stderr, "usage: vorkel-probe COMMAND ARGS...\n");
        return 2;
    }
    auto it = Commands().find(std::string_view(argv[1]));
    if (it == Commands().end()) {
        std::fprintf(stderr, "vorkel-probe: unknown command %s\n", argv[1]);
        return 2;
    }
    Args args(argv + 2, argv + argc);
    // The engine as a program starts it: the global engine component and the
    // default session, ended again however the command ends.
    struct DatasetComponents {
        DatasetComponents() { vorkeltb::StartDatasetComponents(); }
        ~DatasetComponents() { vorkeltb::ShutDownDatasetComponents(); }
    } dataset_components;
    // The components are declared outside the try block, so they are still up while the printers
    // below handle an error.
    try {
        return it->second(args);
    } catch (...) {
        auto error = std::current_exception();
        for (auto& printer : ErrorPrinters()) {
            // A printer returns true once it has reported the error, which ends the search with
            // exit status 1.
            if (printer(error)) return 1;
        }
        try {
            throw;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vorkel-probe: %s\n", e.what());
        }
        return 2;
    }
}
