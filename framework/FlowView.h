#pragma once
// What a long job (the reinstall, the Ghost jobs, the USB stick) tells whoever shows it, and what it
// hands back. The job is a plain synchronous function: inputs and a view in, a typed result out. A page
// is one view (a status line, a message box for a question), tarvik-cli another (lines on standard
// output, the command-line options as answers).
#include <string>
#include <vector>

// The questions a job may have to ask when its inputs do not decide them.
enum class FlowQuestion {
    kGoOnWithoutFiles,  // files could not be saved: go on all the same?
};

enum class FlowAnswer { kYes, kNo, kUnanswered };

class FlowView {
public:
    // A step began; `text` is its status line.
    virtual void StepBegan(const std::wstring& text) = 0;
    // Progress of the step: `percent` (0..100, -1 when not known) and the status line. The latest wins.
    virtual void Progress(int percent, const std::wstring& text) = 0;
    // A question with its safe answer; a view that cannot ask answers kUnanswered and the job ends
    // without changing anything more.
    virtual FlowAnswer Ask(FlowQuestion question, const std::wstring& text, bool safeAnswer) = 0;
    virtual void Warning(const std::wstring& text) = 0;
    // The next start is armed (boot entries, marker, hand-off file) and not committed yet: a stop
    // given now still undoes all of it.
    virtual void Armed() {}
    // The cancel token: the job checks it at every report point.
    virtual bool Cancelled() const = 0;

protected:
    ~FlowView() = default;
};

enum class FlowOutcome {
    kDone,
    kFailed,   // a step failed: nothing of the boot set-up is changed
    kRefused,  // a check or a missing decision refused the job before anything changed
    kStopped,  // cancelled (or the program ends): nothing of the boot set-up is changed
};

// What a job hands back: its outcome, the job's own code of why, a detail for the message and the
// warnings it gave on the way.
struct FlowResult {
    FlowOutcome outcome = FlowOutcome::kDone;
    int code = 0;
    std::wstring detail;
    std::vector<std::wstring> warnings;
};
