/*
 * Shows the USB disks on offer as an owner-drawn list box whose row strings are the disks'
 * interface paths; captions are built from the inventory only when a row is drawn. The parent's
 * WM_MEASUREITEM and WM_DRAWITEM for this list come back through ParentReflector to OnReflected,
 * which sizes rows and calls DrawRow. CreateList must run before FillDisks, since adding a row to
 * this variable-height list already sends the measure message.
 */
#include "usb/CMyusbListbox.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "framework/Dpi.h"
#include "texts/usbdisks_texts.h"
#include "ui/SkinPainting.h"

namespace {

constexpr int kFontHeight = -13;
constexpr int kTextLeft = 55;

}  // namespace

bool CMyusbListbox::CreateList(HWND parent, UINT id, const RECT& rect) {
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS |
                        LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
    if (!Create(L"LISTBOX", L"", style, 0, rect, parent, id)) return false;
    // Started before any row exists, so every WM_MEASUREITEM from LB_ADDSTRING reaches
    // OnReflected.
    reflector_.Start(Handle(), this);
    // The font goes to the window through WM_SETFONT and DrawRow paints without a DpiPaintScale,
    // so it is made for the window's DPI.
    font_ = CreateFontForWindow(Handle(), FontDescription(kFontHeight, RevealLiteralW(lit::UsbDiskRowFont)));
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
    checked_ = LoadSkinImage(RevealLiteralW(lit::UsbDiskChecked));
    unchecked_ = LoadSkinImage(RevealLiteralW(lit::UsbDiskUnchecked));
    return true;
}

void CMyusbListbox::FillDisks(bool showFixedDisks) {
    // The inventory is read again first, so the rows and the captions drawn later come from the
    // same listing.
    inventory_.Refresh();
    SendMessageW(Handle(), LB_RESETCONTENT, 0, 0);
    for (const usb_disk_info& disk : inventory_.Disks()) {
        if (!CUsbDiskInventory::OfferedToMaker(disk, showFixedDisks)) continue;
        SendMessageW(Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(disk.devicePath.c_str()));
    }
}

int CMyusbListbox::RowCount() const { return static_cast<int>(SendMessageW(Handle(), LB_GETCOUNT, 0, 0)); }

std::wstring CMyusbListbox::RowText(int row) const {
    const LRESULT length = SendMessageW(Handle(), LB_GETTEXTLEN, row, 0);
    if (length == LB_ERR) return {};
    // One extra character holds the terminator that LB_GETTEXT writes; an out-of-range row returns
    // LB_ERR and gives an empty text.
    std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(Handle(), LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

std::wstring CMyusbListbox::RowCaption(const std::wstring& path) const {
    std::wstring letters;
    // AppendLettersOfDisk fails only when no disk has the path, so the path itself is shown.
    if (!inventory_.AppendLettersOfDisk(path, letters)) return path;  // the disk is gone meanwhile
    for (const usb_disk_info& disk : inventory_.Disks()) {
        if (disk.devicePath != path) continue;
        // Letters "E:F:" read as "E: F:"; a disk without letters gets the no-letter text instead.
        return (letters.empty() ? RevealLiteralW(lit::UsbDiskRowNoLetter) : CUsbDiskInventory::ReadableLetters(letters)) +
               FormatLiteralW(lit::UsbDiskRowNumber, static_cast<unsigned long>(disk.deviceNumber)) + disk.model +
               FormatLiteralW(lit::UsbDiskRowCapacity, CUsbDiskInventory::FormatCapacity(disk.sizeBytes).c_str());
    }
    return path;
}

void CMyusbListbox::DrawRow(const DRAWITEMSTRUCT& item) {
    // An empty list sends itemID -1 to draw focus only; selection and focus changes are not drawn
    // here either, which is why HandleMessage redraws the whole list.
    if (item.itemID == static_cast<UINT>(-1) || !(item.itemAction & ODA_DRAWENTIRE)) return;
    const HDC dc = item.hDC;
    RECT rect = item.rcItem;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    UniqueBrush back(CreateSolidBrush(selected ? kSelectedBack : GetBkColor(dc)));
    FillRect(dc, &rect, back.Get());
    rowText_ = RowText(static_cast<int>(item.itemID));
    const std::wstring caption = RowCaption(rowText_);
    SelectedObject font(dc, font_.Get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kTextColour);
    const UINT dpi = DpiOfWindow(Handle());
    const auto px = [dpi](int value) { return ScaleToDpi(value, dpi); };
    RECT text{rect.left + px(kTextLeft), rect.top, rect.right - px(4), rect.bottom};
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    // The check mark goes in a 13 by 13 box at (20, 8) in 96-DPI units, scaled to the window; the
    // selected row gets the checked image.
    DrawImageStretched(dc, (selected ? checked_ : unchecked_).get(),
                       RECT{rect.left + px(20), rect.top + px(8), rect.left + px(33), rect.top + px(21)});
}

bool CMyusbListbox::OnReflected(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case WM_MEASUREITEM:
            // Rows are 30 units at 96 DPI, scaled to the DPI of the list.
            reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = ScaleToDpi(kRowHeight, DpiOfWindow(Handle()));
            result = TRUE;
            return true;
        case WM_DRAWITEM:
            DrawRow(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            result = TRUE;
            return true;
    }
    return false;
}

LRESULT CMyusbListbox::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_LBUTTONUP:
        case WM_KEYUP:
            // A selection change draws nothing by itself: the whole list is drawn again, so the check
            // marks follow the selection.
            InvalidateRect(Handle(), nullptr, TRUE);
            break;
        // Stopping on WM_DESTROY removes the parent hook before this object's window is gone, so
        // the parent stops calling into it.
        case WM_DESTROY: reflector_.Stop(); break;
    }
    return Default(message, wParam, lParam);
}
