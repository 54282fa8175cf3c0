#pragma once
// The protected-volume dialog, shown beside the main window when volumes of the machine are protected
// by drive encryption. It lists them and offers two ways to let the installer environment read them —
// suspend the protection for one restart (quick) or decrypt the volume fully (slow) — or to skip.
// Every way out (nothing protected, skipped, done, closed) signals the environment's readyEvent, on
// which the reboot preparation waits.
#include <windows.h>
#include <commctrl.h>

#include <mutex>
#include <string>
#include <vector>

#include "framework/Dialog.h"
#include "framework/WorkerThread.h"
#include "ui/CColorButton.h"
#include "ui/CColorText_Static.h"
#include "ui/CMyStaticEx.h"
#include "ui/CxSkinButton.h"

class CAdInfo : public Dialog {
public:
    static constexpr UINT kTemplateId = 159;
    static constexpr int kWarningId = 10110;
    static constexpr int kListId = 10150;
    static constexpr int kRemoveId = 10151;
    static constexpr int kSkipId = 10152;
    static constexpr int kSuspendChoiceId = 10153;
    static constexpr int kDecryptChoiceId = 10154;
    static constexpr int kCloseId = 10155;
    static constexpr int kWidth = 350;
    static constexpr int kHeight = 300;
    static constexpr int kCaptionHeight = 36;

    enum class Removal { Suspend, Decrypt };

    // One protected volume of the list.
    struct Row {
        std::wstring letter;   // "C:"
        bool checked = true;
        int progress = -1;     // -1: no bar; 0..100 while the tool works
        bool done = false;
        std::wstring state;
    };

    CAdInfo() : Dialog(kTemplateId) {}
    ~CAdInfo() override;

    // Escape is the close button (the restart is let go, nothing is removed); Enter never starts the
    // removal by itself: a button has to have the focus for it.
    bool PreTranslateMessage(MSG& message) override;

    std::vector<Row> Rows() const;
    Removal Choice() const { return choice_; }
    // The time between two status queries of the removal (a second; tests shorten it).
    DWORD pollIntervalMs = 1000;

    // The percentage the drive-encryption tool's status output reports as still encrypted; -1 when it
    // names none.
    static int PercentEncrypted(const std::wstring& statusOutput);

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void ListVolumes(const std::atomic<bool>& stop);
    void RemoveProtection(const std::atomic<bool>& stop);
    // Signals readyEvent and closes the dialog (from any thread).
    void Finish();
    void AddRow(const std::wstring& letter);
    // Shows row `index` of rows_ in the list (UI thread).
    void ShowRow(std::size_t index);
    void UpdateRow(std::size_t index, const Row& row);
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw);
    void StartRemoval();
    void Paint();

    CColorButton closeButton_;
    CColorText_Static warning_;
    CxSkinButton removeButton_;
    CMyStaticEx skipLink_;
    HWND list_ = nullptr;
    HWND suspendChoice_ = nullptr;
    HWND decryptChoice_ = nullptr;
    UniqueFont choiceFont_;
    UniqueFont titleFont_;
    mutable std::mutex lock_;
    std::vector<Row> rows_;
    Removal choice_ = Removal::Suspend;
    WorkerThread listing_;
    WorkerThread removal_;
};
