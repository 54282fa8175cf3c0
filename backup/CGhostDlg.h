#pragma once
// The Ghost page (page 132): backs the system partition up into an image file, or restores it from
// one. The page is a view of the Ghost job (backup/GhostFlow.h): it takes the image path, asks before
// the job starts, runs the job on a worker, shows its steps and asks the main window to restart the
// computer when the job says the restart is due.
//
// Two views: the normal view with the backup and restore forms, and the progress view with an
// animation and one status line. A job the user stops leaves no boot entry, marker or hand-off file
// behind: the hand-off session (reinstall/HandoffSession.h) saves the boot stores before the entries
// are added and puts them back. Stopping never waits on the window's thread.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/pages/TarvikPage.h"
#include "framework/WorkerThread.h"
#include "ui/CColorText_Static.h"
#include "ui/CGIFControl.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CxSkinButton.h"
#include "ui/LongJobIndicator.h"

class CGhostDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 132;
    static constexpr int kStartBackupId = 10701;
    static constexpr int kStartRestoreId = 10702;
    static constexpr int kChooseBackupId = 10703;
    static constexpr int kChooseRestoreId = 10704;
    static constexpr int kFormat1Id = 10705;
    static constexpr int kFormat2Id = 10706;
    static constexpr int kBackupPathId = 10707;
    static constexpr int kRestorePathId = 10708;
    static constexpr int kStatusId = 10709;

    enum View { kNormalView = 1, kProgressView = 2 };
    enum Job { kNoJob = 0, kBackupJob = 1, kRestoreJob = 2 };

    CGhostDlg();
    ~CGhostDlg() override;

    // The work folder is chosen: the default backup path is made from it and shown.
    virtual void RefreshBackupPath();
    // Stops the job at whatever stage it is: the download ends, and a hand-off already made is undone.
    virtual void StopGhostJob();

    // 1 or 2: which extension backup images get. Switching strips the old extension when the path
    // ends with it and appends the new one.
    void SetImageFormat(int format);
    // The buttons' actions (the confirmation and error boxes go through ShowMessageBox).
    void ChooseBackupFile();
    void ChooseRestoreFile();
    void StartBackup();
    void StartRestore();

    int CurrentView() const { return view_; }
    int ImageFormat() const { return imageFormat_; }
    int CurrentJob() const { return job_; }
    std::wstring BackupPath() const;
    std::wstring RestorePath() const;
    std::wstring StatusText() const;
    std::vector<std::wstring> StatusHistory() const;  // the status texts of the job, the latest 256
    const CGIFControl& Animation() const { return animation_; }
    // True once the page's job thread runs no more.
    bool JobThreadsIdle() const;
    bool StopRequested() const { return stopRequested_; }

    std::atomic<int> ghostJobRunning{0};  // 1 while the progress view is shown; the main window reads it

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The file dialogs: true with the chosen path.
    virtual bool AskBackupFile(const std::wstring& folder, const std::wstring& defaultName, std::wstring& path);
    virtual bool AskRestoreFile(const std::wstring& folder, std::wstring& path);
    // Asks the main window to end the program with a restart.
    virtual void RequestRestart();
    // The boot entries, the marker and the hand-off file are written; the restart is not asked yet.
    virtual void HandoffWritten() {}

private:
    class JobView;

    void CreateControls();
    void SwitchView(int view);
    void SetStatus(const std::wstring& text);
    void ShowBackupPath();
    std::wstring DefaultBackupName() const;
    std::wstring BackupFolder() const;
    // The job's check refuses it: says why; true then.
    bool Refused(int job, const std::wstring& path);
    void StartJob(int job);
    // The job on the worker, and what the page does with its end.
    void RunJob(const std::atomic<bool>& stop);
    // Ends the job without a restart and returns to the normal view (after an optional error box).
    void EndJob(const std::wstring& message);
    void Paint();
    void JoinThreads();

    CPicStaticCtrl backupTitle_, backupTips_, backupPathLabel_, formatLabel_;
    CPicStaticCtrl restoreTitle_, restoreTips_, restorePathLabel_, restoreNote_;
    CxSkinButton chooseBackup_, chooseRestore_, startBackup_, startRestore_, format1_, format2_;
    HWND backupPathEdit_ = nullptr;
    HWND restorePathEdit_ = nullptr;
    CGIFControl animation_;
    LongJobIndicator jobIndicator_{*this};  // window thread only
    CColorText_Static status_;
    UniqueBrush editBrush_;

    int view_ = kNormalView;
    int imageFormat_ = 1;
    std::atomic<int> job_{kNoJob};
    mutable std::mutex lock_;  // guards the paths and the status history
    std::wstring backupPath_;
    std::wstring restorePath_;
    std::vector<std::wstring> statusHistory_;

    std::atomic<bool> stopRequested_{false};
    WorkerThread jobThread_;  // last: it is stopped and joined before what it reports to goes
};
