#include "app/pages/CbackupDlg.h"

namespace {

HWND CreateChild(HWND parent, const wchar_t* className, DWORD style, const RECT& rect, int id) {
    return CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | style, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

bool CbackupDlg::OnInitDialog() {
    CreateChild(Handle(), L"STATIC", SS_LEFT | SS_NOTIFY, RECT{310, 60, 810, 85}, kFolderLinkId);
    CreateChild(Handle(), L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, RECT{250, 55, 300, 85}, kSelectAllId);
    const RECT options[3] = {{330, 160, 430, 240}, {510, 160, 610, 240}, {690, 160, 790, 240}};
    for (int i = 0; i < 3; ++i) CreateChild(Handle(), L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, options[i], kOptionIds[i]);
    return true;
}

void CbackupDlg::SetFolderLink(const std::wstring& caption, const std::wstring& target, const std::wstring& tooltip) {
    SetDlgItemTextW(Handle(), kFolderLinkId, caption.c_str());
    folderLinkTarget = target;
    folderLinkTooltip = tooltip;
}
