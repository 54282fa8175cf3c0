#pragma once
// Checks that the owner-drawn OS lists drew their rows' titles: the pixels of the band where a row's
// first line goes, in a picture of the window, hold near-black text. Used by the list tests and by the
// page tests that show the lists with a real catalogue.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/harness/GuiTest.h"
#include "ui/CMyOsCatListbox.h"

namespace list_ink {

// Titles are drawn in black or 0x212121; the second line (0x666666 and lighter) and the white or pale
// backgrounds lie outside this tolerance.
constexpr COLORREF kTitleInk = RGB(0x20, 0x20, 0x20);
constexpr int kTolerance = 0x30;
constexpr int kLeastPixels = 10;  // "Win 7" in the 14-pixel font gives some 20; an empty band none

// Where a row's first line goes, in the list's client coordinates: from `left` (right of the row's
// icon or mark) to `rightMargin` before the row's right end (where badges and marks are drawn), in
// the top 32 pixels of the row. Only the title is drawn there.
inline RECT TitleBand(const RECT& row, int left, int rightMargin) {
    return RECT{row.left + left, row.top + 3, row.right - rightMargin, row.top + 32};
}

// The band of a category list's row: a header's icon takes its left 100 pixels and its mark the right
// 50; an entry's title starts 30 pixels in, and a selected entry's badge takes the right 215.
inline RECT CategoryTitleBand(const OSCATLIST_ITEM& item, const RECT& row) {
    return item.isEntry ? TitleBand(row, 30, 215) : TitleBand(row, 100, 50);
}

// The band of the USB maker's image list: its radio mark takes the left 60 pixels.
inline RECT UsbImageTitleBand(const RECT& row) { return TitleBand(row, 60, 10); }

// Expects title ink in `band` (client coordinates of `list`) of shown row `row`; returns where the ink
// lies in the picture.
inline RECT CheckTitleDrawn(const gui_test::Picture& picture, HWND list, const RECT& band, std::size_t row) {
    const RECT area = picture.FromClient(list, band);
    EXPECT_GE(picture.CountNear(area, kTitleInk, kTolerance), kLeastPixels)
        << "no title drawn in row " << row;
    return picture.BoundsNear(area, kTitleInk, kTolerance);
}

}  // namespace list_ink
