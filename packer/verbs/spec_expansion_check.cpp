#include "packer/verbs/spec_expansion_check.h"

#include <wchar.h>

#include <vector>

#include "common/build_info_area.h"
#include "packer/block/record_names.h"
#include "pathspec/path_spec_scan.h"

namespace {

// The sample environment: a user's folders as Windows gives them, argv[0]
// as a user who starts the launcher by name types it, and the ids, times
// and token at their longest.
const char16_t SAMPLE_TEMP[] = u"C:\\Users\\user\\AppData\\Local\\Temp\\";
const char16_t SAMPLE_PROGRAM[] = u"app.exe";
const char16_t SAMPLE_PID[] = u"4294967295";
const char16_t SAMPLE_HOME[] = u"C:\\Users\\user";
const char16_t SAMPLE_CACHE_DIR[] = u"C:\\Users\\user\\AppData\\Local";
const char16_t SAMPLE_RANDOM[] = u"AAAAAAAAAAA";
const char16_t SAMPLE_TIME_US[] = u"999999";
const char16_t SAMPLE_TIME[] = u"133000000000000000";

// The build strings of the expansion under way (main thread only).
const spec_build_strings *sample_strings = nullptr;

const std::u16string &build_string(placeholder which) {
  switch (which) {
    case placeholder::company: return sample_strings->company;
    case placeholder::product: return sample_strings->product;
    case placeholder::version: return sample_strings->version;
    case placeholder::file_version: return sample_strings->file_version;
    default: return sample_strings->product_version;
  }
}

const char16_t *sample_value(placeholder which) {
  switch (which) {
    case placeholder::temp: return SAMPLE_TEMP;
    case placeholder::program: return SAMPLE_PROGRAM;
    case placeholder::pid: return SAMPLE_PID;
    case placeholder::home: return SAMPLE_HOME;
    case placeholder::cache_dir: return SAMPLE_CACHE_DIR;
    case placeholder::random: return SAMPLE_RANDOM;
    case placeholder::time_us: return SAMPLE_TIME_US;
    case placeholder::time: return SAMPLE_TIME;
    case placeholder::company:
    case placeholder::product:
    case placeholder::version:
    case placeholder::file_version:
    case placeholder::product_version: return build_string(which).c_str();
    default: return nullptr;
  }
}

// A value that does not fit fails the scan (the launcher would abort, or
// fail its {TEMP}).
bool append_sample_value(wchar_t *output, placeholder which, size_t capacity) {
  const char16_t *value = sample_value(which);
  if (value == nullptr) return false;
  size_t length = wcslen(output);
  size_t value_length = std::char_traits<char16_t>::length(value);
  if (length + value_length + 1 > capacity) return false;
  for (size_t i = 0; i < value_length; ++i) output[length + i] = static_cast<wchar_t>(value[i]);
  output[length + value_length] = L'\0';
  return true;
}

// One wchar_t per UTF-16 unit, as the launcher holds the path spec.
std::vector<wchar_t> widen_units(const std::u16string &text) {
  std::vector<wchar_t> units(text.begin(), text.end());
  units.push_back(L'\0');
  return units;
}

std::u16string narrow_units(const wchar_t *text) {
  std::u16string units;
  for (; *text != L'\0'; ++text) units.push_back(static_cast<char16_t>(*text));
  return units;
}

bool scan_sample(const std::u16string &spec, const spec_build_strings &strings, std::u16string &expanded,
                 path_spec_report &report) {
  std::vector<wchar_t> units = widen_units(spec);
  std::vector<wchar_t> output(EXPANDED_PATH_CHARS);
  sample_strings = &strings;
  bool expanded_whole = scan_path_spec(output.data(), units.data(), output.size(), append_sample_value, &report);
  sample_strings = nullptr;
  expanded = narrow_units(output.data());
  return expanded_whole;
}

std::string placeholder_list() {
  std::string list;
  for (size_t i = 0; i < PLACEHOLDER_COUNT; ++i) {
    list += (i == 0 ? "{" : ", {") + record_name_to_utf8(narrow_units(PLACEHOLDER_NAME_LIST[i])) + "}";
  }
  return list;
}

// Drive and backslash, or a UNC or device path: a path that names the
// same folder whatever the current directory and drive.
bool is_absolute_path(const std::u16string &path) {
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
      path[1] == u':' && separator(path[2])) {
    return true;
  }
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

bool uses_program_placeholder(const std::u16string &spec) {
  std::u16string upper = spec;
  for (char16_t &c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper.find(u"{PROGRAM") != std::u16string::npos;
}

std::string describe_fault(const std::u16string &spec, const path_spec_report &report) {
  std::string at = record_name_to_utf8(spec.substr(report.at, report.length));
  switch (report.fault) {
    case path_spec_fault::unknown_name:
      return "unknown placeholder " + at + " (a path spec may use " + placeholder_list() + ")";
    case path_spec_fault::open_brace: {
      std::size_t next = spec.find(u'{', report.at + 1);
      std::string opened = record_name_to_utf8(spec.substr(report.at, next == std::u16string::npos ? next : next - report.at));
      return "unbalanced brace: the placeholder " + opened + " has no closing '}'";
    }
    case path_spec_fault::stray_brace:
      return "unbalanced brace: the '}' at character " + std::to_string(report.at + 1) + " closes no placeholder";
    case path_spec_fault::value_failed:
    case path_spec_fault::no_room:
      return "the expansion does not fit the launcher's " + std::to_string(EXPANDED_PATH_CHARS - 1) +
             " characters (at " + (report.fault == path_spec_fault::value_failed ? "placeholder " : "") + at + ")";
    case path_spec_fault::none: break;
  }
  return "";
}

}  // namespace

bool expand_sample_spec(const std::u16string &spec, const spec_build_strings &strings, std::u16string &expanded) {
  path_spec_report report;
  return scan_sample(spec, strings, expanded, report);
}

std::string check_cache_root_spec(const std::string &option, const std::u16string &spec,
                                  const spec_build_strings &strings) {
  std::string named = option + " '" + record_name_to_utf8(spec) + "': ";
  std::u16string expanded;
  path_spec_report report;
  scan_sample(spec, strings, expanded, report);
  if (report.fault != path_spec_fault::none) return named + describe_fault(spec, report);
  if (!is_absolute_path(expanded)) {
    std::string text = named + "the cache root must be an absolute path (e.g. {CACHE_DIR}\\MyApp); in a sample "
                               "environment it expands to '" + record_name_to_utf8(expanded) +
                       "', which would put the kept trees below the user's current folder";
    if (uses_program_placeholder(spec)) {
      text += " ({PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} give argv[0] as the user typed it, such as " +
              record_name_to_utf8(SAMPLE_PROGRAM) + ")";
    }
    return text;
  }
  // The launcher joins the root and the kept tree's name (expand_cached_tree_path).
  if (expanded.size() + 1 + BUILD_INFO_CONTENT_ID_CHARS >= EXPANDED_PATH_CHARS) {
    return named + "the expansion leaves no room for the kept tree's name within the launcher's " +
           std::to_string(EXPANDED_PATH_CHARS - 1) + " characters";
  }
  return "";
}
