#pragma once
// The reboot preparation page lives with the reinstall flow.
#include "reinstall/CRebootDlg.h"
