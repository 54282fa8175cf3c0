#pragma once
// Row records of the flat OS lists (the selection page's lists 501 and 505, the USB maker's image
// list). The category list's row record, OSCATLIST_ITEM, lives with the catalogue records.
#include <windows.h>

#include <string>

#include "catalog/CatalogueRecords.h"

struct OSLIST_ITEM {
    int row = -1;     // position among the shown rows, -1 when not shown
    int height = 93;  // row height in pixels
    int visible = 1;
    std::wstring text;
    const COnlinefileinfo* record = nullptr;  // the entry shown (the list's own copy)
    RECT rect{};                              // where the row was last painted (client coordinates)
    int dataIndex = -1;                       // the entry's index in its catalogue table
};

// The USB maker's rows have the same fields; their filler makes them 75 pixels high.
using USBOSLIST_ITEM = OSLIST_ITEM;
inline constexpr int kUsbOsRowHeight = 75;
