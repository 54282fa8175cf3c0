#pragma once
// Shared by the tools' entry points: the argument text after the program name, and messages on the
// standard error stream in UTF-8.
#include <string>

// The command line without the program's own name (quoted or not) and the blanks after it.
std::wstring ArgumentText();
void PrintError(const std::wstring& text);
// The folder of this program, with a trailing backslash.
std::wstring ProgramFolder();
