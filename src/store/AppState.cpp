// AppState: the program-wide state block that many parts read.
#include "store/AppState.h"

#include <memory>

namespace kestrel {
namespace {

AppState g_appState;

}  // namespace

AppState& GetAppState() {
    return g_appState;
}

void ResetAppState() {
    // Destroy and construct rather than assign, so atomic fields are allowed.
    std::destroy_at(&g_appState);
    std::construct_at(&g_appState);
}

}  // namespace kestrel
