#include "inspect/MachineProfile.h"

#include <cwctype>
#include <iterator>

#include "app/TarvikApp.h"
#include "foundation/Log.h"
#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "inspect/InspectText.h"
#include "inspect/WmiQuery.h"
#include "machine/Machine.h"
#include "texts/inspect_texts.h"

namespace {

struct ChassisName {
    const char* key;
    const char* text;
};
const ChassisName kChassisNames[] = {
    {lit::ProfileChassisKey1, lit::ProfileChassisText1},   {lit::ProfileChassisKey2, lit::ProfileChassisText2},
    {lit::ProfileChassisKey3, lit::ProfileChassisText3},   {lit::ProfileChassisKey4, lit::ProfileChassisText4},
    {lit::ProfileChassisKey5, lit::ProfileChassisText5},   {lit::ProfileChassisKey6, lit::ProfileChassisText6},
    {lit::ProfileChassisKey7, lit::ProfileChassisText7},   {lit::ProfileChassisKey8, lit::ProfileChassisText8},
    {lit::ProfileChassisKey9, lit::ProfileChassisText9},   {lit::ProfileChassisKey10, lit::ProfileChassisText10},
    {lit::ProfileChassisKey11, lit::ProfileChassisText11}, {lit::ProfileChassisKey12, lit::ProfileChassisText12},
    {lit::ProfileChassisKey13, lit::ProfileChassisText13}, {lit::ProfileChassisKey14, lit::ProfileChassisText14},
    {lit::ProfileChassisKey15, lit::ProfileChassisText15}, {lit::ProfileChassisKey16, lit::ProfileChassisText16},
    {lit::ProfileChassisKey17, lit::ProfileChassisText17}, {lit::ProfileChassisKey18, lit::ProfileChassisText18},
    {lit::ProfileChassisKey19, lit::ProfileChassisText19}, {lit::ProfileChassisKey20, lit::ProfileChassisText20},
};
static_assert(std::size(kChassisNames) == 20);

// The drive-encryption states that block a reinstall: on, encrypting, decrypting, suspended, locked,
// waiting for activation.
bool IsProtectedStatus(ULONG status) {
    switch (status) {
        case 1: case 3: case 4: case 5: case 6: case 8: return true;
        default: return false;
    }
}

}  // namespace

void DescribeSystem(CWmiQuery& wmi, std::wstring& out) {
    std::wstring product;
    std::wstring build;
    wmi.QueryProperty(RevealLiteralW(lit::ProfileSystemClass), RevealLiteralW(lit::ProfileSystemProperty), product);
    wmi.QueryProperty(RevealLiteralW(lit::ProfileBuildClass), RevealLiteralW(lit::ProfileBuildProperty), build);
    // A 64-bit build of the program runs on 64-bit Windows only (os64Bit speaks of 32-bit processes).
    const bool windows64 = TheApp().os64Bit != 0 || sizeof(void*) == 8;
    // Windows 7 ends its product name with a blank before the service pack; where a name does not,
    // the separator keeps the two apart.
    const std::wstring separator = RevealLiteralW(lit::ProfileSeparator);
    if (!product.empty() && !build.empty() && !iswspace(product.back())) product += separator;
    out = product + build + separator + RevealLiteralW(windows64 ? lit::Profile64Bit : lit::Profile32Bit);
}

void DescribePlatform(CWmiQuery& wmi, std::wstring& out) {
    std::wstring chassis;
    wmi.QueryProperty(RevealLiteralW(lit::ProfileChassisClass), RevealLiteralW(lit::ProfileChassisProperty), chassis);
    // Two kinds that virtual machines report too; their model tells them apart.
    struct Special {
        const char* key;
        const char* text;
        const char* modelPart;
        const char* modelText;
    };
    const Special specials[] = {
        {lit::ProfileChassisOther, lit::ProfileChassisOtherText, lit::ProfileChassisOtherVirtual,
         lit::ProfileChassisOtherVirtualText},
        {lit::ProfileChassisDesktop, lit::ProfileChassisDesktopText, lit::ProfileChassisDesktopVirtual,
         lit::ProfileChassisDesktopVirtualText},
    };
    for (const Special& special : specials) {
        if (chassis != RevealLiteralW(special.key)) continue;
        out = RevealLiteralW(special.text);
        std::wstring model;
        wmi.QueryProperty(RevealLiteralW(lit::ProfileModelClass), RevealLiteralW(lit::ProfileModelProperty), model);
        if (!model.empty() && model.find(RevealLiteralW(special.modelPart)) != std::wstring::npos)
            out = RevealLiteralW(special.modelText);
        return;
    }
    for (const ChassisName& entry : kChassisNames) {
        if (chassis == RevealLiteralW(entry.key)) {
            out = RevealLiteralW(entry.text);
            return;
        }
    }
    out = RevealLiteralW(lit::ProfileChassisDefault);
}

void QueryInstalledMemory(Machine& machine, std::uint64_t& out, int osFamilyFlag) {
    if (osFamilyFlag == 0) {
        ULONGLONG kilobytes = 0;
        if (machine.InstalledMemoryKilobytes(&kilobytes) == 1) {
            out = static_cast<std::uint64_t>(kilobytes) << 10;
            return;
        }
    }
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    out = machine.MemoryStatus(&status) ? status.ullTotalPhys : 0;
}

void EnableSystemPrivileges() {
    for (const char* privilege : {lit::ProfilePrivilegeFirmware, lit::ProfilePrivilegeBackup, lit::ProfilePrivilegeRestore})
        EnablePrivilege(GetCurrentProcess(), RevealLiteralW(privilege));
}

int QueryVolumeProtection(Machine* machine, const std::wstring& drive, ULONG& status, MyLog* log) {
    status = 0;
    ULONG value = 0;
    if (!machine || !machine->ReadVolumeProtection(drive, &value)) return kVolumeProtectionUnknown;
    status = value;
    if (!IsProtectedStatus(value)) return kVolumeNotProtected;
    const std::wstring line = FormatLiteralW(lit::ProfileProtectedLogPattern, drive.c_str(), static_cast<unsigned long>(value));
    if (log) log->Write(1, L"%ls", line.c_str());
    else OutputDebugStringW(line.c_str());
    return kVolumeProtected;
}
