// Reads back what a built launcher carries besides its code: the version
// record, the application manifest, the icon group, and the header
// settings of the link. Two fixture launchers: resources_default (no
// options) and resources_custom (its own company, product and PNG icon).
#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

namespace {

const wchar_t DEFAULT_LAUNCHER[] = L"resources_default.exe";
const wchar_t CUSTOM_LAUNCHER[] = L"resources_custom.exe";
const wchar_t *const LAUNCHERS[] = {DEFAULT_LAUNCHER, CUSTOM_LAUNCHER};

// The sizes every launcher's icon group must offer, in pixels square.
const int EXPECTED_ICON_SIZES[] = {16, 32, 48, 64, 128, 256};

// Starts at the highest byte and shifts down to the lowest, so the bytes 20 00 give 0x0020 = 32. A
// width above 8 would push bits out of the result. Reading past the end throws from at() instead
// of returning garbage.
uint64_t read_little_endian(const std::string &bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes.at(offset + i));
  return value;
}

// PNG stores its integers with the high byte first, unlike the PE and icon structures: 00 00 01 00
// is 256.
uint32_t read_big_endian_u32(const std::string &bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes.at(offset + i));
  return value;
}

// The launcher mapped as data, for its resources only; none of its code runs.
class ResourceModule {
 public:
  // A failed load leaves a null handle and reports nothing itself, so each test asserts on
  // handle() before it asks for resources.
  explicit ResourceModule(const wchar_t *launcher)
      : module_(LoadLibraryExW(fixture_path(launcher).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // A copy would free the same module handle a second time in its destructor.
  ResourceModule(const ResourceModule &) = delete;
  ResourceModule &operator=(const ResourceModule &) = delete;

  HMODULE handle() const { return module_; }

  // The bytes of one resource; empty when there is none.
  std::string load(const wchar_t *type, const wchar_t *name) const {
    // FindResourceW takes the name before the type, the reverse of this method's own parameters.
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const char *data = static_cast<const char *>(LockResource(loaded));
    // The locked data belongs to the mapped module. Copying it into a string, with the explicit
    // size because resources may contain zero bytes, lets the result outlive this object.
    return data == nullptr ? std::string() : std::string(data, SizeofResource(module_, found));
  }

  // The integer names of every resource of one type.
  std::vector<WORD> list_ids(const wchar_t *type) const {
    std::vector<WORD> ids;
    // The callback must convert to a plain function pointer, so it captures nothing and receives
    // the vector through the context argument. When the type has no resources the callback does
    // not run and the list stays empty.
    EnumResourceNamesW(
        module_, type,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) -> BOOL {
          // A string name is recorded as 0, which no integer id can be.
          reinterpret_cast<std::vector<WORD> *>(context)->push_back(
              IS_INTRESOURCE(name) ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)) : 0);
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&ids));
    return ids;
  }

 private:
  HMODULE module_;
};

// One string of the version record, in the record's first translation;
// "<missing>" when the record or the string is absent.
std::wstring query_version_string(const wchar_t *launcher, const wchar_t *key) {
  std::wstring path = fixture_path(launcher);
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  std::vector<char> record(size);
  // Size 0 means there is no version record. The pointers that VerQueryValueW hands out below
  // point into this buffer, so it has to stay alive until the text is copied.
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, record.data())) return L"<missing>";
  void *translation = nullptr;
  UINT length = 0;
  // A translation is a pair of 16-bit words, language then code page, so fewer than 4 bytes cannot
  // hold even one.
  if (!VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", &translation, &length) ||
      length < 4) {
    return L"<missing>";
  }
  const WORD *language_and_code_page = static_cast<const WORD *>(translation);
  wchar_t query[128];
  // Strings are filed under a block named by the two words as eight hex digits. Language 0x0409
  // with code page 0x04B0 gives the block 040904b0.
  swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", language_and_code_page[0],
           language_and_code_page[1], key);
  void *value = nullptr;
  if (!VerQueryValueW(record.data(), query, &value, &length)) return L"<missing>";
  const wchar_t *text = static_cast<const wchar_t *>(value);
  // The reported length may count the terminating null. Stopping at the first null keeps it out of
  // the result, which would otherwise compare unequal to the expected text.
  return std::wstring(text, wcsnlen(text, length));
}

