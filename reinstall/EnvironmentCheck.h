#pragma once
// The environment check: what the machine is, where the work folder goes, whether the catalogue loads,
// and whether the reinstall can go on (or only the USB maker). It writes its findings into the
// application object and reports each step to a view; the check page shows the reports in its rows,
// the reinstall flow turns them into steps of its own.
//
// A plain synchronous function: it starts no thread and touches no window. The caller owns the thread.
#include <string>
#include <vector>

class FileDigest;

// What the check has to tell, in order.
enum class CheckEvent {
    kBegun,             // the check starts: nothing can go on until it says so
    kRowDone,           // row `row` has its value; `passed` says whether it passed
    kWorkDirDone,       // the work folder row: `value` is the folder, `passed` whether it lies on a data partition
    kReady,             // the reinstall and the other jobs can go on
    kUsbOnlyBegun,      // only the USB maker can go on: `value` says so
    kUsbOnlyReady,      // ... and it is offered now
    kResult,            // a line of the outcome (`value`), shown when the reinstall cannot go on
    kRowWarning,        // row `row` is why the reinstall cannot go on; `value` is the one-line reason
    kWorkDirReady,      // the work folder on a lettered partition holds the log and the settings now
    kProtectedVolumes,  // `row` volumes are protected by drive encryption: the restart waits for them
    kEnded,             // the check has made its last report
};

struct CheckReport {
    CheckEvent event = CheckEvent::kBegun;
    int row = -1;
    std::wstring value;
    bool passed = true;
};

class CheckView {
public:
    // False when the check must end now.
    virtual bool Report(const CheckReport& report) = 0;
    virtual bool Stopping() const = 0;

protected:
    ~CheckView() = default;
};

enum class CheckOutcome {
    kStopped,   // ended before its end
    kReady,     // the reinstall can go on
    kUsbOnly,   // only the USB maker can go on
    kNotReady,  // nothing can go on (resultLines say why)
};

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::kStopped;
    int protectedVolumes = 0;
    std::vector<std::wstring> resultLines;  // the outcome's lines, as the page shows them
};

// The check's rows and the progress after each.
inline constexpr int kCheckRows = 9;
inline constexpr int kCheckWorkDirRow = 7;
inline constexpr int kCheckRowProgress[kCheckRows] = {11, 22, 33, 44, 55, 66, 77, 88, 100};
inline constexpr double kCheckWorkDirMinimumMiB = 10240.0;

// Runs the whole check on the application object. `hasher` computes digests of local installer
// environments (the caller may stop it to end the check sooner).
CheckResult RunEnvironmentCheck(CheckView& view, FileDigest& hasher);

// Where entry files' digests are remembered and copies looked for, for a work folder on a lettered
// partition or (without one) in the program folder.
void UseDigestCacheFor(const std::wstring& workDir, bool onLetteredPartition);
