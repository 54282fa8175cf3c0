#pragma once
// The protected-volume dialog lives with the reinstall flow.
#include "reinstall/CAdInfo.h"
