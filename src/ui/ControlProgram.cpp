// ControlProgram: the desktop program that sets up the devices of an interface kind.
#include "ui/ControlProgram.h"

#include "audio/AudioDevices.h"

namespace kestrel {

std::optional<ControlProgram> FindControlProgram(int kind,
                                                 const std::function<bool(const std::string&)>& onPath) {
    static const std::vector<ControlProgram> kJack = {{"qjackctl", {}}, {"cadence", {}}};
    // The sound server's own mixers first, then the desktops' sound pages.
    static const std::vector<ControlProgram> kShared = {
        {"pavucontrol", {}},
        {"pavucontrol-qt", {}},
        {"pwvucontrol", {}},
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"systemsettings5", {"kcm_pulseaudio"}},
    };
    const std::vector<ControlProgram>* candidates = nullptr;
    if (kind == AIK_ASIO) candidates = &kJack;
    if (kind == AIK_SHARED) candidates = &kShared;
    if (!candidates) return std::nullopt;
    for (const ControlProgram& program : *candidates) {
        if (onPath(program.name)) return program;
    }
    return std::nullopt;
}

}  // namespace kestrel
