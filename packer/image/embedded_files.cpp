#include "packer/image/embedded_files.h"

#include <cstddef>

// Defined by the generated embedded_files.S.
extern "C" const char tavrin_gui_stub_begin[], tavrin_gui_stub_end[];
extern "C" const char tavrin_console_stub_begin[], tavrin_console_stub_end[];
extern "C" const char tavrin_exec_module_begin[], tavrin_exec_module_end[];
extern "C" const char tavrin_default_icon_begin[], tavrin_default_icon_end[];
extern "C" const char tavrin_manifest_begin[], tavrin_manifest_end[];
extern "C" const char tavrin_launcher_notices_begin[], tavrin_launcher_notices_end[];

namespace {

std::string_view between(const char *begin, const char *end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string_view embedded_gui_stub() { return between(tavrin_gui_stub_begin, tavrin_gui_stub_end); }
std::string_view embedded_console_stub() { return between(tavrin_console_stub_begin, tavrin_console_stub_end); }
std::string_view embedded_exec_module() { return between(tavrin_exec_module_begin, tavrin_exec_module_end); }
std::string_view embedded_default_icon() { return between(tavrin_default_icon_begin, tavrin_default_icon_end); }
std::string_view embedded_manifest() { return between(tavrin_manifest_begin, tavrin_manifest_end); }
std::string_view embedded_launcher_notices() {
  return between(tavrin_launcher_notices_begin, tavrin_launcher_notices_end);
}
