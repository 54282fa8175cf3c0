// tarvik-cli digest [--sha256] FILE...: the MD5 (or SHA-256) of each file as the program computes it
// (FileDigest), one md5sum/sha256sum-style line per file.
#include <cstdint>

#include "catalog/FileDigest.h"
#include "cli/CliCommand.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/cli_texts.h"

int RunDigest(const CliArguments& arguments) {
    const CliOptions options(arguments, {}, {L"--sha256"});
    if (const std::wstring refusal = options.Refusal(1, SIZE_MAX); !refusal.empty()) return CliRefuse(refusal);
    const bool sha256 = options.Has(L"--sha256");
    bool allRead = true;
    FileDigest hasher;
    for (const std::wstring& path : options.Words()) {
        const std::wstring digest = sha256 ? hasher.ComputeSha256(path) : hasher.Compute(path);
        if (digest.empty()) {
            CliErr(FormatLiteralW(lit::CliDigestUnreadable, path.c_str()) + L"\n");
            allRead = false;
            continue;
        }
        CliOut(digest + L"  " + path + L"\n");
    }
    return allRead ? kCliSuccess : kCliFailure;
}
