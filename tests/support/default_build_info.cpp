// What a launcher written by `tavrin exe` finds in its own sections, for
// the test programs that link the launcher's libraries directly and carry
// no such sections: an empty attached data block (tests point the reader
// at their own), the default build strings and no cached mode. Compiled
// into each such program, so that this is in place before main runs.
#include <string>

#include "common/build_info_writer.h"
#include "launcher/launcher_sections.h"

namespace {

const unsigned char EMPTY_BLOCK[] = {'K', 'A', 'Y'};

std::string default_build_info() {
  build_info_values values;
  values.strings[BUILD_STRING_COMPANY] = u"Tavrin";
  values.strings[BUILD_STRING_PRODUCT] = u"Tavrin Launcher";
  values.strings[BUILD_STRING_VERSION] = u"1.0.0.0";
  values.strings[BUILD_STRING_FILE_VERSION] = u"1.0.0.0";
  values.strings[BUILD_STRING_PRODUCT_VERSION] = u"1.0.0.0";
  return write_build_info(values);
}

// std::string keeps its bytes at an even address (new's alignment).
const std::string DEFAULT_AREA = default_build_info();

const bool installed = (use_launcher_sections_for_tests(EMPTY_BLOCK, sizeof EMPTY_BLOCK,
                                                        reinterpret_cast<const unsigned char *>(DEFAULT_AREA.data()),
                                                        DEFAULT_AREA.size()),
                        true);

}  // namespace
