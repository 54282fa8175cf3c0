#pragma once
// The Ghost page lives with the backup code.
#include "backup/CGhostDlg.h"
