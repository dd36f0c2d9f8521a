// vorkel-probe: a small command-line driver of the engine for tests that need
// a second process or a look from outside. Each capability registers its
// commands from its own probe_<topic>.cpp file with a static ProbeCommand.
//
// A command gets its arguments (without the program and command names) and
// returns the exit status; it prints one result per line on standard output.
// An engine error that escapes a command is printed "ERROR <code> <message>"
// by the driver, with exit status 1.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args&)>;

struct ProbeCommand {
    ProbeCommand(std::string name, CommandFn fn);
};

// Prints a line and flushes it, so that a test reading the output sees it at once.
void PrintLine(std::string_view line);

// Upper-case hexadecimal pairs separated by single blanks.
std::string HexBytes(const void* data, std::size_t size);
std::vector<uint8_t> ParseHexBytes(std::string_view hex);

// "--name value" options after the positional arguments.
std::optional<std::string> Option(const Args& args, std::string_view name);
bool Flag(const Args& args, std::string_view name);
// The positional arguments (everything before the first "--" option).
Args Positional(const Args& args);

int64_t ToInt(const std::string& text);
// ToInt for a field or slot that holds Low to High: a number beyond them is
// refused rather than stored wrapped.
int64_t ToIntIn(const std::string& text, int64_t low, int64_t high);

// Reports a failure the driver does not know how to print: "ERROR <code> <message>".
int Fail(long code, std::string_view message = {});

// Errors that a capability knows how to print (an engine error, say) register
// a translator; the first translator that recognises the exception prints it.
using ErrorPrinter = std::function<bool(std::exception_ptr)>;
struct ProbeErrorPrinter {
    explicit ProbeErrorPrinter(ErrorPrinter printer);
};

}  // namespace probe