TEST(ExecutableResources, VersionRecordCarriesTheBuildStrings) {
  struct Case {
    const wchar_t *launcher;
    const wchar_t *key;
    const wchar_t *expected;
  };
  const Case cases[] = {
      {DEFAULT_LAUNCHER, L"CompanyName", L"Tavrin"},
      {DEFAULT_LAUNCHER, L"ProductName", L"Tavrin Launcher"},
      {DEFAULT_LAUNCHER, L"FileVersion", L"1.0.0.0"},
      {DEFAULT_LAUNCHER, L"ProductVersion", L"1.0.0.0"},
      {DEFAULT_LAUNCHER, L"OriginalFilename", L"Tavrin Launcher.exe"},
      // Non-ASCII text must come through the resource compiler as UTF-16.
      {CUSTOM_LAUNCHER, L"CompanyName", L"N\u00f8rdlys S\u00f8ftware"},
      {CUSTOM_LAUNCHER, L"ProductName", L"Pixel Fox"},
      {CUSTOM_LAUNCHER, L"FileVersion", L"1.0.0.0"},
      {CUSTOM_LAUNCHER, L"ProductVersion", L"1.0.0.0"},
      {CUSTOM_LAUNCHER, L"OriginalFilename", L"Pixel Fox.exe"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(narrow(query_version_string(c.launcher, c.key)), narrow(c.expected))
        << narrow(c.launcher) << " " << narrow(c.key);
  }
}

// The numeric fields are stored apart from the strings and can disagree with them, so they are
// checked separately.
TEST(ExecutableResources, VersionNumbersMatchTheVersionStrings) {
  for (const wchar_t *launcher : LAUNCHERS) {
    SCOPED_TRACE(narrow(launcher));
    std::wstring path = fixture_path(launcher);
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_NE(size, 0u);
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, record.data()));
    void *value = nullptr;
    UINT length = 0;
    // A lone backslash selects the root block, the fixed-size structure that needs no translation.
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const VS_FIXEDFILEINFO *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The MS half packs the major number in its upper 16 bits and the minor in its lower 16; the
    // LS half does the same for the last two numbers.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);           // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  }
}

TEST(ExecutableResources, ManifestDeclaresWhatTheLauncherNeeds) {
  // Fragments are matched byte for byte, so spacing, quotes and attribute order in the manifest
  // matter. The longPathAware fragment starts at the closing bracket of the tag, which leaves room
  // for a namespace attribute.
  const char *const required[] = {
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      ">true</longPathAware>",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10
  };
  for (const wchar_t *launcher : LAUNCHERS) {
    ResourceModule module(launcher);
    ASSERT_NE(module.handle(), nullptr) << narrow(launcher);
    // The loader reads the process's manifest from type 24, id 1, only.
    EXPECT_EQ(module.list_ids(RT_MANIFEST), std::vector<WORD>{1}) << narrow(launcher);
    std::string manifest = module.load(RT_MANIFEST, MAKEINTRESOURCEW(1));
    for (const char *fragment : required) {
      EXPECT_NE(manifest.find(fragment), std::string::npos)
          << narrow(launcher) << ": no " << fragment << " in\n" << manifest;
    }
  }
}

// The images of a launcher's one icon group, in group order, with the
// size the group states for each; fails the test if the group is malformed.
struct IconImage {
  int size;
  std::string png;
};

// Results go through a pointer because the ASSERT macros only work in functions that return void.
// They leave just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
// well.
void read_icon_group(const ResourceModule &module, std::vector<IconImage> *images) {
  std::vector<WORD> groups = module.list_ids(RT_GROUP_ICON);
  ASSERT_EQ(groups.size(), 1u) << "icon groups";
  // list_ids records a string name as 0, and the load below can only look up an integer id.
  ASSERT_NE(groups[0], 0) << "the icon group has a string name";
  std::string group = module.load(RT_GROUP_ICON, MAKEINTRESOURCEW(groups[0]));
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(read_little_endian(group, 0, 2), 0u) << "reserved";
  EXPECT_EQ(read_little_endian(group, 2, 2), 1u) << "type: icon";
  const size_t count = read_little_endian(group, 4, 2);
  // Group entries are 14 bytes, against 16 in an icon file: the last field is a 2-byte resource id
  // in place of the 4-byte file offset. Six images make 6 + 6 * 14 = 90 bytes.
  const size_t entry_bytes = 14;
  ASSERT_EQ(group.size(), 6 + count * entry_bytes);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + i * entry_bytes;
    // Without the unsigned cast a side of 128 would read as -128 where char is signed.
    const int width = static_cast<uint8_t>(group[entry]);
    const int height = static_cast<uint8_t>(group[entry + 1]);
    SCOPED_TRACE("group entry " + std::to_string(i));
    EXPECT_EQ(width, height);
    EXPECT_EQ(read_little_endian(group, entry + 4, 2), 1u) << "planes";
    EXPECT_EQ(read_little_endian(group, entry + 6, 2), 32u) << "bits per pixel";
    const WORD id = static_cast<WORD>(read_little_endian(group, entry + 12, 2));
    // Each image is a separate RT_ICON resource named by the entry's id. A missing one loads as an
    // empty string and shows up in the size comparison that follows.
    std::string png = module.load(RT_ICON, MAKEINTRESOURCEW(id));
    EXPECT_EQ(png.size(), read_little_endian(group, entry + 8, 4)) << "image bytes, id " << id;
    // A width byte of 0 stands for 256.
    images->push_back({width == 0 ? 256 : width, png});
  }
}

