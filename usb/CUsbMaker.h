#pragma once
// The USB boot-drive maker page (page 131). Three views: 1 the USB disks with the Make button and the
// disk tools, 2 the choice of an OS image to put on the stick, 3 the progress of a job or tool.
//
// A job: the queue preparation finds which catalogue files are missing and hands them to the shared
// download queue; as soon as the installer files are there the maker thread runs the stick job
// (usb/StickFlow.h: the page is its view, its seams are the page's), while the OS image may still
// download, then waits for the OS image and its companion (the readiness events) and copies them onto
// the stick's data partition. The stick is identified by its interface path, disk number and identity;
// it is looked for again before every tool run and during the copies, so a stick pulled out mid-job
// stops the job instead of letting a disk that took its number be written.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/TarvikPage.h"
#include "catalog/DownloadQueue.h"
#include "framework/Handles.h"
#include "framework/WorkerThread.h"
#include "ui/CColorText_Static.h"
#include "ui/CGIFControl.h"
#include "ui/CMyOsListbox.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CxSkinButton.h"
#include "ui/LongJobIndicator.h"
#include "usb/CMyusbListbox.h"
#include "usb/CUsbDiskInventory.h"
#include "usb/StickFlow.h"
#include "usbprep/UsbDiskPreparation.h"

class CUsbMaker : public TarvikPage, private DownloadQueueOwner {
public:
    static constexpr UINT kTemplateId = 131;
    static constexpr int kDiskListId = 10600;
    static constexpr int kFixedDisksId = 1020;
    static constexpr int kMakeId = 10601;
    static constexpr int kDiskToolId = 10605;
    static constexpr int kVolumeToolId = 10606;
    static constexpr int kHotkeyId = 10607;
    static constexpr int kOsListId = CMyUsbOsListbox::kId;  // 10608
    static constexpr int kWithOsId = 10609;
    static constexpr int kOnlyBootId = 10610;
    static constexpr int kStatus1Id = 10611;
    static constexpr int kStatus2Id = 10612;
    static constexpr int kAnimationId = 10613;
    static constexpr int kNoDiskId = 10614;
    static constexpr int kTargetId = 10615;
    static constexpr int kDiskCaptionId = 10616;
    static constexpr int kPromptId = 10617;
    static constexpr int kImageBackId = 10618;  // the image choice's way back to the disk list

    CUsbMaker();
    ~CUsbMaker() override;

    // The catalogue is loaded: fill the image list.
    virtual void RefreshUsbOsList();
    // USB disks may have come or gone: list them again (in the disk view only).
    virtual void RefreshUsbDisks();
    // Ends the job's download and lets the maker thread stop waiting for it.
    virtual void StopUsbJob();

    int ViewState() const { return viewState_; }
    bool ShowsFixedDisks() const { return showFixedDisks_; }
    CMyusbListbox& DiskList() { return diskList_; }
    CMyUsbOsListbox& OsList() { return osList_; }
    DownloadQueue& Queue() { return queue_; }
    // Waits for the page's workers (tests, and the page going away).
    void JoinWorkers();
    // The running job was ended early (the page closing, the user stopping it, a required file that
    // cannot be had).
    bool JobStopped() const { return WaitForSingleObject(jobStopped_.Get(), 0) == WAIT_OBJECT_0; }
    // Someone asked the job to stop (the page closing, the user): the stick's preparation ends too.
    bool StopRequested() const { return stopRequested_; }

