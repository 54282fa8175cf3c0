#include "machine/SimulatedMachine.h"

#include <windows.h>

#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "texts/foundation_texts.h"

void SimulatedMachine::RestartComputer() { Record(RevealLiteralW(lit::UtilRestartRecord)); }

void SimulatedMachine::Record(const std::wstring& line) const {
    UniqueHandle file(CreateFileW(recordPath_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    const std::string bytes = WideToUtf8(line) + "\r\n";
    DWORD written = 0;
    WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
