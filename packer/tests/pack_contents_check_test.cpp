// tavrin pack checks the main module and the --exec program on the very
// bytes that go into the block. Run in process: a test seam replaces a file
// once the folder has been listed and before any file is read, the moment
// at which a file swapped by another program would have slipped through a
// check made on an earlier read. The replacement keeps the size and write
// time the file was listed with, so that only the check of the bytes can
// tell; one that changes them is refused as changed while packing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packer/host/block_file.h"
#include "packer/image/embedded_files.h"
#include "packer/verbs/pack_command.h"

namespace fs = std::filesystem;

namespace {

fs::path replaced_file;
std::string replacement;

void replace_listed_file() {
  fs::file_time_type listed = fs::last_write_time(replaced_file);
  std::ofstream(replaced_file, std::ios::binary | std::ios::trunc) << replacement;
  fs::last_write_time(replaced_file, listed);
}

void write(const fs::path &path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// The exec module with its export's name changed: a DLL without run_code.
std::string dll_without_run_code() {
  std::string image(embedded_exec_module());
  for (std::size_t at = image.find("run_code"); at != std::string::npos; at = image.find("run_code", at)) {
    image[at + 7] = 'X';
  }
  return image;
}

// Every file the rows write has this size: zeros follow the image.
constexpr std::size_t FILE_BYTES = 1u << 20;

std::string padded(std::string image) {
  image.resize(FILE_BYTES, '\0');
  return image;
}

struct row {
  const char *what;
  bool exec;                // --exec bin/app.exe, else main.dll
  std::string replacement;  // what the checked file becomes once listed
  const char *message;
};

TEST(PackContentsCheck, AFileReplacedAfterItsCheckCannotSlipThrough) {
  const row rows[] = {
      {"main module replaced by text", false, padded("not a dll"), "main.dll is not a Windows DLL (no valid PE headers)"},
      {"main module replaced by a DLL without run_code", false, padded(dll_without_run_code()),
       "main.dll does not export run_code"},
      {"main module replaced by a program", false, padded(std::string(embedded_console_stub())),
       "main.dll is a program, not a DLL"},
      {"--exec program replaced by text", true, padded("not a program"),
       "bin/app.exe: not an x86-64 Windows executable (not a Windows executable: no valid PE headers)"},
      {"--exec program replaced by a DLL", true, padded(std::string(embedded_exec_module())),
       "bin/app.exe: not an x86-64 Windows executable (a DLL, not a program)"},
      {"main module replaced by text of another size", false, "not a dll",
       "main.dll: changed while packing (its size or write time is no longer what it was when listed)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string pattern = (fs::temp_directory_path() / "tavrin-contents-check-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    fs::path app = dir / "app";
    write(app / "main.dll", padded(std::string(embedded_exec_module())));
    write(app / "bin" / "app.exe", padded(std::string(embedded_console_stub())));
    write(app / "data.txt", "data");
    write(dir / "out.exe", "previous");
    replaced_file = app / (r.exec ? "bin/app.exe" : "main.dll");
    replacement = r.replacement;
    std::string app_arg = app.string(), out_arg = (dir / "out.exe").string();
    std::vector<std::string> args = {"tavrin", "pack", "-q"};
    if (r.exec) {
      args.insert(args.end(), {"--exec", "bin/app.exe", app_arg, out_arg});
    } else {
      args.insert(args.end(), {app_arg, "main.dll", out_arg});
    }
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());

    after_pack_listing_for_tests = replace_listed_file;
    testing::internal::CaptureStderr();
    int status = run_pack_command(static_cast<int>(argv.size()), argv.data());
    std::string err = testing::internal::GetCapturedStderr();
    after_pack_listing_for_tests = nullptr;

    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_TRUE(read_whole_file((dir / "out.exe").string()) == "previous") << "the output was replaced";
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 2u) << "a temporary file was left";
    fs::remove_all(dir);
  }
}

}  // namespace
