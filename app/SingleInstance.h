#pragma once
// The single-instance rule: a named mutex and a registered probe message.
#include <windows.h>

#include <string>

#include "framework/Handles.h"

// Creates the instance mutex named `identity`. When it already exists, probes every top-level
// window with `probe`; the running instance's main window comes to the front and answers with the
// probe's number. Returns true when such an instance answered (this process should end); false when
// start-up goes on, owning the mutex in `mutex` or (nobody answered) without it.
bool HandOverToRunningInstance(const std::wstring& identity, UINT probe, UniqueHandle& mutex);
