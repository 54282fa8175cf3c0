#include "machine/EncryptionToolRecorder.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "machine/BootToolRecorder.h"
#include "texts/recorders_texts.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
// The shell property's values the tool changes.
constexpr ULONG kProtectionOn = 1;
constexpr ULONG kProtectionOff = 2;
constexpr ULONG kEncrypting = 3;
constexpr ULONG kDecrypting = 4;
constexpr ULONG kSuspended = 5;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

bool Same(const std::wstring& a, const char* literal) { return _wcsicmp(a.c_str(), RevealLiteralW(literal)) == 0; }

ToolRun Answer(int code, const std::wstring& text) { return ToolRun{code, Text(lit::RecBdeBanner) + text}; }

std::wstring StatusBlock(const std::wstring& drive, const VolumeEncryption& volume) {
    const char* conversion = lit::RecBdeFullyEncrypted;
    if (volume.protection == kDecrypting) conversion = lit::RecBdeDecrypting;
    else if (volume.protection == kEncrypting) conversion = lit::RecBdeEncrypting;
    else if (volume.percentEncrypted == 0) conversion = lit::RecBdeFullyDecrypted;
    const bool on = volume.protection == kProtectionOn;
    const bool keys = volume.percentEncrypted > 0;
    return FormatLiteralW(lit::RecBdeStatusLines, drive.c_str(), volume.label.c_str(), volume.sizeGiB, Text(conversion).c_str(),
                  volume.percentEncrypted, Text(on ? lit::RecBdeProtectionOn : lit::RecBdeProtectionOff).c_str(),
                  Text(keys ? lit::RecBdeKeyList : lit::RecBdeNoKeyList).c_str());
}

// A status query moves a running decryption on by one step.
void Advance(VolumeEncryption& volume) {
    if (volume.protection != kDecrypting) return;
    volume.percentEncrypted = std::max(0, volume.percentEncrypted - std::max(1, volume.decryptionStep));
    if (volume.percentEncrypted == 0) volume.protection = kProtectionOff;
}

}  // namespace

ToolRun AnswerEncryptionTool(const std::wstring& arguments, EncryptionVolumes& volumes) {
    const std::vector<std::wstring> args = SplitArguments(arguments);
    // The drive is the argument that looks like one.
    std::wstring drive;
    for (const std::wstring& arg : args)
        if (arg.size() == 2 && arg[1] == L':' && iswalpha(arg[0])) drive = {static_cast<wchar_t>(towupper(arg[0])), L':'};
    if (args.empty() || drive.empty()) return Answer(kFailed, Text(lit::RecBdeUsage));
    VolumeEncryption* volume = volumes.Find(drive);
    if (!volume) return Answer(kFailed, Text(lit::RecBdeNoVolume));

    if (Same(args[0], lit::RecBdeStatus) && args.size() == 2) {
        Advance(*volume);
        return Answer(kDone, StatusBlock(drive, *volume));
    }
    if (Same(args[0], lit::RecBdeOff) && args.size() == 2) {
        if (volume->percentEncrypted == 0) return Answer(kFailed, FormatLiteralW(lit::RecBdeNotEncrypted, drive.c_str()));
        volume->protection = kDecrypting;
        return Answer(kDone, Text(lit::RecBdeDecryptionStarted));
    }
    if (Same(args[0], lit::RecBdeProtectors) && args.size() >= 3 && Same(args[1], lit::RecBdeDisable)) {
        // -protectors -disable C: [-RebootCount N]
        const bool countGiven = args.size() == 5 && Same(args[3], lit::RecBdeRebootCount);
        if (args.size() != 3 && !countGiven) return Answer(kFailed, Text(lit::RecBdeUsage));
        if (volume->percentEncrypted == 0) return Answer(kFailed, FormatLiteralW(lit::RecBdeNotEncrypted, drive.c_str()));
        if (volume->protection == kProtectionOn) volume->protection = kSuspended;
        return Answer(kDone, FormatLiteralW(lit::RecBdeProtectorsDisabled, drive.c_str()));
    }
    return Answer(kFailed, Text(lit::RecBdeUsage));
}
