#include "machine/WindowsMachine.h"

#include "foundation/ProcessUtils.h"

void WindowsMachine::RestartComputer() { ::RestartComputer(); }
