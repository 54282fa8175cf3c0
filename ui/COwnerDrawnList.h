#pragma once
// The common part of the custom-drawn OS lists: a child window that keeps its own row records, lays
// the shown rows out one under the other, scrolls them (scroll bar, wheel), tracks the row under the
// mouse and the selection, and paints every row through its class's row painter into an off-screen
// bitmap. The classes derived from it decide which rows are shown, how a row looks and what a click
// does. UI thread only.
#include <windows.h>
#include <windowsx.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "framework/Dpi.h"
#include "framework/Handles.h"
#include "framework/Window.h"
#include "texts/lists_texts.h"
#include "ui/SkinPainting.h"

// Registers the lists' window class (double clicks reported) unless it exists; returns its name.
const wchar_t* OwnerDrawnListClass();

// Text drawn in one colour and font into a rectangle, transparently.
void DrawListText(HDC dc, const std::wstring& text, RECT rect, HFONT font, COLORREF colour, UINT format);
// A one-pixel horizontal line from `left` to `right` at `y`, solid or dotted.
void DrawListLine(HDC dc, int left, int right, int y, COLORREF colour, bool dotted);

// Skin pictures of a list, each decoded on first use and kept.
class ListPictures {
public:
    Gdiplus::Image* Get(const std::wstring& name) {
        auto found = pictures_.find(name);
        if (found == pictures_.end()) found = pictures_.emplace(name, LoadSkinImage(name)).first;
        return found->second.get();
    }
    Gdiplus::Image* Get(const char* literal) { return Get(std::wstring(RevealLiteralW(literal))); }

private:
    std::map<std::wstring, std::unique_ptr<Gdiplus::Image>> pictures_;
};

template <typename Item>
class COwnerDrawnList : public Window {
public:
    static constexpr int kLineStep = 50;   // scroll bar arrows and page clicks
    static constexpr int kWheelStep = 40;  // one wheel notch
    static constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP;  // 0x50210000

    COwnerDrawnList() = default;

    // Creates the list window on `parent`; the pictures and fonts are loaded now.
    bool CreateList(HWND parent, const RECT& rect, UINT id) {
        if (!Create(OwnerDrawnListClass(), L"", kStyle, 0, rect, parent, id)) return false;
        RECT client{};
        GetClientRect(Handle(), &client);
        client = ScaleFromDpi(client, DpiOfWindow(Handle()));
        width_ = client.right;
        height_ = client.bottom;
        LoadResources();
        UpdateScrollRange();
        return true;
    }

    // Takes a row the filler made (record, height and index set) and returns it.
    Item& AddItem(std::unique_ptr<Item> item) {
        items_.push_back(std::move(item));
        return *items_.back();
    }
    // Deletes every row; nothing is shown and nothing selected.
    virtual void Clear() {
        items_.clear();
        shown_.clear();
        contentHeight_ = 0;
        scroll_ = 0;
        hoverRow_ = -1;
        selection_ = -1;
        UpdateScrollRange();
        Repaint();
    }
    // Rebuilds the shown rows, sets the scroll range and repaints at once.
    void Relayout() {
        for (auto& item : items_) item->row = -1;
        shown_.clear();
        contentHeight_ = 0;
        hoverRow_ = -1;
        const std::optional<int> target = LayoutRows();
        if (target) scroll_ = *target;
        UpdateScrollRange();
        Repaint();
    }

    int Selection() const { return selection_; }
    void SetSelection(int value) {
        selection_ = value;
        Repaint();
    }

