#include "packer/verbs/exec_records.h"

#include <stdexcept>

#include "packer/host/block_file.h"
#include "packer/image/embedded_files.h"
#include "packer/host/host_files.h"
#include "packer/image/pe_checks.h"
#include "packer/block/record_names.h"

namespace {

[[noreturn]] void refuse(const std::string &message) { throw std::runtime_error(message); }

// The argument as a C string literal, so that a line break shows.
std::string quote_argument(const std::string &text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '"' || c == '\\') {
      quoted += std::string("\\") + c;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The program's record name ('\' between folders) when it names a
// relative path whose every folder is a real name.
std::u16string name_program(const std::string &program) {
  if (program.empty() || program[0] == '/' || program[0] == '\\' || program.find(':') != std::string::npos) {
    refuse(program + ": the program must be a path relative to APP_DIR");
  }
  std::string text = program;
  for (char &c : text) {
    if (c == '/') c = '\\';
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\\', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") {
      refuse(program + ": the program must lie inside APP_DIR (no empty, '.' or '..' folders)");
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::u16string name;
  if (!utf8_to_utf16(text, name)) refuse(program + ": the program's path is not valid text (UTF-8)");
  return name;
}

// Refuses a program that is not a file in APP_DIR. Its contents are
// checked as they are packed (check_exec_program_contents).
void check_program_file(const std::string &app_dir, const std::string &program, const std::u16string &name) {
  std::string path = app_dir;
  std::string utf8_name = record_name_to_utf8(name);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = utf8_name.find('\\', start);
    path = join_host_path(path, utf8_name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  host_entry_kind kind = HOST_ENTRY_OTHER;
  std::string error;
  if (!read_host_entry_kind(path, /*follow_links=*/true, kind, error) || kind != HOST_ENTRY_FILE) {
    refuse(program + ": no such file in APP_DIR");
  }
}

// The two names belong to the launcher: a file or folder of APP_DIR's top
// that Windows would take for one of them cannot be packed beside them.
void check_top_names(const std::string &app_dir) {
  std::vector<std::string> names;
  std::string error;
  if (!list_host_folder(app_dir, names, error)) refuse(app_dir + ": cannot list the folder: " + error);
  std::u16string taken[] = {fold_record_name_case(u"tavrin-exec.dll"), fold_record_name_case(u"tavrin-exec.txt")};
  for (const std::string &entry : names) {
    std::u16string wide;
    if (!utf8_to_utf16(entry, wide)) continue;
    std::u16string folded = fold_record_name_case(wide);
    if (folded == taken[0] || folded == taken[1]) {
      refuse(join_host_path(app_dir, entry) + ": the name is taken by the launcher's own " + EXEC_MODULE_NAME +
             " and " + EXEC_RECORD_NAME);
    }
  }
}

void check_leading_args(const std::vector<std::string> &leading_args) {
  for (const std::string &arg : leading_args) {
    if (arg.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
      refuse("--exec-arg " + quote_argument(arg) + ": a leading argument cannot hold a line break");
    }
    std::u16string wide;
    if (!utf8_to_utf16(arg, wide)) refuse("--exec-arg: an argument is not valid text (UTF-8)");
  }
}

}  // namespace

std::u16string exec_program_name(const std::string &program) { return name_program(program); }

void check_exec_program_contents(const std::string &program, const std::string &contents) {
  std::string problem = check_exec_program(contents);
  if (!problem.empty()) refuse(program + ": not an x86-64 Windows executable (" + problem + ")");
}

std::string write_program_record(const std::u16string &program_name, const std::vector<std::string> &leading_args) {
  std::string text = record_name_to_utf8(program_name) + "\n";
  for (const std::string &arg : leading_args) text += arg + "\n";
  return text;
}

std::vector<pack_source> make_exec_sources(const std::string &app_dir, const std::string &program,
                                           const std::vector<std::string> &leading_args) {
  std::u16string name = name_program(program);
  check_program_file(app_dir, program, name);
  check_top_names(app_dir);
  check_leading_args(leading_args);
  std::string record = write_program_record(name, leading_args);
  std::u16string units;
  utf8_to_utf16(record, units);
  if (units.size() > PROGRAM_RECORD_UNITS) {
    refuse("--exec " + program + ": the program's path and leading arguments take " + std::to_string(units.size()) +
           " UTF-16 units; the launcher's command line holds at most " + std::to_string(PROGRAM_RECORD_UNITS));
  }
  std::vector<pack_source> sources(2);
  sources[0].name = u"tavrin-exec.dll";
  sources[0].path = std::string(EXEC_MODULE_NAME) + " (the --exec main module inside tavrin)";
  sources[0].in_memory = true;
  sources[0].contents = std::string(embedded_exec_module());
  sources[1].name = u"tavrin-exec.txt";
  sources[1].path = std::string(EXEC_RECORD_NAME) + " (the program record)";
  sources[1].in_memory = true;
  sources[1].contents = record;
  return sources;
}
