#pragma once
// The OS selection page, second page of the reinstall flow: the catalogue as category headers with
// their OS images, and two further image lists behind their own tabs. Next records the choice and
// moves on to the backup options page, or straight back to the download page when the user came
// from there.
#include <windows.h>

#include "app/pages/TarvikPage.h"
#include "ui/CColorText_Static.h"
#include "ui/CMyOsCatListbox.h"
#include "ui/CMyOsListbox.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CStepIndicator.h"
#include "ui/CxSkinButton.h"

class COsSelectDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 135;
    static constexpr int kStep = 2;
    static constexpr int kTabCategoriesId = 502;  // the category list (tab 1)
    static constexpr int kTabFirstListId = 503;   // list 501 (tab 2)
    static constexpr int kTabSecondListId = 504;  // list 505 (tab 3)
    static constexpr int kBackId = 10112;
    static constexpr int kNextId = 10109;
    static constexpr int kHintTextId = 10114;
    static constexpr RECT kListRect = {240, 40, 870, 390};

    COsSelectDlg() : TarvikPage(kTemplateId) {}

    // The catalogue is loaded: the category list is built anew from it, its first entry selected.
    virtual void RefreshOsList();

    int CurrentTab() const { return currentTab_; }
    CMyOsCatListbox& CategoryList() { return categoryList_; }
    CMyOsListbox& FirstList() { return firstList_; }
    CMyOsListbox& SecondList() { return secondList_; }
    // Whether the short hint (Next without a chosen image) is shown instead of the hint picture.
    bool NoSelectionHintShown() const;

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnTab(int tab);
    void OnNext();
    void ShowNoSelectionHint(bool show);
    int CurrentSelection() const;
    void OnPaint();

    int currentTab_ = 1;
    CStepIndicator steps_;
    CPicStaticCtrl title_;
    CPicStaticCtrl hint_;
    CColorText_Static noSelection_;
    CxSkinButton tabs_[3];  // 503, 502, 504 from left to right
    CMyOsCatListbox categoryList_;
    CMyOsListbox firstList_;
    CMyOsListbox secondList_;
    CxSkinButton back_;
    CxSkinButton next_;
};
