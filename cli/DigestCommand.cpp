// tarvik-cli digest FILE...: the MD5 of each file as the program computes it (FileDigest), one
// md5sum-style line per file.
#include "catalog/FileDigest.h"
#include "cli/CliCommand.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/cli_texts.h"

int RunDigest(const CliArguments& arguments) {
    if (arguments.empty()) return CliRefuse(RevealLiteralW(lit::CliMissingArguments));
    bool allRead = true;
    FileDigest hasher;
    for (const std::wstring& path : arguments) {
        const std::wstring digest = hasher.Compute(path);
        if (digest.empty()) {
            CliErr(FormatLiteralW(lit::CliDigestUnreadable, path.c_str()) + L"\n");
            allRead = false;
            continue;
        }
        CliOut(digest + L"  " + path + L"\n");
    }
    return allRead ? kCliSuccess : kCliFailure;
}
