#pragma once
// A job's view on the console: each step a line, progress redrawn in place on a console (a line per
// tenth when the output is redirected), warnings on standard error. It never answers a question: the
// job ends and the command names the option that answers it. Ctrl+C cancels.
#include <string>

#include "framework/FlowView.h"

class ConsoleFlowView : public FlowView {
public:
    void StepBegan(const std::wstring& text) override;
    void Progress(int percent, const std::wstring& text) override;
    FlowAnswer Ask(FlowQuestion question, const std::wstring& text, bool safeAnswer) override;
    void Warning(const std::wstring& text) override;
    bool Cancelled() const override;
    // Ends a progress line left open.
    void EndLine();

private:
    bool lineOpen_ = false;
    int shownTenth_ = -1;
};

// A job's view that shows nothing (a step run only for what it decides, such as the environment
// check for the work folder); Ctrl+C cancels.
class QuietFlowView : public FlowView {
public:
    void StepBegan(const std::wstring&) override {}
    void Progress(int, const std::wstring&) override {}
    FlowAnswer Ask(FlowQuestion, const std::wstring&, bool) override { return FlowAnswer::kUnanswered; }
    void Warning(const std::wstring&) override {}
    bool Cancelled() const override;
};
