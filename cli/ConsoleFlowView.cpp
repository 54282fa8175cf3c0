#include "cli/ConsoleFlowView.h"

#include <cwchar>

#include "cli/CliCommand.h"
#include "cli/CliProgram.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/cli_texts.h"

void ConsoleFlowView::EndLine() {
    if (lineOpen_) CliOut(L"\n");
    lineOpen_ = false;
}

void ConsoleFlowView::StepBegan(const std::wstring& text) {
    EndLine();
    shownTenth_ = -1;
    CliOut(FormatLiteralW(lit::CliStep, text.c_str()) + L"\n");
}

void ConsoleFlowView::Progress(int percent, const std::wstring& text) {
    wchar_t share[16] = L"       ";
    if (percent >= 0) swprintf(share, 16, L"[%3d%%] ", percent);
    if (CliOutIsConsole()) {
        CliOut(L"\r" + std::wstring(share) + text + L"   ");
        lineOpen_ = true;
        return;
    }
    // Redirected: one line per tenth, so a log stays short; counters without a share are left out.
    if (percent < 0 || percent / 10 == shownTenth_) return;
    shownTenth_ = percent / 10;
    CliOut(std::wstring(share) + text + L"\n");
}

FlowAnswer ConsoleFlowView::Ask(FlowQuestion, const std::wstring&, bool) { return FlowAnswer::kUnanswered; }

void ConsoleFlowView::Warning(const std::wstring& text) {
    EndLine();
    CliErr(FormatLiteralW(lit::CliWarning, text.c_str()) + L"\n");
}

bool ConsoleFlowView::Cancelled() const { return ConsoleInterrupted(); }

bool QuietFlowView::Cancelled() const { return ConsoleInterrupted(); }
