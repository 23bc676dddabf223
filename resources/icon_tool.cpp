// tavrin-icon: writes the launcher's icon file, from the project's own
// artwork or from a user's PNG. A host tool run by the build: the default
// icon it draws travels inside tavrin.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "packer/host/host_console.h"
#include "resources/icon_artwork.h"
#include "resources/icon_file.h"
#include "resources/icon_scale.h"

namespace {

const char USAGE[] =
    "usage: tavrin-icon OUT.ico\n"
    "       tavrin-icon --from-png IN.png OUT.ico\n"
    "       tavrin-icon --help\n";

void print_help() {
  std::string sizes;
  for (size_t i = 0; i < ICON_SIZE_COUNT; ++i) {
    sizes += (i == 0 ? "" : i + 1 == ICON_SIZE_COUNT ? " and " : ", ") + std::to_string(ICON_SIZES[i]);
  }
  printf("%s\n", USAGE);
  printf("Writes an icon file of %zu images, %s pixels square,\n"
         "each stored as a 32-bit RGBA PNG.\n\n"
         "  OUT.ico                    draw the project's own artwork at each size\n"
         "  --from-png IN.png OUT.ico  reduce a square PNG, %d to %d pixels per side,\n"
         "                             to each size by area averaging\n\n"
         "The same input always gives the same bytes. Exit status: 0 on success,\n"
         "1 on any error, with a one-line message on standard error.\n",
         ICON_SIZE_COUNT, sizes.c_str(), MIN_SOURCE_PIXELS, MAX_SOURCE_PIXELS);
}

int fail_icon_tool(const std::string &message) {
  fprintf(stderr, "tavrin-icon: error: %s\n", message.c_str());
  return 1;
}

int fail_usage(const std::string &message) {
  fprintf(stderr, "tavrin-icon: error: %s\n%s", message.c_str(), USAGE);
  return 1;
}

// Produces the image at each icon size from source, or from the artwork
// when there is no source, encodes each and writes the icon file.
int write_icon(const RgbaImage *source, const std::string &output_path) {
  std::vector<int> sizes(ICON_SIZES, ICON_SIZES + ICON_SIZE_COUNT);
  std::vector<std::vector<uint8_t>> pngs(ICON_SIZE_COUNT);
  std::string error;
  for (size_t i = 0; i < ICON_SIZE_COUNT; ++i) {
    RgbaImage image = source != nullptr ? scale_image_down(*source, sizes[i])
                                        : draw_launcher_artwork(sizes[i]);
    if (!encode_png(image, &pngs[i], &error)) return fail_icon_tool(error);
  }
  if (!write_binary_file(output_path, build_icon_file(sizes, pngs), &error)) {
    return fail_icon_tool(error);
  }
  return 0;
}

}  // namespace

int run_host_program(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string &arg : args) {
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
  }
  if (args.size() == 1 && args[0].rfind("-", 0) != 0) return write_icon(nullptr, args[0]);
  if (args.size() == 3 && args[0] == "--from-png") {
    RgbaImage source;
    std::string error;
    if (!read_source_png(args[1], &source, &error)) return fail_icon_tool(error);
    return write_icon(&source, args[2]);
  }
  if (!args.empty() && args[0].rfind("-", 0) == 0 && args[0] != "--from-png") {
    return fail_usage("unknown option " + args[0]);
  }
  return fail_usage("wrong number of arguments");
}
