#pragma once
// The backup options page of the reinstall flow: which user folders (desktop, documents, favourites)
// are copied to safety before the reinstall. The choices live in the three check boxes, which the
// main window reads for the reboot page's worker; the folder link under "select all" shows where the
// copies go.
#include <windows.h>

#include <string>

#include "app/pages/TarvikPage.h"
#include "ui/CHyperLink.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CStepIndicator.h"
#include "ui/CxSkinButton.h"

class CbackupDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 134;
    static constexpr int kStep = 3;
    static constexpr int kOptionIds[3] = {1020, 1021, 1022};  // desktop, documents, favourites
    static constexpr int kSelectAllId = 1023;
    static constexpr int kFolderLinkId = 10141;
    static constexpr int kNextId = 10109;
    static constexpr int kBackId = 10112;

    CbackupDlg() : TarvikPage(kTemplateId) {}

    // The folder link under the options: its caption, the folder it opens and its tooltip.
    virtual void SetFolderLink(const std::wstring& caption, const std::wstring& target, const std::wstring& tooltip);

    std::wstring folderLinkTarget;
    std::wstring folderLinkTooltip;
    const CHyperLink& FolderLink() const { return folderLink_; }

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnSelectAll();
    void OnPaint();

    CStepIndicator steps_;
    CPicStaticCtrl title_;
    CPicStaticCtrl note_;
    CHyperLink folderLink_;
    CxSkinButton selectAll_;
    CxSkinButton options_[3];
    CxSkinButton back_;
    CxSkinButton next_;
};
