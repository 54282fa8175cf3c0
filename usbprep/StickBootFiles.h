#pragma once
// The boot files of a stick: taken from the installer-environment image or the running Windows (never
// shipped with the program), checked to be there before the stick is erased, read back after the
// copy, and the stick's two boot stores.
#include <functional>
#include <string>
#include <vector>

#include "usbprep/UsbDiskPreparation.h"

// The stick's boot files in the order it gets them: those of the running Windows' Boot folder below
// `windowsFolder` (the Windows folder itself, not system32: WOW64 does not redirect it) and the loader
// configuration `waldrPath` from the tools folder. The loaders' language resources are the zh-CN ones,
// else the en-US ones, else none (the loaders start without them).
std::vector<UsbBootFile> StickBootFileList(const std::wstring& windowsFolder, const std::wstring& waldrPath);

// Where the boot files lie below a folder: as in a Windows folder (the running Windows, or a system
// image's Windows folder: Boot\PCAT\bootmgr, Boot\EFI\bootmgfw.efi, ...) or as at the root of an
// installer disc (\bootmgr, \efi\boot\bootx64.efi, \boot\boot.sdi, ...).
enum class BootFileLayout { WindowsFolder, DiscRoot };
std::vector<UsbBootFile> StickBootFileList(BootFileLayout layout, const std::wstring& folder, const std::wstring& waldrPath);
// Every path below the folder that the list of `layout` may take (the language resources of every
// language included), each starting with a backslash.
std::vector<std::wstring> StickBootSourceNames(BootFileLayout layout);

// The machine field of a PE file's header (0x8664 for x64 programs, 0x14C for 32-bit ones); 0 when the
// file is missing or no PE file.
inline constexpr unsigned short kPeMachineX64 = 0x8664;
unsigned short PeMachine(const std::wstring& path);
// The source of the file that becomes \EFI\Boot\bootx64.efi when it is no x64 EFI program (a 32-bit
// Windows has only a 32-bit one): a stick made with it would not start by UEFI. Empty when it is one,
// or when the list has no such file.
std::wstring FirstBootFileWithoutUefiX64(const std::vector<UsbBootFile>& files);

// The first source of `files` that is not there; empty when all are.
std::wstring FirstMissingBootFile(const std::vector<UsbBootFile>& files);

// Reads every copied file back from the stick and compares its MD5 with the source's; the first
// destination that differs or cannot be read, empty when all agree.
std::wstring FirstCopyThatDiffers(const std::vector<UsbBootFile>& files, const std::wstring& stickRoot);

// The system's boot-configuration tool's argument texts that make the stick's two stores
// (\boot\bcd for BIOS, \efi\microsoft\boot\bcd for UEFI), each starting the installer image
// \boot\<prefix>hpe.wim from a ramdisk. `stickRoot` is the first partition's letter ("F:").
std::vector<std::wstring> StickBootStoreArguments(const std::wstring& stickRoot, const std::wstring& peFilePrefix);

// Runs those texts in order through `run` (the tool's exit code); false at the first that fails.
bool MakeStickBootStores(const std::function<int(const std::wstring& arguments)>& run, const std::wstring& stickRoot,
                         const std::wstring& peFilePrefix);
