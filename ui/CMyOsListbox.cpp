#include "ui/CMyOsListbox.h"

namespace {

constexpr int kTitleFont = 16;
constexpr int kSecondFont = 13;
constexpr COLORREF kUnavailableBack = 0xF5F2EE;
constexpr COLORREF kSelectedBack = 0xFFE3C5;
constexpr COLORREF kHoverBack = 0xFFE3D2;
constexpr COLORREF kDottedLine = 0xFF0000;
constexpr COLORREF kTitleColour = 0x000000;
constexpr COLORREF kSecondColour = 0x666666;
constexpr COLORREF kUsbSecondColour = 0x343434;
constexpr COLORREF kUsbBack = 0xF5F5F5;
constexpr COLORREF kUsbLine = 0xF5F5F5;
constexpr int kBadgeColumn = 215;  // texts end here before the right edge (the badge's place)

RECT At(const RECT& row, int left, int top, int width, int height) {
    return RECT{row.left + left, row.top + top, row.left + left + width, row.top + top + height};
}

void Fill(HDC dc, const RECT& rect, COLORREF colour) {
    UniqueBrush brush(CreateSolidBrush(colour));
    FillRect(dc, &rect, brush.Get());
}

// A picture drawn at its own size in the middle of `box` (a mark smaller than its place).
void DrawCentred(HDC dc, Gdiplus::Image* image, const RECT& box) {
    if (!image) return;
    const int width = static_cast<int>(image->GetWidth());
    const int height = static_cast<int>(image->GetHeight());
    const int left = box.left + (box.right - box.left - width) / 2;
    const int top = box.top + (box.bottom - box.top - height) / 2;
    DrawImageStretched(dc, image, RECT{left, top, left + width, top + height});
}

}  // namespace

std::wstring CMyOsListbox::EntryIconName(const std::wstring& entryId) {
    const struct {
        const char* key;
        const char* icon;
    } icons[] = {{lit::ListEntryKey1, lit::ListEntryIcon1},
                 {lit::ListEntryKey2, lit::ListEntryIcon2},
                 {lit::ListEntryKey3, lit::ListEntryIcon3}};
    for (const auto& icon : icons) {
        if (entryId.find(RevealLiteralW(icon.key)) != std::wstring::npos) return RevealLiteralW(icon.icon);
    }
    return RevealLiteralW(lit::ListIconDefault);
}

void CMyOsListbox::LoadResources() {
    const wchar_t* face = RevealLiteralW(lit::ListFontFace);
    titleFont_ = CreateFontByHeight(-kTitleFont, face);
    secondFont_ = CreateFontByHeight(-kSecondFont, face);
}

void CMyOsListbox::OnRowClicked(OSLIST_ITEM& item) {
    if (item.record->displayState != kUnavailable) SetSelectionQuietly(item.dataIndex);
}

void CMyOsListbox::PaintRow(HDC dc, const RECT& rect, const OSLIST_ITEM& item, bool selected, bool hovered) {
    const COnlinefileinfo& entry = *item.record;
    const int width = rect.right - rect.left;
    if (entry.displayState == kUnavailable) {
        Fill(dc, rect, kUnavailableBack);
    } else if (selected) {
        Fill(dc, rect, kSelectedBack);
    } else if (hovered) {
        Fill(dc, rect, kHoverBack);
    }
    DrawImageStretched(dc, pictures_.Get(EntryIconName(entry.id)), At(rect, 30, 10, 45, 45));
    const int textRight = width - kBadgeColumn;
    DrawListText(dc, TitleOf(item), RECT{rect.left + 105, rect.top + 5, rect.left + textRight, rect.top + 30},
                 titleFont_.Get(), kTitleColour, DT_SINGLELINE | DT_END_ELLIPSIS);
    const std::wstring second = RevealLiteralW(lit::ListSizeLabel) + entry.infoB + RevealLiteralW(lit::ListKindLabel) +
                                entry.infoA;
    DrawListText(dc, second, RECT{rect.left + 105, rect.top + 35, rect.left + textRight, rect.top + 55},
                 secondFont_.Get(), kSecondColour, DT_SINGLELINE | DT_END_ELLIPSIS);
    if (selected) {
        DrawImageStretched(dc, pictures_.Get(lit::ListSelectedBadge), At(rect, width - 210, 10, 130, 70));
    } else if (hovered) {
        DrawCentred(dc, pictures_.Get(lit::ListHoverMark), At(rect, width - 80, 25, 50, 35));
    }
    if (entry.displayState == kRecommended) {
        DrawImageStretched(dc, pictures_.Get(lit::ListRecommendedBadge), At(rect, 0, 0, 49, 43));
    } else if (entry.displayState == kUnavailable) {
        DrawCentred(dc, pictures_.Get(lit::ListUnavailableMark), At(rect, width - 80, 30, 20, 20));
    }
    DrawListLine(dc, rect.left, rect.right, rect.bottom - 1, kDottedLine, true);
}

void CMyUsbOsListbox::LoadResources() {
    const wchar_t* face = RevealLiteralW(lit::ListFontFace);
    titleFont_ = CreateFontByHeight(-kTitleFont, face);
    secondFont_ = CreateFontByHeight(-kSecondFont, face);
}

void CMyUsbOsListbox::PaintRow(HDC dc, const RECT& rect, const USBOSLIST_ITEM& item, bool selected, bool hovered) {
    const COnlinefileinfo& entry = *item.record;
    if (selected || hovered) Fill(dc, rect, kUsbBack);
    DrawImageStretched(dc, pictures_.Get(selected ? lit::ListRadioOn : lit::ListRadioOff), At(rect, 25, 24, 18, 18));
    DrawListText(dc, TitleOf(item), RECT{rect.left + 80, rect.top + 5, rect.right - 10, rect.top + 30},
                 titleFont_.Get(), kTitleColour, DT_SINGLELINE | DT_END_ELLIPSIS);
    const std::wstring second = RevealLiteralW(lit::ListUsbInfoLabel) + entry.infoA +
                                RevealLiteralW(lit::ListUsbInfoFormat) + entry.infoB;
    DrawListText(dc, second, RECT{rect.left + 80, rect.top + 40, rect.right - 10, rect.top + 60}, secondFont_.Get(),
                 kUsbSecondColour, DT_SINGLELINE | DT_END_ELLIPSIS);
    DrawListLine(dc, rect.left, rect.right, rect.bottom - 1, kUsbLine, false);
}
