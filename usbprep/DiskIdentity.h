#pragma once
// Which disk a stick is, beyond its number: disk numbers change when disks come and go, so the page
// passes the tools the identity of the disk it chose and each tool compares it with the disk it is about
// to write. The identity is the partition table's own identifier (the MBR disk signature or the GPT
// disk GUID), the size in bytes, and the descriptor's vendor, product and serial texts.
//
// As a token (the tools' /id: word): "<table>-<size>-<texts>", where <table> is M and the signature in
// 8 hex digits, G and the GUID in 32 hex digits, or R for a disk without a table; <size> the size in
// hex; <texts> 16 hex digits of the 64-bit FNV-1a hash of vendor, product and serial (trailing blanks
// cut, joined by 0x1F). Erasing a disk gives it an MBR whose signature the token decides
// (SignatureAfterErase), so the same stick is still recognised by every later run and retry.
#include <windows.h>

#include <cstdint>
#include <string>

#include "machine/Machine.h"

struct DiskIdentity {
    wchar_t table = L'R';  // M, G or R
    DWORD mbrSignature = 0;
    GUID gptDiskId{};
    std::uint64_t sizeBytes = 0;
    std::string vendor;
    std::string product;
    std::string serial;

    std::wstring Token() const;
};

// Reads the identity of the disk device at `path` (an interface path or \\.\PhysicalDriveN) through the
// machine seam: the storage descriptor, the length and the drive layout. False when any of them cannot
// be read.
bool ReadDiskIdentity(Machine& machine, const std::wstring& path, DiskIdentity& identity);

// The MBR signature an erase gives the disk of `token`: its own MBR signature when it has one, otherwise
// one made from the token (never 0). 0 for a text that is no token.
DWORD SignatureAfterErase(const std::wstring& token);

// Whether the disk now identified by `current` is the one chosen as `chosen`: the same token, or the
// token that disk has after an erase by our tools.
bool IsChosenDisk(const std::wstring& current, const std::wstring& chosen);
