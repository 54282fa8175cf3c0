/*
 * A page that lets the user pick a USB disk, confirm it, and then either make a boot stick
 * (optionally copying an OS image and its companion file onto it afterwards) or run a partition
 * tool or a volume tool on it. It switches between three views: the disk list (1), the OS image
 * choice (2), and the progress view with an animation and two status lines (3). Clicks on the
 * window thread start worker threads: prepareThread_ plans the downloads and starts queue_;
 * download events start makerThread_ once; toolThread_ runs the tools. Workers never touch
 * controls themselves: texts and view changes go through OnWindowThread, and every worker ends by
 * returning to view 1. The auto-reset events osImageReady_ and companionReady_ tie the queue to
 * the maker's copies, while the manual-reset jobStopped_ releases any wait.
 */
#include "usb/CUsbMaker.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

#include "app/TarvikApp.h"
#include "foundation/FileUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/SystemFolders.h"
#include "foundation/TextUtils.h"
#include "framework/UiTask.h"
#include "machine/Machine.h"
#include "texts/usbmaker_texts.h"
#include "texts/usbprep_texts.h"
#include "ui/CMYStatic.h"
#include "ui/CMyMemDC.h"
#include "ui/MessageBox.h"
#include "usb/Chotkey.h"
#include "usb/StickFlow.h"
#include "usb/UsbMakerRules.h"
#include "usbprep/PartitionCommand.h"

namespace {

constexpr COLORREF kBorderColour = RGB(0x28, 0x2F, 0x35);
constexpr COLORREF kHeadingColour = 0x212121;
constexpr COLORREF kTextColour = RGB(0x33, 0x33, 0x33);
constexpr COLORREF kStatusColour = RGB(0x1E, 0x6F, 0xC8);
// The frame lies one pixel outside the disk list's rectangle {30, 24, 478, 244}. Paint draws it
// only in view 1.
constexpr RECT kDiskFrame = {29, 23, 479, 245};
// Where Paint draws the view 2 heading, in headingFont_.
constexpr RECT kOsHeading = {25, 8, 425, 33};
// Paint draws this frame around the OS list and its two buttons in view 2.
constexpr RECT kOsFrame = {19, 34, 478, 435};
// How often the copy looks for the stick again (milliseconds).
constexpr ULONGLONG kStickCheckIntervalMs = 1000;

// Every caption, image name and message on the page passes through here as a protected literal.
std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

template <typename... Arguments>
void Log(const char* pattern, Arguments... arguments) {
    // The log's first argument is passed as 1 for every call made through this helper.
    TheApp().programLog.Write(1, RevealLiteralW(pattern), arguments...);
}

// A catalogue entry's downloaded file is found by its file name alone.
std::wstring DownloadedPath(const COnlinefileinfo& entry) { return StickDownloadedPath(entry.fileName); }

}  // namespace

// The stick job's view on the page: its steps on the first status line, its problems in a box. The
// copies' progress is not shown: the line keeps the step's text, as the page always did.
class UsbMakerStickView : public FlowView {
public:
    // Lives on the worker's stack for one job and holds the page by reference.
    explicit UsbMakerStickView(CUsbMaker& page) : page_(page) {}
    // Each new step of the flow replaces the text on the first status line.
    void StepBegan(const std::wstring& text) override { page_.SetStatus(1, text); }
    void Progress(int, const std::wstring&) override {}
    // Questions from the flow are never put to the user: each one gets kUnanswered.
    FlowAnswer Ask(FlowQuestion, const std::wstring&, bool) override { return FlowAnswer::kUnanswered; }
    void Warning(const std::wstring& text) override { ShowMessageBox(text, MB_ICONERROR, false); }
    // Follows the page's stop flag, which StopUsbJob and JoinWorkers set.
    bool Cancelled() const override { return page_.StopRequested(); }

private:
    CUsbMaker& page_;
};

// The page's seams are the stick job's outside world (the page tests replace them).
class UsbMakerStickSystem : public StickSystem {
public:
    // Each override forwards to the page, so StickFlow runs the page's own implementations.
    explicit UsbMakerStickSystem(CUsbMaker& page) : page_(page) {}
    bool PrepareDisk(const UsbPreparationInput& input, UsbPreparationHost& host, std::wstring& target) override {
        return page_.PrepareDisk(input, host, target);
    }
    int RunProgram(const std::wstring& program, const std::wstring& arguments) override {
        return page_.RunProgram(program, arguments);
    }
    std::wstring BootFilesWindowsFolder() override { return page_.BootFilesWindowsFolder(); }
    // The flow's diagnostics reach the user as information boxes that do not block the job's
    // outcome.
    void Diagnostic(const std::wstring& text) override { ShowMessageBox(text, MB_ICONINFORMATION, false); }

private:
    CUsbMaker& page_;
};

// The readiness events are auto-reset, so a successful wait consumes the signal. jobStopped_ is
// manual-reset, so once set it releases every later wait until PrepareQueue resets it for the next
// job.
CUsbMaker::CUsbMaker()
    : TarvikPage(kTemplateId),
      inventory_(TheApp().machine),
      diskList_(inventory_),
      osImageReady_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      companionReady_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      jobStopped_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      joinTimeoutMs_(TheApp().workerJoinTimeoutMs),
      queue_(*this) {
    // queue_ keeps downloadActive in step with its own state.
    queue_.MirrorStateInto(&downloadActive);
}

CUsbMaker::~CUsbMaker() {
    // The workers are released and joined before the queue is shut down. WM_DESTROY may already
    // have shut the queue down, hence the check.
    JoinWorkers();
    if (!queue_.IsShutDown()) queue_.Shutdown(joinTimeoutMs_);
}

// Releases before joining: a maker blocked in WaitReady waits with INFINITE, so joining it before
// jobStopped_ is set would never return.
void CUsbMaker::JoinWorkers() {
    // Whoever waits in a worker is let go first: the queue, the readiness waits.
    if (usbJobRunning) {
        // The views' Cancelled reads this flag, so a running StickFlow sees the stop as well.
        stopRequested_ = true;
        queue_.Stop();
        SetEvent(jobStopped_.Get());
    }
    // All three threads are joined whether or not a job was marked running.
    prepareThread_.Join();
    makerThread_.Join();
    toolThread_.Join();
}

