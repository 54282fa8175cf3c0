#pragma once
// The built-in skin archive as base64 text; defined by a source the build generates from the skin
// folder (linked into programs that embed the resources).
#include <string>

std::string SkinArchiveText();
