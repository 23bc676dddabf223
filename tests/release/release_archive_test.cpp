// The release archives as a user meets them. Each is unpacked into an empty
// folder below /tmp, far from the repository; only the example
// application's built files are copied in beside it; the unpacked tavrin
// (the Linux program on the host, tavrin.exe under Wine with Windows paths)
// packs the example there, with an environment that reaches nothing of the
// repository or the build tree; and the launcher it wrote runs. The
// launcher must equal, byte for byte, the one this build's own tavrin
// wrote of the same folder (fixtures/example.exe).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

const std::wstring VERSION = widen(TAVRIN_VERSION);
const std::wstring TOP = L"tavrin-" + VERSION;

// Generous limits: CI's two cores under Wine are slow and noisy.
constexpr DWORD RUN_LIMIT_MS = 300000;

// Wine shows the host's root as drive Z:.
std::wstring windows_path_of_host_file(const std::string &unix_path) {
  std::wstring path = L"Z:" + widen(unix_path);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::wstring lower(std::wstring text) {
  for (wchar_t &c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Changes that take out of a started program's environment every variable
// whose value names the repository or the build tree (Wine's own aside,
// which lead to the prefix), and give it the system's PATH alone.
std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment_far_from_repository() {
  std::vector<std::wstring> repository_paths;
  for (const char *root : {TAVRIN_SOURCE_DIR, TAVRIN_BUILD_DIR}) {
    repository_paths.push_back(lower(widen(root)));
    repository_paths.push_back(lower(windows_path_of_host_file(root)));
  }
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> changes;
  wchar_t *block = GetEnvironmentStringsW();
  for (const wchar_t *entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    std::size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    std::wstring name = text.substr(0, equals);
    std::wstring value = lower(text.substr(equals + 1));
    if (lower(name).rfind(L"wine", 0) == 0) continue;
    for (const std::wstring &path : repository_paths) {
      if (value.find(path) != std::wstring::npos) {
        changes.push_back({name, std::nullopt});
        break;
      }
    }
  }
  FreeEnvironmentStringsW(block);
  changes.push_back({L"PATH", L"C:\\windows\\system32;C:\\windows"});
  return changes;
}

tool_result run_windows_tool(const std::wstring &program, const std::vector<std::wstring> &args,
                             const std::wstring &folder, const std::wstring &temp) {
  process_options options;
  options.application = program;
  options.command_line = make_command_line(program, args);
  options.current_directory = folder;
  options.environment = environment_far_from_repository();
  options.environment.push_back({L"TEMP", temp});
  options.environment.push_back({L"TMP", temp});
  options.timeout_ms = RUN_LIMIT_MS;
  process_result result = run_process(options);
  EXPECT_FALSE(result.timed_out) << narrow(options.command_line);
  return {result.exit_code, result.out, result.err};
}

// The shared libraries that readelf -d lists as NEEDED.
std::vector<std::string> needed_libraries(const std::string &dynamic_section) {
  std::vector<std::string> found;
  std::istringstream lines(dynamic_section);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    std::size_t from = line.find('[', open);
    std::size_t to = line.find(']', from);
    if (from != std::string::npos && to != std::string::npos) found.push_back(line.substr(from + 1, to - from - 1));
  }
  return found;
}

// A release's README is the repository's with, after its title, a note
// naming the commit it was built from.
bool release_readme_names_its_commit(const std::string &release, const std::string &source) {
  std::size_t title_end = source.find('\n');
  if (title_end == std::string::npos || release.compare(0, title_end + 1, source, 0, title_end + 1) != 0) return false;
  const std::string note = "\n> This is the README of the tavrin " + narrow(VERSION) + " release, built from commit ";
  if (release.compare(title_end + 1, note.size(), note) != 0) return false;
  std::size_t hash = title_end + 1 + note.size();
  if (hash + 40 > release.size()) return false;
  for (std::size_t i = hash; i < hash + 40; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(release[i])) || std::isupper(static_cast<unsigned char>(release[i]))) {
      return false;
    }
  }
  std::size_t line_end = release.find('\n', hash);
  if (line_end == std::string::npos) return false;
  std::string rest = release.substr(hash + 40, line_end - hash - 40);
  if (rest != " of Tavrin's source." && rest != " of Tavrin's source, with changes not committed.") return false;
  return release.compare(line_end + 1, std::string::npos, source, title_end + 1, std::string::npos) == 0;
}

