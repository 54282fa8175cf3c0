#pragma once
// Skin pictures for the tests, read straight from the repository's res/skin folder.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

std::wstring SkinFolder();
std::vector<std::uint8_t> ReadSkinFile(const std::wstring& name);
std::unique_ptr<Gdiplus::Image> SkinImageFromFile(const std::wstring& name);
