// tarvik-cli trusts the catalogue keys of its built-in configuration.
#include "cli/CliProgram.h"

std::vector<std::wstring> CliCatalogueKeysOverride() { return {}; }
