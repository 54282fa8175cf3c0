#pragma once
// The simulated machine's stand-in for the system's drive-encryption tool (manage-bde). It answers
// -status, -off and -protectors -disable as the real tool does, with its banner and its status
// block ("Percentage Encrypted: 75.0%"). A decryption advances by the volume's step with every status
// query, so a caller that polls sees the percentage fall and the volume end up unprotected.
#include <windows.h>

#include <string>

#include "machine/Machine.h"

// What the tool knows of one volume; the simulated machine keeps it and reports its protection as
// the volume's drive-encryption status.
struct VolumeEncryption {
    ULONG protection = 0;      // the shell property's value: 1 on, 2 off, 4 decrypting, 5 suspended, ...
    int percentEncrypted = 0;  // 0..100
    int decryptionStep = 25;   // percentage points per status query while decrypting
    std::wstring label;
    double sizeGiB = 0;
};

class EncryptionVolumes {
public:
    virtual ~EncryptionVolumes() = default;
    // The volume of a drive ("C:"); null when the machine has none there.
    virtual VolumeEncryption* Find(const std::wstring& drive) = 0;
};

// Answers one run of the tool with these arguments.
ToolRun AnswerEncryptionTool(const std::wstring& arguments, EncryptionVolumes& volumes);
