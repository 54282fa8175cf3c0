/*
 * Unpacks the held 7z bytes with a fresh archive context: the library is loaded, the memory opened
 * and every item extracted.
 */
#include "catalog/ResourceP7z.h"

#include "catalog/SevenZipExtract.h"

int CResourceP7z::ExtractAll(const std::wstring& folder) const {
    ArchiveContext context;
    if (context.LoadArchiveLibrary(libraryPath_) != 0) return kExtractFailed;
    if (context.OpenFromMemory(Data(), Size()) != 0) return kExtractFailed;
    return context.ExtractAll(folder);
}
