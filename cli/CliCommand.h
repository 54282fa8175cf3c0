#pragma once
// The console companion's commands. Each command is one function in its own file; Commands.cpp lists
// them. A command returns the process exit code: 0 success, 1 failure (after one line on standard
// error saying why), 2 bad arguments (after its usage).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kCliSuccess = 0;
inline constexpr int kCliFailure = 1;
inline constexpr int kCliBadArguments = 2;

using CliArguments = std::vector<std::wstring>;  // the words after the command's name

struct CliCommand {
    const char* name;   // protected texts
    const char* usage;  // one or more lines, without the program name
    int (*run)(const CliArguments& arguments);
};

// Every command, in the order `tarvik-cli` lists them.
const std::vector<CliCommand>& CliCommands();

// Output: UTF-8 when redirected, the console's own wide output on a console.
void CliOut(std::wstring_view text);
void CliErr(std::wstring_view text);
// Whether standard output is a console (progress lines are then redrawn in place).
bool CliOutIsConsole();

// Reads "--name value" options and plain words from `arguments`. Unknown options are errors.
class CliOptions {
public:
    // `valued` lists options that take a value, `flags` those that do not (both with their dashes).
    CliOptions(const CliArguments& arguments, const std::vector<std::wstring>& valued,
               const std::vector<std::wstring>& flags);

    bool Ok() const { return error_.empty(); }
    const std::wstring& Error() const { return error_; }
    // Why the arguments are refused: the options' error, a word too many, or words missing when there
    // are fewer than `leastWords`; empty when they are good.
    std::wstring Refusal(std::size_t leastWords, std::size_t mostWords) const;
    const std::vector<std::wstring>& Words() const { return words_; }
    bool Has(const std::wstring& option) const;
    std::wstring Value(const std::wstring& option, const std::wstring& fallback = {}) const;

private:
    std::vector<std::pair<std::wstring, std::wstring>> options_;
    std::vector<std::wstring> words_;
    std::wstring error_;
};

// Says on standard error why the arguments are refused and returns kCliBadArguments (the caller then
// shows the command's usage).
int CliRefuse(std::wstring_view reason);

// A whole number given on the command line: decimal digits only, at most `largest`.
bool CliParseNumber(const std::wstring& text, unsigned long long largest, unsigned long long& value);

// JSON text of a string (quotes and escapes included).
std::wstring JsonString(std::wstring_view text);
