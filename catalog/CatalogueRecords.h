#pragma once
// Records of the OS catalogue. This first cut holds what the built-in installer-environment list
// needs; the catalogue loader adds the remaining fields of a downloadable file.
#include <string>

// One downloadable file: an OS image, an installer environment, a dependency or an extra package.
struct COnlinefileinfo {
    std::wstring fileType;       // kind of file; the default file name ends with it
    int handOffValue = 1;        // handed to the installer environment
    std::wstring id;             // the entry's catalogue section
    std::wstring title;          // display name
    std::wstring description;    // long text under the title
    std::wstring fileName;       // file name of the downloaded file
    std::wstring categoryName;   // category under which the entry was read
    int verifyMode = 1;          // 0 none, 1 expected or cached digest, 2 expected digest only
    int dependencyIndex = -1;    // index into the dependencies, or -1
    int required = 1;            // 1: a failed download stops the whole job
    int requiredForUsb = 0;      // 1: the USB maker treats a failed download as fatal
};
