#include "ui/CMyOsCatListbox.h"

#include <cwctype>

namespace {

constexpr int kTitleFont = 14;
constexpr int kSecondFont = 12;
constexpr COLORREF kSelectedBack = 0xF5F5F5;
constexpr COLORREF kBottomLine = 0xF5F5F5;
constexpr COLORREF kTitleColour = 0x212121;
constexpr COLORREF kSecondColour = 0x666666;
constexpr COLORREF kDescriptionColour = 0x888888;
constexpr int kBadgeColumn = 215;  // texts of an entry end here before the right edge (the badge's place)
constexpr int kMarkColumn = 50;    // texts of a header end here before the right edge (the mark's place)

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

RECT At(const RECT& row, int left, int top, int width, int height) {
    return RECT{row.left + left, row.top + top, row.left + left + width, row.top + top + height};
}

}  // namespace

OSCATLIST_ITEM& CMyOsCatListbox::AddCategory(const COsCatInfo& category, int index) {
    categories_.push_back(category);
    auto item = std::make_unique<OSCATLIST_ITEM>();
    item->height = kHeaderHeight;
    item->record = &categories_.back();
    item->isEntry = 0;
    item->collapsed = category.headerMode == kFixedHeaderMode ? 0 : 1;
    item->itemId = index + kHeaderIdBase;
    ++headerCount_;
    return AddItem(std::move(item));
}

OSCATLIST_ITEM& CMyOsCatListbox::AddEntry(const COnlinefileinfo& entry, int index) {
    entries_.push_back(entry);
    auto item = std::make_unique<OSCATLIST_ITEM>();
    item->height = kEntryHeight;
    item->record = &entries_.back();
    item->isEntry = 1;
    item->itemId = index;
    return AddItem(std::move(item));
}

void CMyOsCatListbox::Clear() {
    COwnerDrawnList::Clear();
    categories_.clear();
    entries_.clear();
    headerCount_ = 0;
    lastClickedHeader_ = nullptr;
}

std::optional<int> CMyOsCatListbox::LayoutRows() {
    auto& items = Items();
    if (headerCount_ == 0) {
        for (auto& item : items) AppendShown(*item);
        return std::nullopt;
    }
    std::optional<int> target;
    for (auto& header : items) {
        if (header->isEntry) continue;
        if (header.get() == lastClickedHeader_) target = ContentHeight();
        AppendShown(*header);
        if (header->collapsed) continue;
        const std::uint32_t mask = CategoryOf(*header).kindMask;
        for (auto& entry : items) {
            if (entry->isEntry && (EntryOf(*entry).kindMask & mask) == mask) AppendShown(*entry);
        }
    }
    return target;
}

void CMyOsCatListbox::OnRowClicked(OSCATLIST_ITEM& item) {
    if (item.isEntry) {
        SetSelectionQuietly(item.itemId);
        return;
    }
    if (CategoryOf(item).headerMode == kFixedHeaderMode) return;
    item.collapsed = item.collapsed ? 0 : 1;
    lastClickedHeader_ = &item;
    Relayout();
}

std::wstring CMyOsCatListbox::CategoryIconName(const std::wstring& categoryName) {
    const struct {
        const char* key;
        const char* icon;
    } icons[] = {{lit::ListCategoryKey1, lit::ListCategoryIcon1},
                 {lit::ListCategoryKey2, lit::ListCategoryIcon2},
                 {lit::ListCategoryKey3, lit::ListCategoryIcon3},
                 {lit::ListCategoryKey4, lit::ListCategoryIcon4}};
    const std::wstring name = Lower(categoryName);
    for (const auto& icon : icons) {
        if (name.find(RevealLiteralW(icon.key)) != std::wstring::npos) return RevealLiteralW(icon.icon);
    }
    return RevealLiteralW(lit::ListIconDefault);
}

void CMyOsCatListbox::LoadResources() {
    const wchar_t* face = RevealLiteralW(lit::ListFontFace);
    titleFont_ = CreateFontByHeight(-kTitleFont, face);
    secondFont_ = CreateFontByHeight(-kSecondFont, face);
    for (const char* picture : {lit::ListSelectedBadge, lit::ListRecommendedBadge, lit::ListCollapsedMark,
                                lit::ListExpandedMark, lit::ListFixedMark})
        pictures_.Get(picture);
}

void CMyOsCatListbox::PaintRow(HDC dc, const RECT& rect, const OSCATLIST_ITEM& item, bool selected, bool) {
    if (item.isEntry) {
        PaintEntry(dc, rect, item, selected);
    } else {
        PaintHeader(dc, rect, item);
    }
    DrawListLine(dc, rect.left, rect.right, rect.bottom - 1, kBottomLine, false);
}

void CMyOsCatListbox::PaintHeader(HDC dc, const RECT& rect, const OSCATLIST_ITEM& item) {
    const COsCatInfo& category = CategoryOf(item);
    const int width = rect.right - rect.left;
    DrawImageStretched(dc, pictures_.Get(CategoryIconName(category.name)), At(rect, 30, 10, 45, 45));
    if (category.headerMode == 1) DrawImageStretched(dc, pictures_.Get(lit::ListRecommendedBadge), At(rect, 0, 0, 49, 43));
    const int textRight = std::min(610, width - kMarkColumn);
    DrawListText(dc, TitleOf(item), RECT{rect.left + 100, rect.top + 5, rect.left + textRight, rect.top + 30},
                 titleFont_.Get(), kTitleColour, DT_SINGLELINE | DT_END_ELLIPSIS);
    DrawListText(dc, category.subtitle, RECT{rect.left + 100, rect.top + 40, rect.left + textRight, rect.top + 70},
                 secondFont_.Get(), kSecondColour, DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS);
    const char* mark = category.headerMode == kFixedHeaderMode ? lit::ListFixedMark
                       : item.collapsed                        ? lit::ListCollapsedMark
                                                               : lit::ListExpandedMark;
    DrawImageStretched(dc, pictures_.Get(mark), At(rect, width - 40, 30, 20, 20));
}

void CMyOsCatListbox::PaintEntry(HDC dc, const RECT& rect, const OSCATLIST_ITEM& item, bool selected) {
    const COnlinefileinfo& entry = EntryOf(item);
    const int width = rect.right - rect.left;
    if (selected) {
        UniqueBrush back(CreateSolidBrush(kSelectedBack));
        FillRect(dc, &rect, back.Get());
    }
    const int textRight = std::min(580, width - kBadgeColumn);
    DrawListText(dc, TitleOf(item), RECT{rect.left + 30, rect.top + 5, rect.left + textRight, rect.top + 30},
                 titleFont_.Get(), kTitleColour, DT_SINGLELINE | DT_END_ELLIPSIS);
    const std::wstring second = RevealLiteralW(lit::ListSizeLabel) + entry.infoB + RevealLiteralW(lit::ListKindLabel) +
                                entry.infoA;
    DrawListText(dc, second, RECT{rect.left + 30, rect.top + 33, rect.left + textRight, rect.top + 53},
                 secondFont_.Get(), kSecondColour, DT_SINGLELINE | DT_END_ELLIPSIS);
    DrawListText(dc, entry.description, RECT{rect.left + 30, rect.top + 55, rect.left + textRight, rect.top + 90},
                 secondFont_.Get(), kDescriptionColour, DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS);
    if (selected) DrawImageStretched(dc, pictures_.Get(lit::ListSelectedBadge), At(rect, width - 210, 10, 130, 70));
}
