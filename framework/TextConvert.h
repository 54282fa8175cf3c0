#pragma once
// Text conversion between UTF-16, UTF-8 and an 8-bit code page (the thread's ANSI code page unless
// one is given). Invalid input is replaced, never rejected.
#include <windows.h>

#include <string>
#include <string_view>

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text, UINT codePage = CP_ACP);
std::string WideToAnsi(std::wstring_view text, UINT codePage = CP_ACP);
