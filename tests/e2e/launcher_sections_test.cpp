// A launcher finds its block and build information as sections of its own
// image. Launchers damaged at the byte level (copies of a written one) and
// the bare prebuilt launcher end with a fixed message and exit code 2, and
// write nothing.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>

#include "common/build_info_area.h"
#include "common/pe_image.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

const char NO_HEADER[] = "Error, couldn't find attached data header.\r\n";
const char BAD_BUILD_INFO[] = "Error, couldn't read the launcher's build information.\r\n";

// The view borrows the string's bytes, so the image must outlive it and keep its size. With mapped
// false the bytes are laid out as in the file, not as loaded in memory.
pe_view view_of(const std::string &image) {
  return {reinterpret_cast<const unsigned char *>(image.data()), image.size(), /*mapped=*/false};
}

// The file offset of the section's header and of its contents.
void locate_section(const std::string &image, const char *name, size_t *header, size_t *contents) {
  pe_view view = view_of(image);
  pe_headers headers;
  // A failed ASSERT leaves only this helper, not the test that called it, so callers have to check
  // for a fatal failure themselves.
  ASSERT_TRUE(read_pe_headers(view, &headers));
  for (size_t i = 0; i < headers.section_count; ++i) {
    pe_section section = read_pe_section(view, headers, i);
    if (strcmp(section.name, name) != 0) continue;
    *header = headers.section_table_offset + i * SECTION_HEADER_BYTES;
    *contents = section.raw_offset;
    return;
  }
  // Reached when no section name matches; header and contents then keep the values the caller gave
  // them.
  FAIL() << "no section " << name;
}

// Writes the value in little-endian order, lowest byte first: 0x2000 becomes 00 20 00 00. The
// image must already hold four bytes from at on.
void put_u32(std::string &image, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(LauncherSections, DamagedSectionsEndWithAFixedMessage) {
  struct Case {
    const char *what;
    const char *section;
    // Both offsets count from the start of the whole file image, so a row can change either the
    // section's table entry or its data.
    std::function<void(std::string &, size_t header, size_t contents)> damage;
    const char *expected;  // nullptr: the launcher goes on past its sections
  };
  // A PE section header starts with an eight-byte name, so writing at header + 6 or header + 1
  // renames the section and a lookup by name misses it. The virtual size follows at header + 8.
  const Case cases[] = {
      {"undamaged", BLOCK_SECTION_NAME, [](std::string &, size_t, size_t) {}, nullptr},
      {"no block section", BLOCK_SECTION_NAME, [](std::string &image, size_t header, size_t) { image[header + 6] = 'x'; },
       NO_HEADER},
      {"no build information", BUILD_INFO_SECTION_NAME,
       [](std::string &image, size_t header, size_t) { image[header + 1] = 'T'; }, BAD_BUILD_INFO},
      {"magic", BUILD_INFO_SECTION_NAME, [](std::string &image, size_t, size_t at) { image[at] = 't'; },
       BAD_BUILD_INFO},
      {"layout version", BUILD_INFO_SECTION_NAME,
       [](std::string &image, size_t, size_t at) { image[at + BUILD_INFO_AT_VERSION] = 9; }, BAD_BUILD_INFO},
      {"string beyond the section", BUILD_INFO_SECTION_NAME,
       [](std::string &image, size_t, size_t at) { put_u32(image, at + BUILD_INFO_AT_STRINGS, 0x2000); },
       BAD_BUILD_INFO},
      {"section shorter than its header", BUILD_INFO_SECTION_NAME,
       [](std::string &image, size_t header, size_t) { put_u32(image, header + 8, 40); }, BAD_BUILD_INFO},
  };
  std::string good = read_file(fixture_path(L"header_kay.exe"));
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("row ") + c.what);
    // Each row damages its own copy, so no change carries over into the next row.
    std::string image = good;
    size_t header = 0;
    size_t contents = 0;
    // Runs before the damage, since a renamed section could no longer be found. Stopping here on
    // failure also keeps the damage from being written at offset 0.
    ASSERT_NO_FATAL_FAILURE(locate_section(image, c.section, &header, &contents));
    c.damage(image, header, contents);
    std::wstring temp = make_temp_dir(L"sections");
    std::wstring launcher = temp + L"\\damaged.exe";
    write_file(launcher, image);
    // The damaged launcher itself lies in temp, so the run gets a subfolder of its own; otherwise
    // the check for an empty tree would find damaged.exe.
    std::wstring run_temp = temp + L"\\temp";
    CreateDirectoryW(run_temp.c_str(), nullptr);
    process_result result = run_process(launcher_start_options(launcher, make_command_line(launcher, {}), run_temp));
    // The undamaged row is the control: it shows that copying and rewriting the file does not by
    // itself bring up either message. Its exit code is not checked.
    if (c.expected == nullptr) {
      EXPECT_EQ(result.out.find("Error, couldn't read the launcher's"), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("attached data header"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.exit_code, 2u);
      EXPECT_EQ(result.out, c.expected);
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(list_tree(run_temp).empty());
    }
    remove_tree(temp);
  }
}

TEST(LauncherSections, TheBarePrebuiltLauncherHasNoBlock) {
  std::wstring temp = make_temp_dir(L"sections");
  std::wstring launcher = fixture_path(L"bare_stub.exe");
  process_result result = run_process(launcher_start_options(launcher, make_command_line(launcher, {}), temp));
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, NO_HEADER);
  EXPECT_TRUE(list_tree(temp).empty());
  remove_tree(temp);
}

}  // namespace