struct archive_case {
  const char *name;
  std::vector<std::string> unpack;    // host command, run in the empty folder
  std::wstring program;               // below the top folder
  bool windows_program;               // run under Wine, else on the host
  std::vector<std::wstring> licenses; // the files of licenses/
};

// A folder of the test's own below /tmp: the empty folder the archive is
// unpacked into, a scratch folder for the host runs, and the launcher's
// temporary folder.
class ReleaseArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = L"Z:\\tmp\\tavrin-release-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
    unpacked_ = top_ + L"\\unpacked";
    scratch_ = top_ + L"\\scratch";
    temp_ = top_ + L"\\temp";
    for (const std::wstring &folder : {top_, unpacked_, scratch_, temp_}) {
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << narrow(folder) << ": " << GetLastError();
    }
  }
  void TearDown() override { EXPECT_TRUE(remove_tree(top_)) << narrow(top_); }

  // Empties the unpack and temporary folders for the next row.
  void start_row() {
    ASSERT_TRUE(remove_tree(unpacked_) && remove_tree(temp_));
    ASSERT_TRUE(CreateDirectoryW(unpacked_.c_str(), nullptr) && CreateDirectoryW(temp_.c_str(), nullptr));
  }

  // The unpacked tavrin, run from the unpacked folder.
  tool_result run_tavrin(const archive_case &row, const std::vector<std::wstring> &args) {
    if (row.windows_program) {
      return run_windows_tool(unpacked_ + L"\\" + TOP + L"\\" + row.program, args, unpacked_, temp_);
    }
    std::vector<std::string> narrow_args;
    for (const std::wstring &arg : args) narrow_args.push_back(narrow(arg));
    return run_linux_program(unpacked_, scratch_, "./" + narrow(TOP) + "/" + narrow(row.program), narrow_args,
                             /*bare_environment=*/true);
  }

  // A file of the unpacked folder as the row's tavrin is given it: a full
  // Windows path for tavrin.exe, a relative one for the Linux program.
  std::wstring path_for(const archive_case &row, const std::wstring &name) const {
    return row.windows_program ? unpacked_ + L"\\" + name : name;
  }

  tool_result run_host(const std::vector<std::string> &command) {
    return run_linux_program(unpacked_, scratch_, command[0], {command.begin() + 1, command.end()},
                             /*bare_environment=*/true);
  }

  std::wstring top_, unpacked_, scratch_, temp_;
};

