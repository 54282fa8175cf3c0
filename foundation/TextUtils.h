#pragma once
// Small text tasks: random names, versions, durations, sizes, splitting, UTF-8 recognition.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// 10 random letters and digits. Safe to call from several threads; names differ within one second.
std::wstring RandomName();
// The same into a buffer of 11 characters (10 plus NUL).
void RandomName(wchar_t (&buffer)[11]);

// Compares two "a.b.c.d" versions number by number (missing numbers count 0): 1 first newer, 0 equal,
// -1 older, -2 when a text is missing (null).
int CompareVersions(const wchar_t* first, const wchar_t* second);
// Hours, minutes and seconds of a duration; whole days are dropped.
std::wstring FormatDuration(std::uint64_t seconds);
// A byte count in bytes, KB, MB, ... (steps of 1024).
std::wstring FormatSize(std::uint64_t bytes);

// Splits at every `separator`; "a,,b" gives a, "", b; a trailing separator gives no empty last part.
void SplitByChar(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& parts);
// Tokens between runs of any of `separators`; no empty tokens.
void SplitTokens(const std::wstring& text, const std::wstring& separators, std::vector<std::wstring>& parts);

// Equal texts apart from letter case (ordinal comparison, as the file system compares names).
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b);

// Well-formed multi-byte sequences with at least one byte >= 0x80 (pure ASCII is not counted).
bool IsUtf8Text(const void* bytes, std::size_t length);
