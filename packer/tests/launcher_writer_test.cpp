// The pieces of tavrin exe that need no Windows: version numbers, the PE
// checks on the images tavrin carries, the PE reader on damaged headers,
// and what the launcher writer refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/pe_image.h"
#include "packer/image/embedded_files.h"
#include "packer/image/launcher_build_info.h"
#include "packer/image/launcher_writer.h"
#include "packer/image/pe_checks.h"
#include "packer/image/version_record.h"

namespace {

TEST(LauncherWriter, VersionNumbersComeFromTheVersionString) {
  struct Case {
    std::u16string text;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {u"1.0.0.0", 0x0001000000000000ull},
      {u"1.2.3.4", 0x0001000200030004ull},
      {u"2.5", 0x0002000500000000ull},
      {u"", 0},
      {u"1..2", 0x0001000000020000ull},
      {u"v3.1-beta.7", 0x0003000100070000ull},
      {u"1.2.3.4.5", 0x0001000200030004ull},
      {u"70000.1", 0xFFFF000100000000ull},
      {u"99999999999999999999.1", 0xFFFF000100000000ull},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(version_numbers(c.text), c.expected) << "row \"" << std::string(c.text.begin(), c.text.end()) << "\"";
  }
}

TEST(LauncherWriter, FileStampFollowsTheContentIdentifier) {
  EXPECT_EQ(make_file_stamp(0), FILE_STAMP_BASE);
  // Only the low 27 bits of the last 8 hex digits count, in 2-second steps.
  EXPECT_EQ(make_file_stamp(0xFFFFFFFF00000001ull), FILE_STAMP_BASE + 2 * 10000000ull);
  EXPECT_EQ(make_file_stamp(0x00000000F8000000ull), FILE_STAMP_BASE);
  EXPECT_EQ(make_file_stamp(0x0000000007FFFFFFull), FILE_STAMP_BASE + 0x7FFFFFFull * 2 * 10000000ull);
  EXPECT_EQ(format_content_id(0x00AB00000000CDEFull), "00ab00000000cdef");
}

TEST(LauncherWriter, ImagesTavrinCarriesPassTheirChecks) {
  EXPECT_EQ(check_launcher_stub(embedded_gui_stub()), "");
  EXPECT_EQ(check_launcher_stub(embedded_console_stub()), "");
  EXPECT_EQ(check_main_module(embedded_exec_module()), "");
  EXPECT_EQ(check_main_module(embedded_gui_stub()), "is a program, not a DLL");
  EXPECT_EQ(check_exec_program(embedded_console_stub()), "");
  EXPECT_EQ(check_exec_program(embedded_exec_module()), "a DLL, not a program");
}

TEST(LauncherWriter, DamagedHeadersAreRefusedWithoutReadingOutside) {
  const std::string stub(embedded_gui_stub());
  const std::size_t nt = 0x80;  // where the stub's linker puts them; checked below
  ASSERT_EQ(stub.compare(nt, 4, std::string("PE\0\0", 4)), 0);
  struct Case {
    const char *what;
    std::string image;
  };
  auto patched = [&](std::size_t at, const std::string &bytes) {
    std::string image = stub;
    image.replace(at, bytes.size(), bytes);
    return image;
  };
  const Case cases[] = {
      {"empty", ""},
      {"cut in the DOS header", stub.substr(0, 40)},
      {"no MZ", patched(0, "ZM")},
      {"PE headers beyond the end", patched(0x3C, std::string("\xF0\xFF\xFF\x7F", 4))},
      {"cut in the section table", stub.substr(0, nt + 24 + 240 + 40)},
      {"section count beyond the headers", patched(nt + 6, std::string("\xFF\xFF", 2))},
  };
  for (const Case &c : cases) {
    pe_view view = {reinterpret_cast<const unsigned char *>(c.image.data()), c.image.size(), false};
    pe_headers headers;
    EXPECT_FALSE(read_pe_headers(view, &headers)) << "row " << c.what;
    EXPECT_NE(check_main_module(c.image), "") << "row " << c.what;
    EXPECT_NE(check_launcher_stub(c.image), "") << "row " << c.what;
  }
}

// A 32-bit (PE32) DLL's headers, by hand: a DOS header pointing at 0x40,
// the file header, and an optional header of 0xE0 bytes with 16 data
// directories; `certificate_size` in the certificate table's entry.
std::string pe32_headers(std::uint32_t certificate_size) {
  std::string image(0x40 + 4 + 20 + 0xE0, '\0');
  auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
  };
  image[0] = 'M';
  image[1] = 'Z';
  put(0x3C, 0x40, 4);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  put(0x44, 0x14C, 2);        // machine: x86
  put(0x44 + 16, 0xE0, 2);    // optional header size
  put(0x44 + 18, 0x2102, 2);  // executable, 32-bit, DLL
  const std::size_t optional = 0x44 + 20;
  put(optional, PE_OPTIONAL_MAGIC_PE32, 2);
  put(optional + 92, 16, 4);
  put(optional + 96 + 8 * PE_DIRECTORY_CERTIFICATE + 4, certificate_size, 4);
  return image;
}

