// The sandbox console build trusts the demo catalogue's key (made for the build folder) only, as the
// sandbox program does.
#include "cli/CliProgram.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/demo_key_texts.h"

std::vector<std::wstring> CliCatalogueKeysOverride() { return {RevealLiteralW(lit::DemoCatalogueKey)}; }