bool CUsbMaker::OnInitDialog() {
    CreateControls();
    // The queue's steps come back to this window; HandleMessage passes each WM_DOWNLOAD_STEP to
    // queue_.Step.
    queue_.SetStepWindow(Handle());
    return true;
}

// Creates the controls of all three views at once. Only view 1's buttons carry WS_VISIBLE; SetView
// shows and hides the rest.
void CUsbMaker::CreateControls() {
    const HWND page = Handle();
    const std::wstring face = Text(lit::UmFontFace);
    headingFont_ = CreateFontByHeight(-13, face.c_str());

    diskCaption_.CreateText(page, kDiskCaptionId, RECT{30, 3, 478, 21}, Text(lit::UmDiskListCaption),
                            SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    diskCaption_.SetFontByHeight(-13, face.c_str());
    diskCaption_.SetTextColor(kTextColour);
    diskCaption_.SetBackground(RGB(255, 255, 255));
    diskList_.CreateList(page, kDiskListId, RECT{30, 24, 478, 244});
    // SetView and RefreshUsbDisks decide between the list and the no-disk picture, so the list
    // starts hidden.
    ShowWindow(diskList_.Handle(), SW_HIDE);
    noDiskPicture_.CreatePicture(page, kNoDiskId, RECT{30, 34, 478, 234}, 0);
    noDiskPicture_.SetImageName(Text(lit::UmNoDiskImage));
    promptPicture_.CreatePicture(page, kPromptId, RECT{490, 24, 910, 244});
    promptPicture_.SetImageName(Text(lit::UmPromptImage));

    fixedDisks_.CreateButton(page, kFixedDisksId, RECT{29, 255, 119, 275}, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                             Text(lit::UmCaptionFixed));
    fixedDisks_.SetSkin(Text(lit::UmFixedImage1), Text(lit::UmFixedImage2), Text(lit::UmFixedImage1));
    makeButton_.CreateButton(page, kMakeId, RECT{164, 300, 344, 350}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                             Text(lit::UmCaptionMake));
    makeButton_.SetSkin(Text(lit::UmMakeImage1), Text(lit::UmMakeImage2), Text(lit::UmMakeImage3),
                        Text(lit::UmMakeImage4));
    diskToolButton_.CreateButton(page, kDiskToolId, RECT{530, 280, 620, 360}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                 Text(lit::UmCaptionDiskTool));
    diskToolButton_.SetSkin(Text(lit::UmDiskToolImage1), Text(lit::UmDiskToolImage2));
    volumeToolButton_.CreateButton(page, kVolumeToolId, RECT{655, 280, 745, 360},
                                   WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, Text(lit::UmCaptionVolumeTool));
    volumeToolButton_.SetSkin(Text(lit::UmVolumeToolImage1), Text(lit::UmVolumeToolImage2));
    hotkeyButton_.CreateButton(page, kHotkeyId, RECT{780, 280, 870, 360}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                               Text(lit::UmCaptionHotkey));
    hotkeyButton_.SetSkin(Text(lit::UmHotkeyImage1), Text(lit::UmHotkeyImage2));
    // The make and tool buttons stay disabled until RefreshUsbDisks finds at least one disk.
    for (const HWND button : {makeButton_.Handle(), diskToolButton_.Handle(), volumeToolButton_.Handle()})
        EnableWindow(button, FALSE);

    // View 2.
    osList_.CreateList(page, RECT{20, 35, 477, 369}, kOsListId);
    ShowWindow(osList_.Handle(), SW_HIDE);
    targetCaption_.CreateText(page, kTargetId, RECT{500, 260, 910, 320}, L"", SS_LEFT | SS_NOPREFIX);
    targetCaption_.SetFontByHeight(-14, face.c_str());
    targetCaption_.SetTextColor(kTextColour);
    targetCaption_.SetBackground(RGB(255, 255, 255));
    onlyBootButton_.CreateButton(page, kOnlyBootId, RECT{45, 378, 225, 428}, WS_TABSTOP | BS_PUSHBUTTON,
                                 Text(lit::UmCaptionOnlyBoot));
    onlyBootButton_.SetSkin(Text(lit::UmOnlyBootImage1), Text(lit::UmOnlyBootImage2), Text(lit::UmOnlyBootImage3));
    withOsButton_.CreateButton(page, kWithOsId, RECT{274, 378, 454, 428}, WS_TABSTOP | BS_PUSHBUTTON,
                               Text(lit::UmCaptionWithOs));
    withOsButton_.SetSkin(Text(lit::UmWithOsImage1), Text(lit::UmWithOsImage2), Text(lit::UmWithOsImage3));
    imageBackButton_.CreateButton(page, kImageBackId, RECT{500, 383, 620, 423}, WS_TABSTOP | BS_PUSHBUTTON,
                                  Text(lit::UmCaptionImageBack));
    imageBackButton_.SetSkin(Text(lit::UmImageBackImage1), Text(lit::UmImageBackImage2), Text(lit::UmImageBackImage3));

    // View 3.
    animation_.CreateAnimation(page, kAnimationId, RECT{387, 80, 533, 226}, 0);
    animation_.LoadAnimation(Text(lit::UmAnimationImage), L"", L"");
    // Each status line is 24 pixels tall, spans x 60 to 860 and is centred. For example, status1_
    // at top 250 gets the rectangle {60, 250, 860, 274}.
    const auto line = [&](CColorText_Static& control, int id, int top, COLORREF colour) {
        control.CreateText(page, id, RECT{60, top, 860, top + 24}, L"", SS_CENTER | SS_NOPREFIX);
        control.SetFontByHeight(-14, face.c_str());
        control.SetTextColor(colour);
        control.SetBackground(RGB(255, 255, 255));
    };
    line(status1_, kStatus1Id, 250, kStatusColour);
    line(status2_, kStatus2Id, 282, kTextColour);
}

// Any view number other than 1 or 2 selects the third list.
static std::vector<HWND> ViewControls(int view, const std::vector<HWND>& one, const std::vector<HWND>& two,
                               const std::vector<HWND>& three) {
    return view == 1 ? one : view == 2 ? two : three;
}

// Hides the old view's controls and shows the new view's, except the three disk controls, which
// depend on whether the list has rows. promptPicture_ belongs to views 1 and 2, so it is hidden
// and then shown again when moving between them.
void CUsbMaker::SetView(int view, bool refresh) {
    if (view != viewState_) {
        const std::vector<HWND> one = {diskCaption_.Handle(),    diskList_.Handle(),      noDiskPicture_.Handle(),
                                       fixedDisks_.Handle(),     makeButton_.Handle(),    diskToolButton_.Handle(),
                                       volumeToolButton_.Handle(), hotkeyButton_.Handle(), promptPicture_.Handle()};
        const std::vector<HWND> two = {osList_.Handle(), targetCaption_.Handle(), onlyBootButton_.Handle(),
                                       withOsButton_.Handle(), imageBackButton_.Handle(), promptPicture_.Handle()};
        const std::vector<HWND> three = {animation_.Handle(), status1_.Handle(), status2_.Handle()};
        for (const HWND control : ViewControls(viewState_, one, two, three)) ShowWindow(control, SW_HIDE);
        // The animation only runs in view 3, so it is stopped only when leaving that view.
        if (viewState_ == 3) animation_.Stop(0);
        for (const HWND control : ViewControls(view, one, two, three)) {
            // The disk view decides itself between the list and the no-disk picture.
            if (view == 1 && (control == diskList_.Handle() || control == noDiskPicture_.Handle() ||
                              control == diskCaption_.Handle()))
                continue;
            ShowWindow(control, SW_SHOW);
        }
        if (view == 1) {
            // The list has not been refilled yet, so its current rows decide what is shown.
            const bool any = diskList_.RowCount() > 0;
            ShowWindow(diskList_.Handle(), any ? SW_SHOW : SW_HIDE);
            ShowWindow(diskCaption_.Handle(), any ? SW_SHOW : SW_HIDE);
            ShowWindow(noDiskPicture_.Handle(), any ? SW_HIDE : SW_SHOW);
        }
        if (view == 2) SetFocus(osList_.Handle());
        if (view == 3) {
            status1_.SetText(L"");
            status2_.SetText(L"");
            animation_.Start();
            // The taskbar indicator starts in its preparing state with each job or tool run.
            jobIndicator_.Preparing();
        }
        viewState_ = view;
        InvalidateRect(Handle(), nullptr, TRUE);
    }
    // This part runs even when the page is already in view 1, so each worker's final SetView(1, …)
    // ends the job state.
    if (view == 1) {
        // The job's outcome was told in its box; the taskbar lets go and calls the user back.
        if (jobIndicator_.Running()) jobIndicator_.Finished();
        // StartJob and StartTool set usbJobRunning; JoinWorkers only releases workers while it is
        // set.
        usbJobRunning = 0;
        if (refresh) RefreshUsbDisks();
    }
}

void CUsbMaker::RefreshUsbDisks() {
    // Does nothing outside the disk view or before the window exists. The refresh happens on the
    // next SetView(1, true).
    if (viewState_ != 1 || !Handle()) return;
    // The buttons are disabled while the list is refilled, so a click cannot act on a stale row.
    for (const HWND button : {makeButton_.Handle(), diskToolButton_.Handle(), volumeToolButton_.Handle()})
        EnableWindow(button, FALSE);
    diskList_.FillDisks(showFixedDisks_);
    const bool any = diskList_.RowCount() > 0;
    ShowWindow(noDiskPicture_.Handle(), any ? SW_HIDE : SW_SHOW);
    ShowWindow(diskList_.Handle(), any ? SW_SHOW : SW_HIDE);
    ShowWindow(diskCaption_.Handle(), any ? SW_SHOW : SW_HIDE);
    if (!any) return;
    // The first row is selected, so SelectedPath has a disk as soon as the buttons are enabled.
    SendMessageW(diskList_.Handle(), LB_SETCURSEL, 0, 0);
    InvalidateRect(diskList_.Handle(), nullptr, TRUE);
    for (const HWND button : {makeButton_.Handle(), diskToolButton_.Handle(), volumeToolButton_.Handle()})
        EnableWindow(button, TRUE);
}

void CUsbMaker::RefreshUsbOsList() {
    const CTarvikApp& app = TheApp();
    osList_.Clear();
    // Each row keeps its index into app.osEntries rather than its position. PrepareQueue and
    // RunMaker then use the stored usbOsIndex as that index.
    for (const int index : UsbOsListOrder(app.osEntries, app.osEntryCount, app.usbImageOrder, app.usbImageFlagM,
                                          app.usbImageFlagOther))
        osList_.AddEntry(app.osEntries[index], index);
    osList_.Relayout();
}

// The same release as in JoinWorkers, without joining. Setting jobStopped_ ends a maker's wait
// and, through JobStopped, a running copy.
void CUsbMaker::StopUsbJob() {
    stopRequested_ = true;
    queue_.Stop();
    SetEvent(jobStopped_.Get());
}

std::wstring CUsbMaker::SelectedPath() const {
    const LRESULT row = SendMessageW(diskList_.Handle(), LB_GETCURSEL, 0, 0);
    // With no selected row the path is empty, which ConfirmSelectedDisk treats as a refusal.
    if (row == LB_ERR) return {};
    return diskList_.RowText(static_cast<int>(row));
}

std::wstring CUsbMaker::SelectedDiskLetters() const {
    const std::wstring path = SelectedPath();
    if (path.empty()) return Text(lit::UmNoSelection);
    std::wstring letters;
    // Falls back to a fixed text when the inventory cannot give letters for the disk or gives
    // none.
    if (!inventory_.AppendLettersOfDisk(path, letters) || letters.empty()) return Text(lit::UmUnknownLetters);
    return letters;
}

// Builds a StickDisk from the inventory entry whose devicePath matches the selected row. It asks
// the user a yes/no question, whose pattern takes letters, model and capacity, and then lets
// ChooseStickDisk refuse the disk. Only on full success is jobDisk_ replaced; every worker builds
// its StickFlow from jobDisk_.
bool CUsbMaker::ConfirmSelectedDisk(const char* question, std::wstring& letters, std::wstring& model,
                                    std::wstring& capacity) {
    const std::wstring path = SelectedPath();
    if (path.empty()) return false;
    letters = SelectedDiskLetters();
    model.clear();
    capacity.clear();
    StickDisk disk;
    disk.path = path;
    disk.letters = letters;
    // The loop does not stop at a match, so with several matching entries the last one wins. With
    // none, model, capacity and the disk number stay unset.
    for (const usb_disk_info& found : inventory_.Disks()) {
        if (found.devicePath != path) continue;
        model = found.model;
        capacity = CUsbDiskInventory::FormatCapacity(found.sizeBytes);
        disk.number = found.deviceNumber;
        disk.model = found.model;
        disk.sizeBytes = found.sizeBytes;
        disk.removable = found.removable != 0;
    }
    if (ShowMessageBox(FormatLiteralW(question, CUsbDiskInventory::ReadableLetters(letters).c_str(), model.c_str(),
                                      capacity.c_str()),
                       MB_YESNO | MB_ICONWARNING, false) != IDYES)
        return false;
    // The refusals, and what the stick is as the user chose it: every tool run checks that it is still
    // this disk.
    const CTarvikApp& app = TheApp();
    const FlowResult chosen = ChooseStickDisk(app.machine, app.programPath, app.workDir, disk);
    if (chosen.outcome != FlowOutcome::kDone) {
        const auto code = static_cast<StickCode>(chosen.code);
        // kDiskGone is shown as an error; other refusals are shown as warnings.
        ShowMessageBox(Text(StickMessageLiteral(code)), code == StickCode::kDiskGone ? MB_ICONERROR : MB_ICONWARNING, false);
        return false;
    }
    jobDisk_ = disk;
    return true;
}

void CUsbMaker::StartMake() {
    std::wstring letters, model, capacity;
    if (!ConfirmSelectedDisk(lit::UmAskMake, letters, model, capacity)) return;
    const CTarvikApp& app = TheApp();
    // Only the first two characters of the letters appear in the view 2 caption.
    targetCaption_.SetText(FormatLiteralW(lit::UmTargetPattern, letters.substr(0, 2).c_str(), model.c_str(), capacity.c_str()));
    // The OS image choice is offered only when the catalogue is loaded and workDirPlacement is 1
    // or 2. Otherwise the job goes straight on without an image.
    if (app.catalogueLoaded != 0 && (app.workDirPlacement == 1 || app.workDirPlacement == 2)) {
        SetView(2, false);
        return;
    }
    StartJob(false);
}

void CUsbMaker::OnWithOsLink() {
    const int selection = osList_.Selection();
    // A negative selection means no row is chosen; the user is asked to pick one and no job
    // starts.
    if (selection < 0) {
        ShowMessageBox(Text(lit::UmAskPickImage), MB_ICONQUESTION, true);
        return;
    }
    usbOsIndex = selection;
    StartJob(true);
}

void CUsbMaker::StartJob(bool withImage) {
    // Only one job at a time: the workers of the last one have ended when the page is in view 1 or 2.
    if (prepareThread_.IsRunning() || makerThread_.IsRunning() || toolThread_.IsRunning()) return;
    includeOsImage = withImage ? 1 : 0;
    stopRequested_ = false;
    // usbJobRunning and the view change come before the thread starts, so the status lines are
    // already cleared when the worker posts its first text.
    usbJobRunning = 1;
    SetView(3, false);
    // The finished thread object is joined so that it can be started again.
    prepareThread_.Join();
    prepareThread_.Start([this](const std::atomic<bool>&) { PrepareQueue(); });
}

void CUsbMaker::StartTool(bool diskTool) {
    // Tools share the one-job rule with StartJob: a tool will not start while any worker runs.
    if (toolThread_.IsRunning() || makerThread_.IsRunning() || prepareThread_.IsRunning()) return;
    std::wstring letters, model, capacity;
    // Only the confirmation question differs between the two tools.
    if (!ConfirmSelectedDisk(diskTool ? lit::UmAskDiskTool : lit::UmAskVolumeTool, letters, model, capacity)) return;
    usbJobRunning = 1;
    SetView(3, false);
    toolThread_.Join();
    toolThread_.Start([this, diskTool](const std::atomic<bool>&) { diskTool ? RunDiskTool() : RunVolumeTool(); });
}

// Runs on prepareThread_. It resets the events and counters for the new job and gathers the files.
// It lets PlanUsbDownloads ask queue_ which entries still need a download, records each task's
// kind for KindOf, and hands the tasks to the queue.
void CUsbMaker::PrepareQueue() {
    CTarvikApp& app = TheApp();
    SetStatus(1, Text(lit::UmStatusPreparing));
    queue_.BeginPreparation();
    // jobStopped_ is manual-reset and may still be set from the last job; it is cleared here
    // before any waits of this job.
    ResetEvent(jobStopped_.Get());
    ResetEvent(osImageReady_.Get());
    ResetEvent(companionReady_.Get());
    makerStarted_ = false;
    makerStarts = 0;
    imageWaits = 0;

    UsbJobFiles files;
    // An out-of-range usbPeIndex leaves the PE image out of the plan instead of indexing past
    // peEntries.
    if (app.usbPeIndex >= 0 && app.usbPeIndex < static_cast<int>(app.peEntries.size()))
        files.peImage = &app.peEntries[app.usbPeIndex];
    if (!app.sharedExtraEntry.id.empty()) files.addOn = &app.sharedExtraEntry;
    const int osIndex = usbOsIndex;
    if (includeOsImage && osIndex >= 0 && osIndex < static_cast<int>(app.osEntries.size())) {
        files.osImage = &app.osEntries[osIndex];
        if (!app.usbExtraEntry.id.empty()) files.companion = &app.usbExtraEntry;
    } else {
        // An invalid or unrequested image clears includeOsImage, so RunMaker does not try any
        // copies.
        includeOsImage = 0;
    }
    const UsbDownloadPlan plan = PlanUsbDownloads(files, [&](COnlinefileinfo& entry) {
        SetStatus(1, entry.title + Text(lit::UmStatusChecking));
        const bool needed = queue_.NeedsDownload(entry);
        // With showToolWindows set, each file that needs a download is announced in an information
        // box.
        if (needed && app.showToolWindows) ShowMessageBox(FormatLiteralW(lit::UmQueued, entry.title.c_str()), MB_ICONINFORMATION, false);
        return needed;
    });
    {
        // KindOf reads jobKinds_ on whatever thread delivers the download events, hence the lock.
        std::lock_guard guard(statusLock_);
        jobKinds_.clear();
        for (const tagDownloadTaskItem& task : plan.tasks) jobKinds_.emplace_back(task.entry, task.kind);
    }
    // Files that need no download are ready at once, so the maker's wait for them returns
    // immediately.
    if (plan.imageReady) SetEvent(osImageReady_.Get());
    if (plan.companionReady) SetEvent(companionReady_.Get());
    queue_.BeginJob(plan.tasks, app.workDir);
}

void CUsbMaker::StartMakerOnce() {
    // exchange makes only the first caller start the maker, whichever event calls first.
    // makerStarted_ is cleared again only by PrepareQueue.
    if (makerStarted_.exchange(true)) return;
    // The thread is started on the window thread, where the other workers are started as well.
    OnWindowThread([this] {
        ++makerStarts;
        makerThread_.Join();
        makerThread_.Start([this](const std::atomic<bool>&) { RunMaker(); });
    });
}

// Matches by pointer identity against the entries in the plan. An entry not in the plan counts as
// a boot file.
int CUsbMaker::KindOf(const COnlinefileinfo* entry) {
    std::lock_guard guard(statusLock_);
    for (const auto& [known, kind] : jobKinds_) {
        if (known == entry) return kind;
    }
    return kUsbFileBoot;
}

void CUsbMaker::OnDownloadEvent(const DownloadEvent& event) {
    // Events without an entry carry their own kind.
    const int itemKind = event.entry ? KindOf(event.entry) : event.itemKind;
    switch (event.kind) {
        case DownloadEvent::Checking: SetStatus(1, event.title + Text(lit::UmStatusChecking)); break;
        case DownloadEvent::CheckProgress:
            SetStatus(1, event.title + FormatLiteralW(lit::UmStatusCheckPercent, event.percent));
            break;
        case DownloadEvent::FileStarting:
            // The installer files come first: once the queue turns to another file, the stick can be made
            // while it downloads.
            if (itemKind > kUsbFileBoot) StartMakerOnce();
            SetStatus(itemKind == kUsbFileBoot ? 1 : 2, FormatLiteralW(lit::UmStatusConnecting, event.title.c_str()));
            break;
        case DownloadEvent::Progress:
            if (copyActive) break;
            SetStatus(itemKind == kUsbFileBoot ? 1 : 2,
                      FormatLiteralW(lit::UmStatusDownloadPattern, event.title.c_str(), event.percent,
                             FormatSize(static_cast<std::uint64_t>(std::max(event.speed, 0))).c_str()));
            break;
        case DownloadEvent::Verifying:
            if (!copyActive) SetStatus(itemKind == kUsbFileBoot ? 1 : 2, FormatLiteralW(lit::UmStatusVerifying, event.title.c_str()));
            break;
        case DownloadEvent::FileDone:
        case DownloadEvent::FileSkipped:
            // These signals release the maker's WaitReady for the image and for the companion
            // file.
            if (itemKind == kUsbFileImage) SetEvent(osImageReady_.Get());
            if (itemKind == kUsbFileCompanion) SetEvent(companionReady_.Get());
            if (itemKind > kUsbFileBoot && !copyActive)
                SetStatus(2, FormatLiteralW(event.kind == DownloadEvent::FileDone ? lit::UmStatusFileDone : lit::UmStatusSkipped,
                                    event.title.c_str()));
            break;
        case DownloadEvent::Finished:
            // If no non-boot file ever started, for example when the plan holds only boot files,
            // the maker is started here when the queue finishes.
            if (makerStarted_) {
                if (!copyActive) SetStatus(2, Text(lit::UmStatusQueueDone));
            } else {
                StartMakerOnce();
            }
            break;
        case DownloadEvent::Failed: {
            // A required file cannot be had: the job ends. A maker thread already at work stops waiting for
            // the OS image and tells the user itself.
            SetEvent(jobStopped_.Get());
            if (makerStarted_) break;
            // A failure without an entry gets an empty id in the message.
            const std::wstring text = event.failure == DownloadFailure::EngineUnavailable
                                          ? Text(lit::UmEngineUnavailable)
                                          : FormatLiteralW(lit::UmRequiredFailed, event.entry ? event.entry->id.c_str() : L"");
            OnWindowThread([this, text] {
                ShowMessageBox(text, MB_ICONERROR, true);
                if (jobIndicator_.Running()) jobIndicator_.Failed();
                // false leaves the disk list as it is, unrefreshed.
                SetView(1, false);
            });
            break;
        }
        case DownloadEvent::LinkEnded:
        case DownloadEvent::SizeKnown:
        case DownloadEvent::Received:
        case DownloadEvent::ReceivedChecked: break;
    }
}

void CUsbMaker::StopQueueAndRelease() {
    queue_.Stop();
    SetEvent(jobStopped_.Get());
}

// WaitForMultipleObjects returns the lowest index when both handles are signalled, so a ready file
// wins over a stop. A successful wait also consumes the auto-reset readiness event. imageWaits
// counts the waits.
bool CUsbMaker::WaitReady(HANDLE event) {
    ++imageWaits;
    const HANDLE handles[] = {event, jobStopped_.Get()};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

// Runs on makerThread_. It makes the stick through StickFlow and then, with includeOsImage set,
// copies the image and then the companion file, each after its readiness event. It stops the queue
// on any failure, shows exactly one outcome box, and returns to view 1 with a disk refresh.
void CUsbMaker::RunMaker() {
    CTarvikApp& app = TheApp();
    makerThreadActive = 1;
    UsbMakerStickView view(*this);
    UsbMakerStickSystem system(*this);
    StickFlow flow(jobDisk_, system, view);
    std::wstring target;
    const FlowResult result = flow.Make(app.usbPeIndex, target);
    // Recorded for the page whether or not the flow succeeded.
    selectedDeviceNumber = static_cast<int>(flow.Number());
    const auto code = static_cast<StickCode>(result.code);
    // failed stays true unless the final box is the success one, and it decides the taskbar's
    // error state.
    bool failed = true;
    if (result.outcome != FlowOutcome::kDone) {
        // Stopping the queue before the box also releases the readiness waits; no copies follow a
        // failed make.
        StopQueueAndRelease();
        switch (code) {
            case StickCode::kDiskGone: ShowMessageBox(Text(lit::UmDiskGone), MB_ICONERROR, true); break;
            case StickCode::kStickRemoved: ShowMessageBox(Text(lit::UmStickRemoved), MB_ICONERROR, false); break;
            case StickCode::kFilesMissing:
            case StickCode::kTooSmall:
                ShowMessageBox(FormatLiteralW(StickMessageLiteral(code), result.detail.c_str()), MB_ICONERROR, false);
                break;
            default: ShowMessageBox(Text(lit::UmMakeFailed), MB_ICONERROR, true); break;
        }
    } else {
        std::wstring outcome = Text(lit::UmMakeDone);
        if (includeOsImage) {
            const int osIndex = usbOsIndex;
            const struct {
                HANDLE event;
                const COnlinefileinfo* entry;
                const char* wait;
                const char* subPath;
            } copies[] = {
                {osImageReady_.Get(),
                 osIndex >= 0 && osIndex < static_cast<int>(app.osEntries.size()) ? &app.osEntries[osIndex] : nullptr,
                 lit::UmStatusWaitImage, lit::UmImageSubPath},
                {companionReady_.Get(), app.usbExtraEntry.id.empty() ? nullptr : &app.usbExtraEntry,
                 lit::UmStatusWaitCompanion, lit::UmCompanionSubPath},
            };
            for (const auto& copy : copies) {
                // An entry that is absent, through an invalid index or an empty companion id, is
                // skipped without waiting.
                if (!copy.entry) continue;
                SetStatus(1, Text(lit::UmStatusCopying));
                SetStatus(2, Text(copy.wait));
                if (!WaitReady(copy.event)) {
                    // Only a stop while waiting for the image changes the outcome; a stop while
                    // waiting for the companion keeps the success text. Either way no further copy
                    // is tried.
                    if (copy.entry == copies[0].entry) outcome = Text(lit::UmMakeDoneImageMissing);
                    break;
                }
                // The destination is the made stick's target, then the entry's sub-path, then its
                // file name.
                const CopyResult copied = CopyCatalogueFile(*copy.entry, target + Text(copy.subPath) + copy.entry->fileName, flow);
                if (copied == CopyResult::StickGone) break;
                // A later failed copy overwrites the outcome text of an earlier one. NoSource
                // leaves the outcome unchanged.
                if (copied == CopyResult::Failed) outcome = FormatLiteralW(lit::UmMakeDoneCopyFailed, copy.entry->title.c_str());
            }
        }
        // A stick pulled during the copies turns the result into a removal, even after a
        // successful make.
        if (flow.Removed()) {
            StopQueueAndRelease();
            ShowMessageBox(Text(lit::UmStickRemoved), MB_ICONERROR, false);
        } else {
            failed = false;
            ShowMessageBox(outcome, MB_ICONINFORMATION, false);
        }
    }
    makerThreadActive = 0;
    // A stick not made leaves the error on the taskbar button.
    OnWindowThread([this, failed] {
        if (failed && jobIndicator_.Running()) jobIndicator_.Failed();
        SetView(1, true);
    });
}

// Returns NoSource when the download is absent, StickGone when the stick is missing before or
// after a failed copy, and Failed when the path cannot be used or the copy does not finish.
CUsbMaker::CopyResult CUsbMaker::CopyCatalogueFile(const COnlinefileinfo& entry, const std::wstring& destination,
                                                   StickFlow& flow) {
    const std::wstring source = DownloadedPath(entry);
    if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) return CopyResult::NoSource;
    if (!flow.StillThere()) return CopyResult::StickGone;
    if (!FitsCopyPath(destination) || !EnsureFolderOf(destination)) return CopyResult::Failed;

    const ULONGLONG started = GetTickCount64();
    ULONGLONG lastCheck = started;
    const std::wstring title = entry.title;
    const CopyKeepGoing progress = [&](std::uint64_t bytesTotal, std::uint64_t bytesDone) {
        // A stopped job (the page closing, the user stopping it) ends the copy at once.
        if (JobStopped()) return false;
        const ULONGLONG now = GetTickCount64();
        // The stick is looked for at most once per kStickCheckIntervalMs, not on every progress
        // callback.
        if (now - lastCheck >= kStickCheckIntervalMs) {
            lastCheck = now;
            if (!flow.StillThere()) return false;
        }
        // For example, with 300,000,000 of 600,000,000 bytes done after 10 s, percent is 50, speed
        // is 30,000,000 bytes per second and the time left is 300,000,000 / 30,000,000 = 10 s.
        const double elapsed = static_cast<double>(now - started) / 1000.0;
        const int percent =
            bytesTotal > 0 ? static_cast<int>(static_cast<double>(bytesDone) / static_cast<double>(bytesTotal) * 100.0) : 0;
        // Before half a second has passed the speed counts as zero and the time left is shown as
        // unknown, which also avoids dividing by zero.
        const std::uint64_t speed = elapsed > 0.5 ? static_cast<std::uint64_t>(static_cast<double>(bytesDone) / elapsed) : 0;
        const std::wstring left = speed > 0 ? FormatDuration((bytesTotal - bytesDone) / speed) : Text(lit::UmTimeUnknown);
        SetStatus(1, FormatLiteralW(lit::UmStatusCopyPattern, title.c_str(), percent, FormatSize(speed).c_str(), left.c_str()));
        return true;
    };
    // While copyActive is set, OnDownloadEvent leaves the status lines to the copy.
    copyActive = 1;
    {
        // copyName_ is shared with other threads, so it is written under statusLock_.
        std::lock_guard guard(statusLock_);
        copyName_ = entry.title;
    }
    const bool copied = CopyNewFileStoppable(source, destination, progress) == StoppableCopyResult::Done;
    copyActive = 0;
    // A copy that ended because the stick went away is reported as StickGone rather than as a
    // plain failure.
    if (!copied && flow.Removed()) return CopyResult::StickGone;
    return copied ? CopyResult::Done : CopyResult::Failed;
}

// Runs on toolThread_. It checks the disk, checks both tool command lines, runs the delete and
// then the create with one retry, and reports the outcome in a box.
void CUsbMaker::RunDiskTool() {
    makerThreadActive = 1;
    UsbMakerStickView view(*this);
    UsbMakerStickSystem system(*this);
    StickFlow flow(jobDisk_, system, view);
    if (!flow.CheckDisk()) {
        ShowMessageBox(Text(lit::UmDiskGone), MB_ICONERROR, true);
    } else {
        selectedDeviceNumber = static_cast<int>(flow.Number());
        SetStatus(1, Text(lit::UmStatusDiskTool));
        // The stick's partitions go, then one NTFS volume over the whole stick; the tool counts disks from 1.
        const std::wstring tool = TheApp().toolsDir + Text(lit::UmCopySeparator) + Text(lit::PartToolPartitionName);
        // Device number 2, for example, is passed to the tool as disk 3.
        const int disk = selectedDeviceNumber + 1;
        const std::wstring remove = FormatLiteralW(lit::UmDiskToolDeleteArgs, disk);
        const std::wstring create = FormatLiteralW(lit::UmDiskToolCreateArgs, disk);
        // Both texts are checked before the first runs: a text the tool would refuse must not leave an
        // erased stick behind.
        std::wstring why;
        PartitionCommand parsed;
        // The same PartitionCommand is reused for both parses; only success matters here. why
        // holds the first parse's complaint.
        if (!ParsePartitionCommand(remove, parsed, &why) || !ParsePartitionCommand(create, parsed, &why)) {
            // When the parser gave no reason, the message names the create arguments.
            ShowMessageBox(why.empty() ? FormatLiteralW(lit::PartErrorArguments, create.c_str()) : why, MB_ICONERROR, true);
        } else {
            int runs = 0;
            // Every run, the retry too, first makes sure the stick is still the one chosen; the tool
            // itself checks its identity again.
            const auto run = [&](const std::wstring& arguments) {
                // A stick that is no longer there yields kRunNotStarted without running the tool.
                return flow.StillThere() ? RunProgram(tool, flow.WithIdentity(arguments)) : kRunNotStarted;
            };
            const int code = RunWithOneRetry(
                [&] {
                    const int removed = run(remove);
                    // The create runs only after the delete returned 0; otherwise the delete's
                    // code is the result that RunWithOneRetry sees.
                    return removed != 0 ? removed : run(create);
                },
                runs);
            // A removal outranks the tool's exit code in the message.
            if (flow.Removed()) {
                ShowMessageBox(Text(lit::UmStickRemoved), MB_ICONERROR, true);
            } else {
                ShowMessageBox(Text(code == 0 ? lit::UmDiskToolDone : lit::UmDiskToolFailed),
                               code == 0 ? MB_ICONINFORMATION : MB_ICONERROR, true);
            }
        }
    }
    makerThreadActive = 0;
    // The disk list is always refreshed after the disk tool, whatever its result.
    OnWindowThread([this] { SetView(1, true); });
}

// Runs on toolThread_. It reads the file system of the stick's first volume and runs the volume
// tool only when the volume is neither NTFS nor exFAT.
void CUsbMaker::RunVolumeTool() {
    makerThreadActive = 1;
    UsbMakerStickView view(*this);
    UsbMakerStickSystem system(*this);
    StickFlow flow(jobDisk_, system, view);
    bool refresh = true;
    if (!flow.CheckDisk()) {
        ShowMessageBox(Text(lit::UmDiskGone), MB_ICONERROR, true);
    } else {
        selectedDeviceNumber = static_cast<int>(flow.Number());
        SetStatus(1, Text(lit::UmStatusVolumeCheck));
        std::wstring letter;
        // Uses the flow's own inventory and the number it checked, not the page's selection.
        flow.Inventory().FirstLetterOfDisk(flow.Number(), letter);
        const std::wstring fileSystem =
            FormatLiteralW(lit::UmVolumeFsPattern, VolumeFileSystem(FormatLiteralW(lit::UmVolumeRootPattern, letter.c_str())).c_str());
        // The comparison ignores case. Both no-op answers keep the disk list as it is by clearing
        // refresh.
        if (_wcsicmp(fileSystem.c_str(), Text(lit::UmVolumeFsNtfs).c_str()) == 0) {
            ShowMessageBox(Text(lit::UmVolumeIsNtfs), MB_ICONINFORMATION, true);
            refresh = false;
        } else if (_wcsicmp(fileSystem.c_str(), Text(lit::UmVolumeFsExfat).c_str()) == 0) {
            ShowMessageBox(Text(lit::UmVolumeIsExfat), MB_ICONINFORMATION, true);
            refresh = false;
        } else {
            SetStatus(1, Text(lit::UmStatusVolumeTool));
            // The tool is looked up through NativeSystemPath and gets the drive letter in its
            // arguments.
            const int code = RunProgram(NativeSystemPath(Text(lit::UmVolumeTool)), FormatLiteralW(lit::UmVolumeToolArgs, letter.c_str()));
            ShowMessageBox(Text(code == 0 ? lit::UmVolumeDone : lit::UmVolumeFailed),
                           code == 0 ? MB_ICONINFORMATION : MB_ICONERROR, true);
        }
    }
    makerThreadActive = 0;
    OnWindowThread([this, refresh] { SetView(1, refresh); });
}

bool CUsbMaker::PrepareDisk(const UsbPreparationInput& input, UsbPreparationHost& host, std::wstring& targetLetter) {
    return PrepareStickDisk(input, host, targetLetter, TheApp().usbPeIndex, BootFilesWindowsFolder());
}

int CUsbMaker::RunProgram(const std::wstring& program, const std::wstring& arguments) {
    // Returns -1 when the tools are not ready, without starting the program; otherwise it returns
    // what RunAndWait returns.
    if (!TheApp().WaitForToolsReady()) return -1;
    return RunAndWait(program, arguments);
}

std::wstring CUsbMaker::VolumeFileSystem(const std::wstring& root) {
    Machine* machine = TheApp().machine;
    // The buffers hold MAX_PATH + 1 characters while only MAX_PATH is passed, leaving room for the
    // terminating zero. They start zeroed.
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t fileSystem[MAX_PATH + 1] = {};
    // Returns an empty string when there is no machine or the volume query fails.
    if (!machine || !machine->VolumeInformation(root, label, MAX_PATH, fileSystem, MAX_PATH)) return {};
    return fileSystem;
}

std::wstring CUsbMaker::BootFilesWindowsFolder() { return TheApp().windowsDir; }

void CUsbMaker::SetStatus(int line, const std::wstring& text) {
    // Workers hand the text over; the window thread sets it.
    OnWindowThread([this, line, text] { (line == 1 ? status1_ : status2_).SetText(text); });
}


// Draws into a memory DC: a white fill, a border on the left, bottom and right edges only, and the
// frame of the current view. View 2 also gets its heading and divider lines.
void CUsbMaker::Paint() {
    PaintDC paint(Handle());
    CMyMemDC dc(paint.Get(), Handle());
    const RECT client = dc.Client();
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    UniqueBrush border(CreateSolidBrush(kBorderColour));
    const RECT edges[] = {{0, 0, 1, client.bottom},
                          {0, client.bottom - 1, client.right, client.bottom},
                          {client.right - 1, 0, client.right, client.bottom}};
    for (const RECT& edge : edges) FillRect(dc, &edge, border.Get());
    UniqueBrush frame(CreateSolidBrush(RGB(0xD9, 0xDE, 0xE3)));
    if (viewState_ == 1) FrameRect(dc, &kDiskFrame, frame.Get());
    if (viewState_ == 2) {
        RECT heading = kOsHeading;
        // The DC's mode, colour and font are restored after the heading, so later drawing is
        // unaffected.
        const int oldMode = SetBkMode(dc, TRANSPARENT);
        const COLORREF oldColour = SetTextColor(dc, kHeadingColour);
        const HGDIOBJ oldFont = SelectObject(dc, headingFont_.Get());
        const std::wstring title = Text(lit::UmOsHeading);
        DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &heading,
                  DT_WORDBREAK | DT_LEFT | DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, oldFont);
        SetTextColor(dc, oldColour);
        SetBkMode(dc, oldMode);
        FrameRect(dc, &kOsFrame, frame.Get());
        UniquePen pen(CreatePen(PS_SOLID, 1, 0xCCCCCC));
        const HGDIOBJ oldPen = SelectObject(dc, pen.Get());
        // The horizontal line at y 370 lies just below the OS list (bottom 369), and the vertical
        // line at x 250 parts the two buttons, which end at 225 and start at 274.
        MoveToEx(dc, 20, 370, nullptr);
        LineTo(dc, 478, 370);
        MoveToEx(dc, 250, 370, nullptr);
        LineTo(dc, 250, 435);
        SelectObject(dc, oldPen);
    }
}

