#pragma once
// The backup options page of the reinstall flow: which user folders (desktop, documents, favourites)
// are copied to safety before the reinstall, and whether the drivers and the Wi-Fi profiles (with or
// without their keys) are exported beside them. The choices live in the check boxes, which the main
// window reads for the reboot page's worker; the folder link under "select all" shows where the copies
// go. Where Windows has no driver export tool the drivers' box is not offered and a line says why; a
// line names the driver of every present network adapter.
#include <windows.h>

#include <string>

#include "app/pages/TarvikPage.h"
#include "ui/CColorText_Static.h"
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
    static constexpr int kDriversId = 1024;
    static constexpr int kWifiId = 1025;
    static constexpr int kWifiKeysId = 1026;
    static constexpr int kKeysNoteId = 10142;
    static constexpr int kSummaryId = 10143;
    static constexpr int kDriversNoteId = 10144;
    static constexpr int kOptionCount = 6;
    // The check box of backup option 0..5 (desktop, documents, favourites, drivers, Wi-Fi, Wi-Fi keys).
    static constexpr int OptionControlId(int option) {
        constexpr int ids[kOptionCount] = {kOptionIds[0], kOptionIds[1], kOptionIds[2], kDriversId, kWifiId, kWifiKeysId};
        return option >= 0 && option < kOptionCount ? ids[option] : 0;
    }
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
    // The drivers' and Wi-Fi boxes, the keys' note and the adapters' line, with what this machine offers.
    void CreateExportChoices();
    void OnPaint();

    CStepIndicator steps_;
    CPicStaticCtrl title_;
    CPicStaticCtrl note_;
    CHyperLink folderLink_;
    CxSkinButton selectAll_;
    CxSkinButton options_[3];
    CxSkinButton drivers_;
    CxSkinButton wifi_;
    CxSkinButton wifiKeys_;
    CColorText_Static keysNote_;
    CColorText_Static driversNote_;
    CColorText_Static summary_;
    CxSkinButton back_;
    CxSkinButton next_;
};
