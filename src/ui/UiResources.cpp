// The window's pictures, compiled into the program.
#include "ui/UiResources.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE must stand outside any namespace.
static void InitKestrelUiResources() {
    Q_INIT_RESOURCE(ui);
}

namespace kestrel {

void InitUiResources() {
    InitKestrelUiResources();
}

}  // namespace kestrel