    std::size_t ItemCount() const { return items_.size(); }
    std::size_t ShownCount() const { return shown_.size(); }
    const Item& ShownItem(std::size_t row) const { return *shown_[row].item; }
    // Where shown row `row` is now, in client coordinates (after scrolling).
    RECT RowRect(std::size_t row) const {
        const int top = shown_[row].top - scroll_;
        return RECT{0, top, width_, top + shown_[row].item->height};
    }
    int ContentHeight() const { return contentHeight_; }
    int ScrollPosition() const { return scroll_; }
    int ScrollLimit() const { return std::max(0, contentHeight_ - height_); }
    int HoverRow() const { return hoverRow_; }
    bool HasFocus() const { return hasFocus_; }
    // The shown row under a client point, or -1.
    int RowAt(POINT point) const {
        for (std::size_t row = 0; row < shown_.size(); ++row) {
            const RECT rect = RowRect(row);
            if (PtInRect(&rect, point)) return static_cast<int>(row);
        }
        return -1;
    }

protected:
    // Appends the rows to show (AppendShown) in order; a value is the scroll position wanted afterwards.
    virtual std::optional<int> LayoutRows() = 0;
    // Draws one row into `rect` (transparent background already set).
    virtual void PaintRow(HDC dc, const RECT& rect, const Item& item, bool selected, bool hovered) = 0;
    virtual bool IsSelected(const Item& item) const = 0;
    // A click on a shown row (the list has the focus already).
    virtual void OnRowClicked(Item& item) = 0;
    // Pictures and fonts, loaded when the window is created.
    virtual void LoadResources() = 0;

    void AppendShown(Item& item) {
        item.row = static_cast<int>(shown_.size());
        shown_.push_back({&item, contentHeight_});
        contentHeight_ += item.height;
    }
    std::vector<std::unique_ptr<Item>>& Items() { return items_; }
    int Width() const { return width_; }
    void SetSelectionQuietly(int value) { selection_ = value; }
    void Repaint() {
        if (!Handle()) return;
        InvalidateRect(Handle(), nullptr, FALSE);
        UpdateWindow(Handle());
    }

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_ERASEBKGND: return TRUE;
            case WM_PAINT: Paint(); return 0;
            case WM_MOUSEMOVE: OnMouseMove(LayoutPoint(lParam)); return 0;
            case WM_MOUSELEAVE:
                RepaintRow(hoverRow_);
                hoverRow_ = -1;
                trackingLeave_ = false;
                return 0;
            case WM_LBUTTONUP: OnClick(LayoutPoint(lParam)); return 0;
            case WM_VSCROLL: OnScrollBar(LOWORD(wParam)); return 0;
            case WM_MOUSEWHEEL:
                if (ScrollLimit() > 0) ScrollTo(scroll_ + (GET_WHEEL_DELTA_WPARAM(wParam) < 0 ? kWheelStep : -kWheelStep));
                return 0;
            case WM_SIZE:
                OnSize(ScaleFromDpi(LOWORD(lParam), DpiOfWindow(Handle())),
                       ScaleFromDpi(HIWORD(lParam), DpiOfWindow(Handle())));
                return 0;
            case WM_SETFOCUS:
                hasFocus_ = true;
                Repaint();
                return 0;
            case WM_KILLFOCUS: hasFocus_ = false; return 0;
            case WM_GETDLGCODE: return DLGC_WANTARROWS;
        }
        return Default(message, wParam, lParam);
    }

