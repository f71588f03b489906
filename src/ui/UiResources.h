// The window's pictures, compiled into the program.
#pragma once

namespace kestrel {

// Makes the pictures (":/kestrel/...") available; the ui library is static,
// so the program calls this once before any window is made. UI thread.
void InitUiResources();

}  // namespace kestrel
