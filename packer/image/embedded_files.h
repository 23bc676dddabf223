// What travels inside the tavrin program, so that one file is all it
// needs: the two prebuilt launchers (GUI and console subsystem), the ready
// main module of --exec launchers, the default icon, the application
// manifest, and the notices of the third-party code inside every launcher
// (tavrin notices prints them). Included from the build trees at build
// time.
#pragma once

#include <string_view>

std::string_view embedded_gui_stub();
std::string_view embedded_console_stub();
std::string_view embedded_exec_module();
std::string_view embedded_default_icon();
std::string_view embedded_manifest();
std::string_view embedded_launcher_notices();
