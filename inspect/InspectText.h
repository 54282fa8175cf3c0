#pragma once
// Small text helpers of the inspection.
#include <string>

// White space removed at both ends.
std::wstring TrimText(const std::wstring& text);
