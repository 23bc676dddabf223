#include "packer/verbs/launched_modules.h"

#include <string>

#include "packer/block/block_check.h"
#include "packer/block/block_reader.h"
#include "packer/block/record_names.h"
#include "packer/host/shown_text.h"
#include "packer/image/pe_checks.h"
#include "packer/verbs/exec_records.h"

namespace {

std::string quoted(const std::u16string &name) { return "\"" + show_record_name(name) + "\""; }

bool same_file_name(const std::u16string &a, const std::u16string &b) {
  return fold_record_name_case(a) == fold_record_name_case(b);
}

// The program's record name from the program record's first line: UTF-8
// up to the first line feed, a carriage return before it dropped, '/'
// between folders taken as '\'. False when there is no such line.
bool read_program_name(const std::string &record, std::u16string &name) {
  std::size_t line_end = record.find('\n');
  if (line_end == std::string::npos) return false;
  std::string line = record.substr(0, line_end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() || !utf8_to_utf16(line, name)) return false;
  for (char16_t &unit : name) {
    if (unit == u'/') unit = u'\\';
  }
  return true;
}

// The contents of the first record named `wanted` (in any case), with its
// index; false when the block holds none.
bool find_record_contents(std::string_view block, const std::u16string &wanted, std::string &contents,
                          std::size_t &index, const block_bytes_done &done) {
  bool found = false;
  bool taking = false;
  std::size_t next = 0;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t) {
    taking = !found && same_file_name(name, wanted);
    if (taking) index = next;
    ++next;
  };
  visitor.contents = [&](const char *data, std::size_t size) {
    if (taking) contents.append(data, size);
  };
  visitor.end = [&] {
    if (taking) found = true;
    taking = false;
  };
  read_block_records(block, visitor, done);
  return found;
}

}  // namespace

void check_block_main_module(std::string_view block) {
  block_start start = check_block_start(block);
  std::string problem = check_main_module(start.main_module_contents);
  if (!problem.empty()) throw block_error("the main module (record 0) " + quoted(start.main_module) + " " + problem);
}

void check_block_exec_program(std::string_view block, const block_bytes_done &done) {
  block_start start = check_block_start(block, done);
  std::u16string module_name(EXEC_MODULE_NAME, EXEC_MODULE_NAME + sizeof EXEC_MODULE_NAME - 1);
  if (!same_file_name(start.main_module, module_name)) return;
  std::u16string record_name(EXEC_RECORD_NAME, EXEC_RECORD_NAME + sizeof EXEC_RECORD_NAME - 1);
  std::string record;
  std::size_t index = 0;
  if (!find_record_contents(block, record_name, record, index, done)) {
    throw block_error("the main module " + quoted(start.main_module) + " runs the program that " + EXEC_RECORD_NAME +
                      " names, but the block holds no " + EXEC_RECORD_NAME);
  }
  std::u16string program;
  if (!read_program_name(record, program)) {
    throw block_error("record " + std::to_string(index) + " " + quoted(record_name) +
                      ": its first line is not a program path (UTF-8, ending in a line feed)");
  }
  std::string image;
  if (!find_record_contents(block, program, image, index, done)) {
    throw block_error(std::string(EXEC_RECORD_NAME) + " names the program " + quoted(program) +
                      ", which the block does not hold");
  }
  std::string problem = check_exec_program(image);
  if (!problem.empty()) {
    throw block_error("the program (record " + std::to_string(index) + ") " + quoted(program) +
                      " is not an x86-64 Windows executable (" + problem + ")");
  }
}
