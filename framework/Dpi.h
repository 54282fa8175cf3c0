#pragma once
// The monitor's DPI and the one conversion every layout goes through: the program's rectangles and
// font heights are written for 96 DPI (100 %) and scaled by DPI / 96 where a window is placed or a font
// is made. The functions of newer Windows versions are looked up at run time: Windows 7 has only the
// system DPI.
#include <windows.h>

constexpr UINT kLayoutDpi = 96;

// The DPI of the screen for the whole system (what Windows 7 uses everywhere).
UINT SystemDpi();
// The DPI the window is shown at: the DPI its top-level window's layout was placed at (see
// SetLayoutDpi), else its monitor's on Windows 8.1 and later, else the system's.
UINT DpiOfWindow(HWND window);
// Records on a top-level window the DPI its layout is placed at, for it and all its descendants;
// 0 removes the record (before the window goes).
void SetLayoutDpi(HWND topLevel, UINT dpi);

// `value` given at 96 DPI, at `dpi`.
int ScaleToDpi(int value, UINT dpi);
RECT ScaleToDpi(const RECT& rect, UINT dpi);
// Back from `dpi` to 96 DPI (mouse positions and client sizes for code that works at 96 DPI).
int ScaleFromDpi(int value, UINT dpi);
RECT ScaleFromDpi(const RECT& rect, UINT dpi);
// A rectangle of the program's layout placed in `parent`: scaled to the parent's DPI.
RECT LayoutRect(HWND parent, const RECT& rect);

// Makes the calling process aware of each monitor's DPI when the manifest could not (a test program
// or an older Windows that reads only the older setting); true when the process is DPI aware.
bool MakeProcessDpiAware();

// Moves every descendant of `window` from one DPI to another: position and size times new / old,
// and tells each descendant (WM_DPICHANGED_AFTERPARENT) so controls remake their fonts.
void ScaleDescendants(HWND window, UINT oldDpi, UINT newDpi);

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
#ifndef WM_DPICHANGED_AFTERPARENT
#define WM_DPICHANGED_AFTERPARENT 0x02E3
#endif
