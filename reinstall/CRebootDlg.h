#pragma once
// The reboot preparation page, last page of the reinstall flow (step 5 of 5). Its worker runs the
// reinstall's preparation (PrepareReinstallHandoff, reinstall/ReinstallFlow.h) and shows it: it saves the
// user folders ticked on the backup page, waits until no protected volume stands in the way
// (readyEvent), and only then arms the next start (boot entries, marker, settings choice and hand-off
// file, through a HandoffSession) and asks the main window to end the program with a restart. The
// page shows an animation and one status line; after a failure, Back and Retry.
//
// Files of a user folder that could not be saved, and drivers or Wi-Fi profiles that could not be
// exported, are shown before anything changes the boot set-up, and the user decides whether to go on. Any step of the arming that fails, a stop and the end of the
// program put the boot stores back and remove what was written: the computer is not restarted.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/pages/TarvikPage.h"
#include "framework/Handles.h"
#include "ui/CColorText_Static.h"
#include "ui/CGIFControl.h"
#include "ui/CStepIndicator.h"
#include "ui/LongJobIndicator.h"

class CRebootDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 137;
    static constexpr int kStatusId = 10110;
    static constexpr int kBackId = 10111;
    static constexpr int kRetryId = 10112;
    static constexpr RECT kAnimationRect = {500, 180, 580, 260};
    static constexpr RECT kStatusRect = {340, 300, 740, 320};
    static constexpr RECT kBackRect = {420, 350, 520, 382};
    static constexpr RECT kRetryRect = {560, 350, 660, 382};
    static constexpr int kBandWidth = 200;
    // How many of the files not saved the question names; the rest are in the list file.
    static constexpr std::size_t kProblemsShown = 8;

    CRebootDlg() : TarvikPage(kTemplateId) {}

    // Thread procedure of the reboot preparation; `page` is the page.
    static unsigned __stdcall RebootPrepThread(void* page) { return static_cast<CRebootDlg*>(page)->RunRebootPrep(); }

    UniqueHandle rebootPrepThread;  // handed over by the main window

    // True while the worker runs (the main window keeps the tab then).
    bool PreparationRunning() const { return running_; }
    // Back (to the download page) and Retry, offered after a failure.
    void GoBack();
    void Retry();
    bool FailureButtonsShown() const;

    std::wstring StatusText() const;
    // Every status text shown so far, in order (for tests and the log).
    std::vector<std::wstring> StatusHistory() const;
    const CGIFControl& Animation() const { return animation_; }

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    virtual unsigned RunRebootPrep();
    // The folder of a user folder's shell id (CSIDL_DESKTOPDIRECTORY, ...); empty when it cannot be had.
    virtual std::wstring UserFolderPath(int shellFolderId);
    // Whether the backup option (0 desktop, 1 documents, 2 favourites, 3 drivers, 4 Wi-Fi profiles, 5 the
    // profiles' keys) is ticked: asks the main window.
    virtual bool BackupOptionTicked(int option);
    // Asks the main window to end the program with a restart.
    virtual void RequestRestart();
    // Asks the main window to show the download page, and to start the preparation again.
    virtual void RequestBack();
    virtual void RequestRetry();

private:
    friend class RebootPageView;

    void SetStatus(const std::wstring& text);
    unsigned Prepare();
    // Ends the preparation without a restart: the status line says why, the animation shows failure,
    // the message (when given) is shown and Back and Retry are offered.
    unsigned Fail(const char* statusLiteral, const char* messageLiteral, const std::wstring& detail = {});
    void ShowFailureButtons(bool show);
    void StopAnimation(int mode);
    void Paint();

    CGIFControl animation_;
    LongJobIndicator jobIndicator_{*this};  // window thread only
    CColorText_Static status_;
    CStepIndicator steps_;
    HWND back_ = nullptr;
    HWND retry_ = nullptr;
    std::atomic<bool> running_{false};
    mutable std::mutex lock_;
    std::vector<std::wstring> statusHistory_;
};
