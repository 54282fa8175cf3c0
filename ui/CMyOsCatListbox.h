#pragma once
// The OS selection page's category list: a header row per category and under each expanded header
// the OS entries whose kind mask contains all of the category's kind bits (an entry may appear under
// several headers). Clicking an entry selects it; clicking a header collapses or expands it, unless
// the category cannot be collapsed. The list keeps its own copies of the records it shows, so a
// catalogue loaded again meanwhile never pulls them from under it.
#include <windows.h>
#include <deque>
#include <memory>

#include "catalog/CatalogueRecords.h"
#include "ui/COwnerDrawnList.h"

class CMyOsCatListbox : public COwnerDrawnList<OSCATLIST_ITEM> {
public:
    static constexpr UINT kId = 500;
    static constexpr int kHeaderHeight = 70;
    static constexpr int kEntryHeight = 93;
    static constexpr int kHeaderIdBase = 255;
    static constexpr int kFixedHeaderMode = 2;  // headers of this mode cannot be collapsed

    // Appends a header row for `category` (a copy), the `index`-th category of its table. Headers start
    // collapsed, except those that cannot be collapsed.
    OSCATLIST_ITEM& AddCategory(const COsCatInfo& category, int index);
    // Appends a row for `entry` (a copy), the `index`-th OS entry of its table.
    OSCATLIST_ITEM& AddEntry(const COnlinefileinfo& entry, int index);
    void Clear() override;

    int HeaderCount() const { return headerCount_; }
    static const COsCatInfo& CategoryOf(const OSCATLIST_ITEM& header) {
        return *static_cast<const COsCatInfo*>(header.record);
    }
    static const COnlinefileinfo& EntryOf(const OSCATLIST_ITEM& entry) {
        return *static_cast<const COnlinefileinfo*>(entry.record);
    }
    // What a row says in its first line: a header's category title, an entry's OS title.
    static const std::wstring& TitleOf(const OSCATLIST_ITEM& item) {
        return item.isEntry ? EntryOf(item).title : CategoryOf(item).title;
    }
    // The skin picture name of a header's icon.
    static std::wstring CategoryIconName(const std::wstring& categoryName);

protected:
    std::optional<int> LayoutRows() override;
    void PaintRow(HDC dc, const RECT& rect, const OSCATLIST_ITEM& item, bool selected, bool hovered) override;
    bool IsSelected(const OSCATLIST_ITEM& item) const override { return item.isEntry && item.itemId == Selection(); }
    void OnRowClicked(OSCATLIST_ITEM& item) override;
    void LoadResources() override;

private:
    void PaintHeader(HDC dc, const RECT& rect, const OSCATLIST_ITEM& item);
    void PaintEntry(HDC dc, const RECT& rect, const OSCATLIST_ITEM& item, bool selected);

    std::deque<COsCatInfo> categories_;  // deques: the rows point into them
    std::deque<COnlinefileinfo> entries_;
    int headerCount_ = 0;
    const OSCATLIST_ITEM* lastClickedHeader_ = nullptr;
    UniqueFont titleFont_;
    UniqueFont secondFont_;
    ListPictures pictures_;
};