    std::atomic<int> usbJobRunning{0};       // 1 from the start of a job or tool until the disk view
    std::atomic<int> includeOsImage{0};      // the job also puts an OS image on the stick
    std::atomic<int> usbOsIndex{-1};         // index in osEntries of the chosen image
    std::atomic<int> selectedDeviceNumber{-1};
    std::atomic<int> makerThreadActive{0};
    std::atomic<int> downloadActive{0};      // the queue keeps it
    std::atomic<int> copyActive{0};
    // Diagnostics of the last job (tests read them once the page is back in the disk view).
    std::atomic<int> makerStarts{0};         // how often a maker thread was started
    std::atomic<int> imageWaits{0};          // how often the maker thread waited for a readiness event

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Seams of the outside world, overridden by the tests. The disk step (the stick's partitions and
    // boot files).
    virtual bool PrepareDisk(const UsbPreparationInput& input, UsbPreparationHost& host, std::wstring& targetLetter);
    // Runs one of the tools (a full path) and waits; its exit code.
    virtual int RunProgram(const std::wstring& program, const std::wstring& arguments);
    // The file-system name of a volume root ("E:\\"); empty when unknown.
    virtual std::wstring VolumeFileSystem(const std::wstring& root);
    // The Windows folder whose Boot folder gives the stick's boot files.
    virtual std::wstring BootFilesWindowsFolder();

private:
    friend class UsbMakerStickView;
    friend class UsbMakerStickSystem;

    void CreateControls();
    void SetView(int view, bool refresh);
    void StartMake();
    void StartJob(bool withImage);
    void StartTool(bool diskTool);
    void OnWithOsLink();

    // Workers.
    void PrepareQueue();
    void RunMaker();
    void RunDiskTool();
    void RunVolumeTool();
    void StartMakerOnce();
    void OnDownloadEvent(const DownloadEvent& event) override;
    // The kind of a file of the current job (the queue's events name the entry).
    int KindOf(const COnlinefileinfo* entry);

    // The selected row's interface path, its letters ("E:F:"), model and capacity.
    std::wstring SelectedPath() const;
    std::wstring SelectedDiskLetters() const;
    // Asks `question` (letters, model, capacity) about the selected stick, then applies the refusals
    // (the program's or the work folder's drive) and records the stick and its identity for the job.
    // False when the user said no, a refusal applied or the stick cannot be identified.
    bool ConfirmSelectedDisk(const char* question, std::wstring& letters, std::wstring& model, std::wstring& capacity);
    // Copies a catalogue entry's downloaded file to `destination` with progress; false when the source
    // is missing, the destination cannot be made, or the copy fails.
    enum class CopyResult { Done, NoSource, Failed, StickGone };
    CopyResult CopyCatalogueFile(const COnlinefileinfo& entry, const std::wstring& destination,
                                 StickFlow& flow);
    // Waits for a readiness event; false when the job was stopped first.
    bool WaitReady(HANDLE event);
    void StopQueueAndRelease();

    void SetStatus(int line, const std::wstring& text);
    void Paint();

    CUsbDiskInventory inventory_;  // the disk view's (window thread only)
    CMyusbListbox diskList_;
    CMyUsbOsListbox osList_;
    CPicStaticCtrl noDiskPicture_;
    CPicStaticCtrl promptPicture_;
    CColorText_Static diskCaption_;
    CColorText_Static targetCaption_;
    CColorText_Static status1_;
    CColorText_Static status2_;
    CGIFControl animation_;
    LongJobIndicator jobIndicator_{*this};  // window thread only
    CxSkinButton fixedDisks_;
    CxSkinButton makeButton_;
    CxSkinButton diskToolButton_;
    CxSkinButton volumeToolButton_;
    CxSkinButton hotkeyButton_;
    CxSkinButton withOsButton_;
    CxSkinButton imageBackButton_;
    CxSkinButton onlyBootButton_;
    UniqueFont headingFont_;

    int viewState_ = 1;
    bool showFixedDisks_ = false;
    // The stick of the job: set on the window thread before a worker starts, read by the worker.
    StickDisk jobDisk_;  // with the identity read when it was chosen
    std::atomic<bool> makerStarted_{false};
    std::atomic<bool> stopRequested_{false};
    UniqueHandle osImageReady_;    // auto-reset
    UniqueHandle companionReady_;  // auto-reset
    UniqueHandle jobStopped_;      // manual-reset: the job ended early; nobody waits any more
    std::mutex statusLock_;
    std::wstring copyName_;
    std::vector<std::pair<const COnlinefileinfo*, int>> jobKinds_;  // under statusLock_

    WorkerThread prepareThread_;
    WorkerThread makerThread_;
    WorkerThread toolThread_;
    DWORD joinTimeoutMs_;
    DownloadQueue queue_;  // last: it goes first, before what its events reach
};
