// tarvik-cli list images|pes [--json]: what the selection page and the installer-environment choice
// would offer on this PC (or the simulated one): the environment check runs first, as the pages need it.
#include <windows.h>

#include <algorithm>

#include "catalog/CatalogueRecords.h"
#include "catalog/FileDigest.h"
#include "cli/CliCommand.h"
#include "cli/CliProgram.h"
#include "foundation/ProtectedLiteral.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/cli_texts.h"

namespace {

// The check runs quietly: only what it refuses is said.
class QuietView : public FlowView {
public:
    void StepBegan(const std::wstring&) override {}
    void Progress(int, const std::wstring&) override {}
    FlowAnswer Ask(FlowQuestion, const std::wstring&, bool) override { return FlowAnswer::kUnanswered; }
    void Warning(const std::wstring&) override {}
    bool Cancelled() const override { return ConsoleInterrupted(); }
};

std::wstring EntryLine(const std::wstring& key, const COnlinefileinfo& entry, bool json) {
    if (json)
        return L"{\"id\": " + JsonString(key) + L", \"title\": " + JsonString(entry.title) + L", \"file\": " +
               JsonString(entry.fileName) + L", \"category\": " + JsonString(entry.categoryName) + L"}";
    return key + L"\t" + entry.title + L"\t" + entry.fileName;
}

}  // namespace

int RunList(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--catalogue", L"--tools", L"--machine"}, {L"--json"});
    if (const std::wstring refusal = options.Refusal(1, 1); !refusal.empty()) return CliRefuse(refusal);
    const std::wstring& what = options.Words()[0];
    const bool images = what == RevealLiteralW(lit::CliListImages);
    if (!images && what != RevealLiteralW(lit::CliListPes)) return CliRefuse(FormatLiteralW(lit::CliListUnknown, what.c_str()));
    const bool json = options.Has(L"--json");

    CliProgram program;
    if (!program.Open(options)) return kCliFailure;
    CTarvikApp& app = program.App();
    std::vector<std::wstring> lines;
    if (images) {
        QuietView view;
        FileDigest hasher;
        CheckForReinstall(view, hasher);
        if (!app.catalogueLoaded) {
            CliErr(FormatLiteralW(lit::CliListCatalogueFailed, app.catalogueProblem.c_str()) + L"\n");
            return kCliFailure;
        }
        const std::size_t offered = std::min<std::size_t>(static_cast<std::size_t>(std::max(app.osEntryCount, 0)), app.osEntries.size());
        for (std::size_t i = 0; i < offered; ++i) lines.push_back(EntryLine(app.osEntries[i].id, app.osEntries[i], json));
    } else {
        for (std::size_t i = 0; i < app.peEntries.size(); ++i)
            lines.push_back(EntryLine(std::to_wstring(i), app.peEntries[i], json));
    }
    if (!json) {
        for (const std::wstring& line : lines) CliOut(line + L"\n");
        return kCliSuccess;
    }
    std::wstring text = L"[";
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? L",\n " : L"") + lines[i];
    CliOut(text + L"]\n");
    return kCliSuccess;
}
