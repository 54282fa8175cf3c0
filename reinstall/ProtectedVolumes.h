#pragma once
// Volumes protected by drive encryption, and taking the protection away so that the installer
// environment can read them: suspended for one restart (quick) or the volume decrypted (slow). The
// protected-volume dialog and the reinstall flow both work through these.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

enum class ProtectionRemoval { kSuspend, kDecrypt };

// The lettered volumes of every disk whose protection is on, each once; `stop` ends the listing early.
std::vector<std::wstring> ProtectedVolumeLetters(const std::atomic<bool>* stop = nullptr);

// Runs the drive-encryption tool with `arguments` (file-system redirection off); its output.
std::wstring RunEncryptionTool(const std::wstring& arguments);

// Asks the tool to suspend or remove the protection of `letter` ("C:").
void StartProtectionRemoval(const std::wstring& letter, ProtectionRemoval removal);

// Whether the protection of `letter` is gone as `removal` wants it; `off` says whether it is off
// altogether (not only suspended).
bool ProtectionRemoved(const std::wstring& letter, ProtectionRemoval removal, bool& off);

// The percentage the tool's status output for `letter` reports as still encrypted; -1 when unknown.
int PercentStillEncrypted(const std::wstring& letter);
// The same from a status output.
int PercentEncryptedIn(const std::wstring& statusOutput);

// Takes the protection away from every one of `letters` and waits until each reads so, polling every
// `pollMs`. `progress(index, percent, done, off)` reports each volume. False when `stopped` ended the
// wait first.
bool RemoveVolumeProtection(const std::vector<std::wstring>& letters, ProtectionRemoval removal, DWORD pollMs,
                            const std::function<void(std::size_t index, int percent, bool done, bool off)>& progress,
                            const std::function<bool()>& stopped);
