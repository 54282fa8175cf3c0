#pragma once
// The USB maker page lives with the USB subsystem.
#include "usb/CUsbMaker.h"
