#include "packer/image/pe_checks.h"

#include <cstdio>

#include "common/pe_image.h"

namespace {

pe_view view_of(std::string_view image) {
  return {reinterpret_cast<const unsigned char *>(image.data()), image.size(), /*mapped=*/false};
}

std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case PE_MACHINE_I386: return "IMAGE_FILE_MACHINE_I386";
    case PE_MACHINE_ARM64: return "IMAGE_FILE_MACHINE_ARM64";
    case 0x1C0: return "IMAGE_FILE_MACHINE_ARM";
    case 0x1C4: return "IMAGE_FILE_MACHINE_ARMNT";
    case 0x200: return "IMAGE_FILE_MACHINE_IA64";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%x", machine);
      return text;
    }
  }
}

// Where the data directories begin in each kind of optional header, and
// where their count lies.
constexpr std::size_t PE32_DIRECTORY_COUNT_AT = 92;
constexpr std::size_t PE32_DIRECTORIES_AT = 96;

}  // namespace

std::string check_main_module(std::string_view image) {
  pe_view view = view_of(image);
  pe_headers headers;
  if (!read_pe_headers(view, &headers)) return "is not a Windows DLL (no valid PE headers)";
  if (headers.machine != PE_MACHINE_AMD64) {
    return "is built for " + machine_name(headers.machine) + ", not x86-64 (IMAGE_FILE_MACHINE_AMD64)";
  }
  if (headers.optional_magic != PE_OPTIONAL_MAGIC_PE32_PLUS) return "is not a 64-bit (PE32+) image";
  if ((headers.characteristics & PE_CHARACTERISTIC_DLL) == 0) return "is a program, not a DLL";
  if (!pe_exports_name(view, headers, MAIN_MODULE_ENTRY_NAME)) {
    return std::string("does not export run_code; the launcher calls ") + MAIN_MODULE_ENTRY_SIGNATURE;
  }
  return "";
}

std::string check_exec_program(std::string_view image) {
  pe_view view = view_of(image);
  pe_headers headers;
  if (!read_pe_headers(view, &headers)) return "not a Windows executable: no valid PE headers";
  if (headers.machine != PE_MACHINE_AMD64) return "built for " + machine_name(headers.machine);
  if (headers.optional_magic != PE_OPTIONAL_MAGIC_PE32_PLUS) return "not a 64-bit (PE32+) image";
  if ((headers.characteristics & PE_CHARACTERISTIC_EXECUTABLE) == 0) return "not an executable image";
  if ((headers.characteristics & PE_CHARACTERISTIC_DLL) != 0) return "a DLL, not a program";
  return "";
}

bool is_unsigned_pe_image(std::string_view image) {
  pe_view view = view_of(image);
  pe_headers headers;
  if (!read_pe_headers(view, &headers)) return false;
  std::size_t count_at = 0;
  std::size_t directories_at = 0;
  if (headers.optional_magic == PE_OPTIONAL_MAGIC_PE32_PLUS) {
    count_at = OPTIONAL_DIRECTORY_COUNT;
    directories_at = OPTIONAL_DIRECTORIES;
  } else if (headers.optional_magic == PE_OPTIONAL_MAGIC_PE32) {
    count_at = PE32_DIRECTORY_COUNT_AT;
    directories_at = PE32_DIRECTORIES_AT;
  } else {
    return false;
  }
  // read_pe_headers made sure the optional header lies within the image.
  std::size_t optional_size = headers.section_table_offset - headers.optional_header_offset;
  std::size_t entry_at = directories_at + 8 * PE_DIRECTORY_CERTIFICATE;
  if (optional_size < count_at + 4) return false;
  const unsigned char *optional = view.bytes + headers.optional_header_offset;
  if (read_u32_le(optional + count_at) <= PE_DIRECTORY_CERTIFICATE || optional_size < entry_at + 8) return true;
  return read_u32_le(optional + entry_at + 4) == 0;
}
