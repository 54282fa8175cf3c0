#pragma once
// The backup options page of the reinstall flow: which user folders to save.
#include <string>

#include "app/pages/TarvikPage.h"

class CbackupDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 134;
    static constexpr int kOptionIds[3] = {1020, 1021, 1022};  // desktop, documents, favourites
    static constexpr int kSelectAllId = 1023;
    static constexpr int kFolderLinkId = 10141;

    CbackupDlg() : TarvikPage(kTemplateId) {}

    // The folder link under the options: its caption, the folder it opens and its tooltip.
    virtual void SetFolderLink(const std::wstring& caption, const std::wstring& target, const std::wstring& tooltip);

    std::wstring folderLinkTarget;
    std::wstring folderLinkTooltip;

protected:
    bool OnInitDialog() override;
};
