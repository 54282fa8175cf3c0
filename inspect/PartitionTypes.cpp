// Display names of partition types and the text form of GUIDs.
#include <iterator>

#include "foundation/ProtectedLiteral.h"
#include "inspect/DiskInventory.h"
#include "inspect/InspectText.h"
#include "texts/inspect_texts.h"

namespace {

struct MbrType {
    BYTE code;
    const char* name;
};
const MbrType kMbrTypes[] = {
    {0x04, lit::InspectMbrType04}, {0x05, lit::InspectMbrType05}, {0x06, lit::InspectMbrType06},
    {0x07, lit::InspectMbrType07}, {0x0B, lit::InspectMbrType0B}, {0x0C, lit::InspectMbrType0C},
    {0x0E, lit::InspectMbrType0E}, {0x0F, lit::InspectMbrType0F}, {0x15, lit::InspectMbrType15},
    {0x16, lit::InspectMbrType16}, {0x17, lit::InspectMbrType17}, {0x1B, lit::InspectMbrType1B},
    {0x1C, lit::InspectMbrType1C}, {0x1D, lit::InspectMbrType1D}, {0x1F, lit::InspectMbrType1F},
    {0x42, lit::InspectMbrType42},
};
static_assert(std::size(kMbrTypes) == 16);

struct GptType {
    const char* guid;
    const char* name;
};
const GptType kGptTypes[] = {
    {lit::InspectGptEsp, lit::InspectGptNameEsp},
    {lit::InspectGptMsr, lit::InspectGptNameMsr},
    {lit::InspectGptBasic, lit::InspectGptNameBasic},
    {lit::InspectGptRecovery, lit::InspectGptNameRecovery},
    {lit::InspectGptLdmMetadata, lit::InspectGptNameLdmMetadata},
    {lit::InspectGptLdmData, lit::InspectGptNameLdmData},
    {lit::InspectGptSpaces, lit::InspectGptNameSpaces},
    {lit::InspectGptBiosBoot, lit::InspectGptNameBiosBoot},
    {lit::InspectGptLinux, lit::InspectGptNameLinux},
    {lit::InspectGptLinuxSwap, lit::InspectGptNameLinuxSwap},
    {lit::InspectGptLinuxLvm, lit::InspectGptNameLinuxLvm},
    {lit::InspectGptLinuxRaid, lit::InspectGptNameLinuxRaid},
    {lit::InspectGptLinuxHome, lit::InspectGptNameLinuxHome},
    {lit::InspectGptAppleHfs, lit::InspectGptNameAppleHfs},
    {lit::InspectGptAppleApfs, lit::InspectGptNameAppleApfs},
};
static_assert(std::size(kGptTypes) == 15);

}  // namespace

std::wstring CDiskInventory::MbrTypeName(BYTE type) {
    for (const MbrType& entry : kMbrTypes)
        if (entry.code == type) return RevealLiteralW(entry.name);
    return FormatLiteralW(lit::InspectMbrTypePattern, static_cast<unsigned>(type));
}

std::wstring CDiskInventory::GptTypeName(const std::wstring& guidText) {
    for (const GptType& entry : kGptTypes)
        if (guidText == RevealLiteralW(entry.guid)) return RevealLiteralW(entry.name);
    return guidText;
}

std::wstring CDiskInventory::GuidText(const GUID& guid) {
    return FormatLiteralW(lit::InspectGuidPattern, static_cast<unsigned long>(guid.Data1),
                         static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3),
                         static_cast<unsigned>(guid.Data4[0]), static_cast<unsigned>(guid.Data4[1]),
                         static_cast<unsigned>(guid.Data4[2]), static_cast<unsigned>(guid.Data4[3]),
                         static_cast<unsigned>(guid.Data4[4]), static_cast<unsigned>(guid.Data4[5]),
                         static_cast<unsigned>(guid.Data4[6]), static_cast<unsigned>(guid.Data4[7]));
}