TEST_F(ReleaseArchive, UnpackedFarFromTheRepositoryPacksAndRunsTheExample) {
  const std::vector<archive_case> rows = {
      {"linux", {"tar", "-xzf", TAVRIN_LINUX_ARCHIVE}, L"tavrin", false,
       {L"GPL-2.txt", L"GPL-3.txt", L"LGPL-2.1.txt", L"gcc-runtime-linux.txt", L"gcc-runtime-windows.txt",
        L"glibc.txt", L"libpng.txt", L"mingw-w64.txt", L"zlib.txt", L"zstd.txt"}},
      {"windows", {"unzip", "-q", TAVRIN_WINDOWS_ARCHIVE}, L"tavrin.exe", true,
       {L"GPL-3.txt", L"gcc-runtime-windows.txt", L"libpng.txt", L"mingw-w64.txt", L"zlib.txt", L"zstd.txt"}},
  };
  const std::string built_launcher = read_file(fixture_path(L"example.exe"));
  ASSERT_FALSE(built_launcher.empty());
  for (const archive_case &row : rows) {
    SCOPED_TRACE(row.name);
    start_row();

    // One top folder: the program, the README, the licence, the launchers'
    // notices, the CMake package, the licence texts.
    tool_result unpacked = run_host(row.unpack);
    ASSERT_EQ(unpacked.exit_code, 0u) << describe(unpacked);
    std::vector<std::wstring> expected = {TOP + L"\\",
                                          TOP + L"\\LAUNCHER-NOTICES.txt",
                                          TOP + L"\\LICENSE",
                                          TOP + L"\\README.md",
                                          TOP + L"\\lib\\",
                                          TOP + L"\\lib\\cmake\\",
                                          TOP + L"\\lib\\cmake\\Tavrin\\",
                                          TOP + L"\\lib\\cmake\\Tavrin\\TavrinConfig.cmake",
                                          TOP + L"\\lib\\cmake\\Tavrin\\TavrinConfigVersion.cmake",
                                          TOP + L"\\lib\\cmake\\Tavrin\\TavrinLauncher.cmake",
                                          TOP + L"\\licenses\\",
                                          TOP + L"\\" + row.program};
    for (const std::wstring &license : row.licenses) expected.push_back(TOP + L"\\licenses\\" + license);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_tree(unpacked_), expected);
    EXPECT_TRUE(release_readme_names_its_commit(read_file(unpacked_ + L"\\" + TOP + L"\\README.md"),
                                                read_file(widen(TAVRIN_README_PATH))))
        << "README.md is not the repository's with a note naming the commit";
    for (const char *file : {"LICENSE", "LAUNCHER-NOTICES.txt=resources/launcher_notices.txt",
                             "lib/cmake/Tavrin/TavrinConfig.cmake=cmake/package/TavrinConfig.cmake",
                             "lib/cmake/Tavrin/TavrinLauncher.cmake=cmake/package/TavrinLauncher.cmake"}) {
      std::string entry = file;
      std::size_t equals = entry.find('=');
      std::string in_archive = entry.substr(0, equals);
      std::string in_source = equals == std::string::npos ? entry : entry.substr(equals + 1);
      std::replace(in_archive.begin(), in_archive.end(), '/', '\\');
      EXPECT_TRUE(read_file(unpacked_ + L"\\" + TOP + L"\\" + widen(in_archive)) ==
                  read_file(widen(TAVRIN_SOURCE_DIR "/" + in_source)))
          << in_archive << " differs from the repository's " << in_source;
    }
    for (const std::wstring &license : row.licenses) {
      EXPECT_FALSE(read_file(unpacked_ + L"\\" + TOP + L"\\licenses\\" + license).empty()) << narrow(license);
    }

    // Only the example application's files come in beside it.
    tool_result copied = run_host({"cp", "-R", TAVRIN_EXAMPLE_APP_DIR, "app"});
    ASSERT_EQ(copied.exit_code, 0u) << describe(copied);

    tool_result version = run_tavrin(row, {L"--version"});
    EXPECT_EQ(version.exit_code, 0u) << describe(version);
    EXPECT_EQ(version.out, "tavrin " + narrow(VERSION) + "\n") << describe(version);

    // Folder -> launcher in one step, as the README shows a new user.
    tool_result written =
        run_tavrin(row, {L"pack", path_for(row, L"app"), L"example_app.dll", path_for(row, L"example.exe")});
    ASSERT_EQ(written.exit_code, 0u) << describe(written);
    std::wstring launcher = unpacked_ + L"\\example.exe";
    EXPECT_TRUE(read_file(launcher) == built_launcher) << "the launcher differs from fixtures/example.exe";

    process_options start = launcher_start_options(launcher, L"example.exe hello \"two words\" --exit 3", temp_);
    for (const auto &change : environment_far_from_repository()) start.environment.push_back(change);
    start.timeout_ms = RUN_LIMIT_MS;
    process_result ran = run_process(start);
    EXPECT_FALSE(ran.timed_out);
    EXPECT_EQ(ran.exit_code, 3u) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    for (const char *line : {"argv[2] \"two words\"\n", "greeting Hello from example_greeting.dll\n", "exit 3\n"}) {
      EXPECT_NE(ran.out.find(line), std::string::npos) << line << " not in:\n" << ran.out;
    }
    EXPECT_TRUE(list_tree(temp_).empty()) << "the launcher left its folder behind";

    if (!row.windows_program) {
      tool_result dynamic = run_host({"readelf", "-d", narrow(TOP) + "/" + narrow(row.program)});
      ASSERT_EQ(dynamic.exit_code, 0u) << describe(dynamic);
      // Fully static, glibc included: no shared library at all, so that
      // it runs whatever the distribution's glibc.
      EXPECT_EQ(needed_libraries(dynamic.out), std::vector<std::string>{}) << dynamic.out;
    }
  }
}

}  // namespace
