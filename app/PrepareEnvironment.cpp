#include "app/TarvikApp.h"

// Start-up preparation of the runtime environment: the per-run tools folder under the temporary
// folder, the background unpacking of the tools package, the built-in skin archive and the built-in
// configuration. They come with the resource archive; until then the tools folder stays empty, the
// pages go without images and the configured values keep their key names.
void CTarvikApp::PrepareEnvironment() {}
