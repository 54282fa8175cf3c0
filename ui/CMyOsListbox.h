#pragma once
// The flat OS lists: CMyOsListbox (the selection page's lists 501 and 505) and CMyUsbOsListbox (the USB
// maker's image list). Every row the filler added is shown, in add order, unless its entry's kind mask
// has the top bit clear; a click selects the row's entry (its index in the catalogue table). The lists
// keep their own copies of the entries they show.
#include <windows.h>

#include <deque>

#include "catalog/CatalogueRecords.h"
#include "ui/COwnerDrawnList.h"
#include "ui/OsListItems.h"

template <typename Item>
class CFlatOsList : public COwnerDrawnList<Item> {
public:
    // Appends a row for `entry` (a copy) whose index in its table is `dataIndex`.
    Item& AddEntry(const COnlinefileinfo& entry, int dataIndex, int height) {
        entries_.push_back(entry);
        auto item = std::make_unique<Item>();
        item->height = height;
        item->record = &entries_.back();
        item->dataIndex = dataIndex;
        return this->AddItem(std::move(item));
    }
    void Clear() override {
        COwnerDrawnList<Item>::Clear();
        entries_.clear();
    }

protected:
    std::optional<int> LayoutRows() override {
        for (auto& item : this->Items()) {
            if (item->record && (item->record->kindMask & kKindMaskAlways) != 0) this->AppendShown(*item);
        }
        return std::nullopt;
    }
    bool IsSelected(const Item& item) const override { return item.dataIndex == this->Selection(); }

    std::deque<COnlinefileinfo> entries_;  // a deque: the rows point into it
    ListPictures pictures_;
};

class CMyOsListbox : public CFlatOsList<OSLIST_ITEM> {
public:
    static constexpr UINT kFirstId = 501;
    static constexpr UINT kSecondId = 505;
    static constexpr int kRowHeight = 93;
    static constexpr int kUnavailable = 2;  // displayState of an entry that cannot be chosen
    static constexpr int kRecommended = 1;

    OSLIST_ITEM& AddEntry(const COnlinefileinfo& entry, int dataIndex) {
        return CFlatOsList::AddEntry(entry, dataIndex, kRowHeight);
    }
    // What a row says in its first line: the entry's title.
    static const std::wstring& TitleOf(const OSLIST_ITEM& item) { return item.record->title; }
    // The skin picture name of an entry's icon.
    static std::wstring EntryIconName(const std::wstring& entryId);

protected:
    void PaintRow(HDC dc, const RECT& rect, const OSLIST_ITEM& item, bool selected, bool hovered) override;
    void OnRowClicked(OSLIST_ITEM& item) override;
    void LoadResources() override;

private:
    UniqueFont titleFont_;
    UniqueFont secondFont_;
};

class CMyUsbOsListbox : public CFlatOsList<USBOSLIST_ITEM> {
public:
    static constexpr UINT kId = 10608;

    USBOSLIST_ITEM& AddEntry(const COnlinefileinfo& entry, int dataIndex) {
        return CFlatOsList::AddEntry(entry, dataIndex, kUsbOsRowHeight);
    }
    // What a row says in its first line: the entry's USB text, or its title when it has none.
    static const std::wstring& TitleOf(const USBOSLIST_ITEM& item) {
        return item.record->usbTextA.empty() ? item.record->title : item.record->usbTextA;
    }

protected:
    void PaintRow(HDC dc, const RECT& rect, const USBOSLIST_ITEM& item, bool selected, bool hovered) override;
    void OnRowClicked(USBOSLIST_ITEM& item) override { SetSelectionQuietly(item.dataIndex); }
    void LoadResources() override;

private:
    UniqueFont titleFont_;
    UniqueFont secondFont_;
};
