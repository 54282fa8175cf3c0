#pragma once
// The USB maker's disk list: an owner-drawn list box whose rows are the interface paths of the USB disks
// on offer, each drawn as a caption (drive letters, disk number, model, capacity) beside a check mark
// for the selected row.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>

#include "framework/Handles.h"
#include "framework/Window.h"
#include "ui/ParentReflector.h"
#include "usb/CUsbDiskInventory.h"

class CMyusbListbox : public Window, public ReflectionTarget {
public:
    static constexpr int kRowHeight = 30;
    static constexpr COLORREF kSelectedBack = 0xF5F2EE;  // 16118510
    static constexpr COLORREF kTextColour = 0x676767;

    // `inventory` is the page's; it outlives the list.
    explicit CMyusbListbox(CUsbDiskInventory& inventory) : inventory_(inventory) {}

    bool CreateList(HWND parent, UINT id, const RECT& rect);
    // Asks the inventory again and lists the disks on offer: those with a known capacity that are
    // removable, or any USB disk while `showFixedDisks` is on.
    void FillDisks(bool showFixedDisks);
    // What a row shows for the disk with that interface path (the path itself when no disk has it).
    std::wstring RowCaption(const std::wstring& path) const;
    std::wstring RowText(int row) const;
    int RowCount() const;

    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void DrawRow(const DRAWITEMSTRUCT& item);

    CUsbDiskInventory& inventory_;
    std::wstring rowText_;  // the row being drawn
    UniqueFont font_;
    std::unique_ptr<Gdiplus::Image> checked_;
    std::unique_ptr<Gdiplus::Image> unchecked_;
    ParentReflector reflector_;
};
