// Writes a launcher as `tavrin exe` does, from a prebuilt launcher given as
// a file instead of the one inside tavrin: the benchmark's launchers built
// with the scanner stand-in or the serial unpack (bench/CMakeLists.txt).
//   bench_launcher_writer STUB BLOCK OUT.exe [--cache PRODUCT]
// BLOCK is a block file or a launcher (its block is taken: an --exec
// launcher written by tavrin pack).
// Default build strings (company Tavrin); --cache with the default cache
// root and the stamp check, under the given product name.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "packer/image/embedded_files.h"
#include "packer/image/launcher_build_info.h"
#include "packer/image/launcher_image.h"
#include "packer/image/launcher_writer.h"

namespace {

std::string read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::u16string widen(const std::string &text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

int main(int argc, char **argv) {
  bool cached = argc == 6 && std::strcmp(argv[4], "--cache") == 0;
  if (argc != 4 && !cached) {
    std::fprintf(stderr, "usage: bench_launcher_writer STUB BLOCK OUT.exe [--cache PRODUCT]\n");
    return 2;
  }
  try {
    std::string stub = read_file(argv[1]);
    std::string block = load_block_or_launcher(argv[2]).block;
    std::string problem = check_launcher_stub(stub);
    if (!problem.empty()) throw std::runtime_error(std::string(argv[1]) + ": " + problem);
    launcher_settings settings;
    const char *const strings[] = {"Tavrin", cached ? argv[5] : "Tavrin Launcher", "1.0.0.0", "1.0.0.0", "1.0.0.0"};
    for (int i = 0; i < BUILD_STRING_CACHE_ROOT_SPEC; ++i) settings.strings[i] = widen(strings[i]);
    settings.cached_mode = cached;
    settings.cache_root_spec = widen(DEFAULT_CACHE_ROOT_SPEC);
    std::string build_info = write_build_info(make_launcher_build_info(settings, block));
    launcher_resources resources{embedded_default_icon(), embedded_manifest(),
                                 {settings.strings[BUILD_STRING_COMPANY], settings.strings[BUILD_STRING_PRODUCT],
                                  settings.strings[BUILD_STRING_FILE_VERSION],
                                  settings.strings[BUILD_STRING_PRODUCT_VERSION]}};
    std::string image = join_launcher_image(write_launcher_image(stub, block, build_info, resources));
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "bench_launcher_writer: %s\n", error.what());
    return 1;
  }
  return 0;
}
