#pragma once
// Where the panel listens on this machine, as its installed settings say.
#include <string>

namespace ajan {

inline constexpr const char* kPanelEnv = "/etc/norvik-panel/panel.env";

// host:port of the panel's loopback listener: the first PANEL_LISTEN= line of
// the panel's settings file whose value is exactly 127.0.0.1:<port>; without
// one, the panel's built-in default.
std::string panelListen(const std::string& dosya = kPanelEnv);

}  // namespace ajan