private:
    struct ShownRow {
        Item* item;
        int top;  // in the content, before scrolling
    };

    void UpdateScrollRange() {
        if (!Handle()) return;
        scroll_ = std::clamp(scroll_, 0, ScrollLimit());
        SCROLLINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        info.nMax = std::max(0, contentHeight_ - 1);
        info.nPage = static_cast<UINT>(height_);
        info.nPos = scroll_;
        SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
    }

    void ScrollTo(int position) {
        const int clipped = std::clamp(position, 0, ScrollLimit());
        if (clipped == scroll_) return;
        scroll_ = clipped;
        SetScrollPos(Handle(), SB_VERT, scroll_, TRUE);
        hoverRow_ = -1;
        Repaint();
    }

    void OnScrollBar(WORD code) {
        switch (code) {
            case SB_LINEDOWN:
            case SB_PAGEDOWN: ScrollTo(scroll_ + kLineStep); break;
            case SB_LINEUP:
            case SB_PAGEUP: ScrollTo(scroll_ - kLineStep); break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: {
                SCROLLINFO info{};
                info.cbSize = sizeof(info);
                info.fMask = SIF_TRACKPOS;
                GetScrollInfo(Handle(), SB_VERT, &info);
                ScrollTo(info.nTrackPos);
                break;
            }
            default: break;
        }
    }

    void OnSize(int width, int height) {
        width_ = width;
        height_ = height;
        contentHeight_ = 0;
        for (std::size_t row = 0; row < shown_.size(); ++row) {
            shown_[row].item->row = static_cast<int>(row);
            shown_[row].top = contentHeight_;
            contentHeight_ += shown_[row].item->height;
        }
        UpdateScrollRange();
        Repaint();
    }

    void RepaintRow(int row) {
        if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return;
        RECT rect = ScaleToDpi(RowRect(static_cast<std::size_t>(row)), DpiOfWindow(Handle()));
        InflateRect(&rect, 1, 1);  // rounding at scales that are not whole numbers
        InvalidateRect(Handle(), &rect, FALSE);
    }

    // The list works at 96 DPI: a mouse position in its pixels, at 96 DPI.
    POINT LayoutPoint(LPARAM lParam) const {
        const UINT dpi = DpiOfWindow(Handle());
        return POINT{ScaleFromDpi(GET_X_LPARAM(lParam), dpi), ScaleFromDpi(GET_Y_LPARAM(lParam), dpi)};
    }

    void OnMouseMove(POINT point) {
        const int row = RowAt(point);
        if (row != hoverRow_) {
            RepaintRow(hoverRow_);
            RepaintRow(row);
            hoverRow_ = row;
        }
        if (!trackingLeave_) {
            TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
            trackingLeave_ = TrackMouseEvent(&track) != FALSE;
        }
    }

    void OnClick(POINT point) {
        SetFocus(Handle());
        const int row = RowAt(point);
        if (row >= 0) OnRowClicked(*shown_[static_cast<std::size_t>(row)].item);
        Repaint();
    }

    void Paint() {
        PaintDC paint(Handle());
        RECT client{};
        GetClientRect(Handle(), &client);
        if (client.right <= 0 || client.bottom <= 0) return;
        UniqueMemoryDC memory(CreateCompatibleDC(paint.Get()));
        UniqueBitmap canvas(CreateCompatibleBitmap(paint.Get(), client.right, client.bottom));
        if (!memory || !canvas) return;
        SelectedObject selected(memory.Get(), canvas.Get());
        FillRect(memory.Get(), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetBkMode(memory.Get(), TRANSPARENT);
        {
            // Rows are laid out and drawn at 96 DPI.
            const DpiPaintScale scale(memory.Get(), Handle());
            const RECT layoutClient = scale.Client();
            RECT clip = ScaleFromDpi(paint.Info().rcPaint, scale.Dpi());
            InflateRect(&clip, 1, 1);
            for (std::size_t row = 0; row < shown_.size(); ++row) {
                const RECT rect = RowRect(row);
                if (rect.top >= layoutClient.bottom) break;
                Item& item = *shown_[row].item;
                item.rect = rect;
                RECT visible{};
                if (!IntersectRect(&visible, &rect, &clip)) continue;
                PaintRow(memory.Get(), rect, item, IsSelected(item), static_cast<int>(row) == hoverRow_);
            }
        }
        BitBlt(paint.Get(), 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
    }

    std::vector<std::unique_ptr<Item>> items_;  // in the order added
    std::vector<ShownRow> shown_;                // in row order; an item may be shown more than once
    int contentHeight_ = 0;
    int scroll_ = 0;
    int width_ = 0;
    int height_ = 0;
    int hoverRow_ = -1;
    bool trackingLeave_ = false;
    int selection_ = -1;
    bool hasFocus_ = false;
};