// pack --sign-app-files signs what has no signature yet: any Windows image,
// 32 or 64 bits, executable or DLL; never a signed one nor another file.
TEST(LauncherWriter, UnsignedImagesAreTold) {
  const std::string stub(embedded_gui_stub());
  const std::size_t nt = 0x80;  // where the stub's linker puts them
  ASSERT_EQ(stub.compare(nt, 4, std::string("PE\0\0", 4)), 0);
  std::string signed_stub = stub;
  signed_stub[nt + 24 + OPTIONAL_DIRECTORIES + 8 * PE_DIRECTORY_CERTIFICATE + 4] = '\x10';
  std::string unknown_magic = stub;
  unknown_magic[nt + 24] = '\x07';
  unknown_magic[nt + 25] = '\x01';
  struct Case {
    const char *what;
    std::string image;
    bool unsigned_image;
  };
  const Case cases[] = {
      {"a PE32+ program", stub, true},
      {"a PE32+ DLL", std::string(embedded_exec_module()), true},
      {"a PE32+ program with a certificate table", signed_stub, false},
      {"a PE32 DLL", pe32_headers(0), true},
      {"a PE32 DLL with a certificate table", pe32_headers(0x200), false},
      {"an optional header of another kind", unknown_magic, false},
      {"MZ and text", "MZ, but no more", false},
      {"a text file", "hello\n", false},
      {"empty", "", false},
      {"cut in the section table", stub.substr(0, nt + 24 + 240 + 40), false},
  };
  for (const Case &c : cases) EXPECT_EQ(is_unsigned_pe_image(c.image), c.unsigned_image) << "row " << c.what;
}

TEST(LauncherWriter, AStubThatCannotServeIsRefused) {
  const std::string stub(embedded_gui_stub());
  struct Case {
    const char *what;
    std::string image;
    const char *expected;
  };
  const Case cases[] = {
      {"a DLL", std::string(embedded_exec_module()), "a DLL, not a program"},
      {"data after the last section", stub + "signature", "data after its last section"},
      {"written already", "", "it has such sections already"},
  };
  for (const Case &c : cases) {
    std::string image = c.image;
    if (image.empty()) {
      launcher_resources resources{embedded_default_icon(), embedded_manifest(), {u"a", u"b", u"1", u"1"}};
      image = join_launcher_image(write_launcher_image(stub, "KAY", "", resources));
      // Its resources come first in the refusals; clear the directory.
      std::size_t directory = 0x80 + 24 + OPTIONAL_DIRECTORIES + PE_DIRECTORY_RESOURCE * 8;
      image.replace(directory, 8, std::string(8, '\0'));
    }
    EXPECT_EQ(check_launcher_stub(image), c.expected) << "row " << c.what;
  }
}

// The checksum as the format defines it: 16-bit words one by one, the
// carry folded at every step.
std::uint32_t reference_checksum(const std::string &image, std::size_t field) {
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at < image.size(); at += 2) {
    if (at == field || at == field + 2) continue;
    std::uint32_t word = static_cast<unsigned char>(image[at]);
    if (at + 1 < image.size()) word |= static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(image.size());
}

TEST(LauncherWriter, ChecksumHoldsForBlocksOfAnyLength) {
  const std::string stub(embedded_gui_stub());
  launcher_resources resources{embedded_default_icon(), embedded_manifest(), {u"a", u"b", u"1", u"1"}};
  std::string block = "KAY";
  for (int length = 3; length <= 4100; length += length < 20 ? 1 : 1021) {
    block.resize(static_cast<std::size_t>(length), '\xFF');
    std::string image = join_launcher_image(write_launcher_image(stub, block, "TAVRINFO", resources));
    pe_view view = {reinterpret_cast<const unsigned char *>(image.data()), image.size(), false};
    pe_headers headers;
    ASSERT_TRUE(read_pe_headers(view, &headers));
    std::size_t field = headers.optional_header_offset + OPTIONAL_CHECKSUM;
    EXPECT_EQ(read_u32_le(view.bytes + field), reference_checksum(image, field)) << "row block of " << length << " bytes";
  }
}

// The launcher written around a block that is not in memory, from its size
// and its checksum summed in pieces of any length, is the one written
// around the block's bytes.
TEST(LauncherWriter, ImageAroundABlockIsTheImageOfTheBlock) {
  const std::string stub(embedded_console_stub());
  launcher_resources resources{embedded_default_icon(), embedded_manifest(), {u"a", u"b", u"1", u"1"}};
  for (std::size_t length : {3u, 4u, 4095u, 4096u, 4097u, 70001u}) {
    std::string block = "KAY";
    for (std::size_t i = block.size(); i < length; ++i) block.push_back(static_cast<char>(i * 7 + i / 251));
    std::string whole = join_launcher_image(write_launcher_image(stub, block, "TAVRINFO", resources));
    for (std::size_t piece : {1u, 2u, 3u, 1000u, 4097u}) {
      pe_checksum_pieces sum;
      for (std::size_t at = 0; at < block.size(); at += piece) {
        add_pe_checksum_piece(sum, block.data() + at, std::min(piece, block.size() - at));
      }
      launcher_image around =
          write_launcher_image_around(stub, block.size(), finish_pe_checksum_pieces(sum), "TAVRINFO", resources);
      EXPECT_TRUE(around.block.empty());
      EXPECT_TRUE(around.head + block + around.tail == whole)
          << "row block of " << length << " bytes summed in pieces of " << piece;
    }
  }
}

}  // namespace