LRESULT CUsbMaker::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kFixedDisksId:
                        // The checkbox is BS_AUTOCHECKBOX and changes its own mark; the page keeps
                        // its own flag and refills the list from it.
                        showFixedDisks_ = !showFixedDisks_;
                        RefreshUsbDisks();
                        return 0;
                    case kMakeId: StartMake(); return 0;
                    case kDiskToolId: StartTool(true); return 0;
                    case kVolumeToolId: StartTool(false); return 0;
                    case kHotkeyId: {
                        Chotkey dialog;
                        // The dialog is modal to the top-level window, not to the page.
                        dialog.DoModal(GetAncestor(Handle(), GA_ROOT));
                        return 0;
                    }
                    case kOnlyBootId: StartJob(false); return 0;
                    case kImageBackId: SetView(1, true); return 0;
                    case kWithOsId: OnWithOsLink(); return 0;
                }
            }
            break;
        case WM_LINK_CLICKED:
            // Link clicks carry the button id in wParam rather than in a WM_COMMAND.
            if (wParam == kOnlyBootId) StartJob(false);
            if (wParam == kWithOsId) OnWithOsLink();
            return 0;
        case WM_DOWNLOAD_STEP: queue_.Step(wParam, lParam); return 0;
        // Paint fills the whole client area itself, so the background is not erased separately.
        case WM_ERASEBKGND: return TRUE;
        case WM_PAINT: Paint(); return 0;
        case WM_DESTROY:
            // Workers are released and joined, and the queue shut down, while the window still
            // exists; the destructor then finds the queue already shut down.
            JoinWorkers();
            if (!queue_.IsShutDown()) queue_.Shutdown(joinTimeoutMs_);
            break;
    }
    return TarvikPage::HandleMessage(message, wParam, lParam);
}