TEST(ExecutableResources, IconGroupHoldsSixPngImages) {
  const std::string png_signature = "\x89PNG\r\n\x1a\n";
  // The explicit length is needed because the text begins with zero bytes, at which a plain C
  // string would end. 0x0d is the 13-byte length of the IHDR data.
  const std::string header_chunk = std::string("\0\0\0\x0dIHDR", 8);
  for (const wchar_t *launcher : LAUNCHERS) {
    SCOPED_TRACE(narrow(launcher));
    ResourceModule module(launcher);
    ASSERT_NE(module.handle(), nullptr);
    std::vector<IconImage> images;
    ASSERT_NO_FATAL_FAILURE(read_icon_group(module, &images));
    std::vector<int> sizes;
    for (const IconImage &image : images) {
      sizes.push_back(image.size);
      SCOPED_TRACE("image of " + std::to_string(image.size) + " pixels");
      // 26 bytes reach through the last field read here: 8 of signature, 8 of chunk length and
      // type, 4 each for width and height, then one each for depth and colour type.
      ASSERT_GE(image.png.size(), 26u);
      EXPECT_EQ(image.png.substr(0, 8), png_signature);
      EXPECT_EQ(image.png.substr(8, 8), header_chunk);
      EXPECT_EQ(read_big_endian_u32(image.png, 16), static_cast<uint32_t>(image.size)) << "width";
      EXPECT_EQ(read_big_endian_u32(image.png, 20), static_cast<uint32_t>(image.size)) << "height";
      EXPECT_EQ(image.png[24], 8) << "bits per channel";
      EXPECT_EQ(image.png[25], 6) << "colour type: RGBA";
    }
    // Sorting makes the order inside the group irrelevant, while a missing, extra or repeated size
    // still fails the comparison.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, std::vector<int>(std::begin(EXPECTED_ICON_SIZES), std::end(EXPECTED_ICON_SIZES)));
  }
}

struct Rgba {
  int r, g, b, a;
};

// Decodes one icon image the way the shell does and returns its pixel at
// (x, y); alpha -1 when Windows cannot make an icon of it.
Rgba sample_icon(const IconImage &image, int x, int y) {
  // Alpha -1 marks failure and cannot pass for a real pixel: the rows expecting alpha 0 allow no
  // tolerance, and the others expect 255.
  Rgba pixel = {0, 0, 0, -1};
  std::vector<BYTE> bytes(image.png.begin(), image.png.end());
  // The requested size equals the image's own, so no scaling blends neighbouring pixels into the
  // sample. 0x00030000 is the icon format version the function expects.
  HICON icon = CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()),
                                        /*fIcon=*/TRUE, /*dwVer=*/0x00030000, image.size,
                                        image.size, LR_DEFAULTCOLOR);
  if (icon == nullptr) return pixel;
  ICONINFO info;
  // GetIconInfo creates new bitmaps that the caller owns, so both are deleted below, apart from
  // the icon itself.
  if (GetIconInfo(icon, &info)) {
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = image.size;
    format.bmiHeader.biHeight = -image.size;  // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so size * 4 bytes per row is exact and the index
    // below can rely on it.
    std::vector<uint8_t> bgra(static_cast<size_t>(image.size) * image.size * 4);
    HDC screen = CreateCompatibleDC(nullptr);
    // An icon without a colour bitmap, or a copy of fewer rows than asked for, leaves the failure
    // value in place.
    if (info.hbmColor != nullptr &&
        GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(image.size), bgra.data(), &format,
                  DIB_RGB_COLORS) == image.size) {
      const uint8_t *p = &bgra[(static_cast<size_t>(y) * image.size + x) * 4];
      // GetDIBits delivers blue, green, red, alpha, so the first and third bytes trade places.
      pixel = {p[2], p[1], p[0], p[3]};
    }
    DeleteDC(screen);
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  return pixel;
}

