#pragma once
// A plain web download into a file, over WinHTTP (certificates checked, redirects followed).
#include <string>

inline constexpr int kDownloadDone = 0;
inline constexpr int kDownloadNoAddress = 1;
inline constexpr int kDownloadNoTarget = 2;
inline constexpr int kDownloadFailed = 3;     // connection, protocol or file error; nothing is kept
inline constexpr int kDownloadNotFound = 4;   // the server answered with a status other than 200

// Fetches `address` into `targetPath` (created or replaced). Only a complete 200 answer leaves a file.
int DownloadToFile(const std::wstring& address, const std::wstring& targetPath);
