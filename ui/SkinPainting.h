#pragma once
// Small drawing helpers the skinned controls share: skin images by name, stretched image drawing,
// fonts by height or point size, and the parent's pixels under a control.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>

#include "framework/Handles.h"

// The skin image of that archive name; null for an empty name, a missing entry or a broken file.
std::unique_ptr<Gdiplus::Image> LoadSkinImage(const std::wstring& name);
// An image that decoded, or null.
std::unique_ptr<Gdiplus::Image> KeepIfDecoded(std::unique_ptr<Gdiplus::Image> image);

// Stretches the image over `rect`; an image of exactly that size is copied pixel for pixel.
void DrawImageStretched(HDC dc, Gdiplus::Image* image, const RECT& rect);

// A font of `height` logical units (negative: character height) of `face`.
UniqueFont CreateFontByHeight(int height, const wchar_t* face, bool bold = false, bool italic = false);
// A font of `points` points of `face` for the screen.
UniqueFont CreateFontByPoints(int points, const wchar_t* face, bool bold = false, bool italic = false);

// The keyboard focus of an owner-drawn button: a dotted frame inside `rect` when the item has the focus
// and the window shows keyboard cues (the system hides them until the keyboard is used).
void DrawKeyboardFocus(HDC dc, const RECT& rect, UINT itemState);

// The control's window rectangle in its parent's client coordinates.
RECT RectInParent(HWND control);
// Copies what the parent shows under the control into a new bitmap compatible with the screen.
UniqueBitmap SnapshotParentUnder(HWND control);
// Copies `bitmap` (the control's size) to `dc` at (0, 0).
void DrawBitmap(HDC dc, HBITMAP bitmap, int width, int height);

// An image decoded from a copy of the bytes of an image file, or null when they do not decode.
std::unique_ptr<Gdiplus::Image> DecodeImageBytes(const void* bytes, std::size_t length);
