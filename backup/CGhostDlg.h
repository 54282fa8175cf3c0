#pragma once
// The Ghost page (page 132): backs the system partition up into an image file, or restores it from
// one. Neither job runs in Windows: the page makes sure the installer environment and the imaging
// support file are in the work folder (fetching the missing ones through the download queue), adds
// the boot entries, leaves the installer environment a hand-off file with the Ghost job and asks the
// main window to restart the computer.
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
#include "catalog/DownloadQueue.h"
#include "framework/WorkerThread.h"
#include "ui/CColorText_Static.h"
#include "ui/CGIFControl.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CxSkinButton.h"
#include "ui/LongJobIndicator.h"

class CGhostDlg : public TarvikPage, private DownloadQueueOwner {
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
    // True once no thread of the page's job runs any more (the queue's workers aside).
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
    void OnDownloadEvent(const DownloadEvent& event) override;
    void ShowEvent(const DownloadEvent& event);
    void CreateControls();
    void SwitchView(int view);
    void SetStatus(const std::wstring& text);
    void ShowBackupPath();
    std::wstring Extension(int format) const;
    std::wstring DefaultBackupName() const;
    std::wstring BackupFolder() const;
    // Whether `path` lies on the system partition: the same letter, or the same volume (VolumeIdentity).
    bool OnSystemDrive(const std::wstring& path) const;
    // The restore image is usable: chosen, present, readable and not on the system partition.
    bool CheckRestoreImage(const std::wstring& path);
    void StartJob(int job);
    void PrepareJob(const std::atomic<bool>& stop);
    void AddWhenNeeded(COnlinefileinfo& entry, std::vector<tagDownloadTaskItem>& tasks);
    void StartHandoff();
    void RunHandoff(const std::atomic<bool>& stop);
    // Ends the job without a restart and returns to the normal view (after an optional error box).
    void EndJob(const std::wstring& message);
    // The job was stopped: what it armed is undone; back to the normal view.
    void Stopped();
    // Another job's hand-off holds the boot stores: says so; true then.
    bool AnotherHandoffRunning();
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
    std::atomic<bool> handoffStarted_{false};
    WorkerThread prepareThread_;
    WorkerThread handoffThread_;
    DWORD joinTimeoutMs_;
    DownloadQueue queue_;  // last: it goes first, before what its events reach
};