TEST(ExecutableResources, IconImagesShowTheirArtworkAtEverySize) {
  struct Case {
    const wchar_t *launcher;
    const char *where;
    double x, y;  // fraction of the side, from the top left
    Rgba expected;
    int tolerance;  // per channel
  };
  // The colour below the bar follows from the gradient at 0.9 of the height: red 43 - 23 * 0.9 =
  // 22, green 163 - 69 * 0.9 = 101, blue 176 - 61 * 0.9 = 121. The tolerance absorbs the shift to
  // the nearest pixel centre, for instance 14.5 / 16 = 0.906 in the smallest image.
  const Case cases[] = {
      // The default artwork: a rounded square with a bar below a chevron.
      {DEFAULT_LAUNCHER, "outside the rounded corner", 0.0, 0.0, {0, 0, 0, 0}, 0},
      {DEFAULT_LAUNCHER, "on the bar", 0.5, 0.71, {255, 255, 255, 255}, 0},
      {DEFAULT_LAUNCHER, "below the bar", 0.5, 0.9, {22, 101, 121, 255}, 8},
      // The user's PNG: opaque orange on the left, transparent on the right.
      {CUSTOM_LAUNCHER, "left half", 0.25, 0.5, {0xF0, 0x80, 0x10, 0xFF}, 0},
      {CUSTOM_LAUNCHER, "right half", 0.75, 0.5, {0, 0, 0, 0}, 0},
  };
  for (const Case &c : cases) {
    ResourceModule module(c.launcher);
    ASSERT_NE(module.handle(), nullptr) << narrow(c.launcher);
    std::vector<IconImage> images;
    ASSERT_NO_FATAL_FAILURE(read_icon_group(module, &images));
    for (const IconImage &image : images) {
      // Truncation picks the pixel containing the point: 0.71 of 16 is 11.36, so row 11. Fractions
      // must stay below 1, or the index would leave the image.
      int x = static_cast<int>(c.x * image.size);
      int y = static_cast<int>(c.y * image.size);
      Rgba got = sample_icon(image, x, y);
      Rgba want = c.expected;
      bool matches = abs(got.r - want.r) <= c.tolerance && abs(got.g - want.g) <= c.tolerance &&
                  abs(got.b - want.b) <= c.tolerance && abs(got.a - want.a) <= c.tolerance;
      // A fully transparent pixel may keep any colour.
      if (want.a == 0 && got.a == 0) matches = true;
      EXPECT_TRUE(matches) << narrow(c.launcher) << ", " << c.where << ", " << image.size
                        << " pixels, at (" << x << ", " << y << "): got " << got.r << " " << got.g
                        << " " << got.b << " " << got.a;
    }
  }
}

TEST(ExecutableResources, HeaderHasTheLaunchersLinkSettings) {
  struct Field {
    const char *name;
    size_t offset;  // in the 64-bit optional header
    size_t width;
    uint64_t expected;
  };
  // Magic identifies the 64-bit layout, on which the offsets of the other fields depend.
  const Field fields[] = {
      {"Magic", offsetof(IMAGE_OPTIONAL_HEADER64, Magic), 2, IMAGE_NT_OPTIONAL_HDR64_MAGIC},
      {"Subsystem", offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem), 2, IMAGE_SUBSYSTEM_WINDOWS_GUI},
      {"SizeOfStackReserve", offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfStackReserve), 8, 0x968000},
      {"FileAlignment", offsetof(IMAGE_OPTIONAL_HEADER64, FileAlignment), 4, 4096},
  };
  for (const wchar_t *launcher : LAUNCHERS) {
    std::string image = read_file(fixture_path(launcher));
    // The DOS header takes 0x40 bytes, and its last field, at 0x3C, holds the offset of the PE
    // signature.
    ASSERT_GE(image.size(), 0x40u) << narrow(launcher);
    const size_t nt_headers = read_little_endian(image, 0x3C, 4);
    // The length of 4 keeps the two zero bytes in the expected signature. An offset beyond the end
    // of the file makes substr throw, which also fails the test.
    ASSERT_EQ(image.substr(nt_headers, 4), std::string("PE\0\0", 4)) << narrow(launcher);
    // The optional header follows the 4-byte signature and the 20-byte file header, so it starts
    // 24 bytes after the signature's offset.
    const size_t optional_header = nt_headers + 4 + sizeof(IMAGE_FILE_HEADER);
    for (const Field &field : fields) {
      EXPECT_EQ(read_little_endian(image, optional_header + field.offset, field.width),
                field.expected)
          << narrow(launcher) << " " << field.name;
    }
  }
}

}  // namespace
