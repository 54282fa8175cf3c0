#pragma once
// The download page lives with the catalogue's download code.
#include "catalog/COsDownloadDlg.h"
