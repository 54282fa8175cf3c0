#pragma once
// The stick's boot files out of the installer-environment image the user chose: a system image (WIM)
// carries them in its Windows folder, an installer disc (ISO, UDF) at its root. Read through the 7-Zip
// library, so nothing but the few boot files is unpacked.
#include <string>
#include <vector>

#include "usbprep/UsbDiskPreparation.h"

// Takes the boot files that `image` carries out into `folder` (emptied first) through the 7-Zip
// library at `libraryPath`, and returns the stick's boot-file list over them. Of a WIM with several
// images, the first image that has a Windows Boot folder counts. Empty when the image cannot be read,
// lacks one of the files the stick needs (the language resources are optional) or its UEFI loader is
// no x64 program: the caller then takes the running Windows' files.
std::vector<UsbBootFile> ImageStickBootFiles(const std::wstring& libraryPath, const std::wstring& image,
                                             const std::wstring& folder, const std::wstring& waldrPath);
