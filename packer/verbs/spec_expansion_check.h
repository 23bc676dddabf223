// The check of a path spec that a launcher will expand at run time: the
// launcher's own scan (pathspec/path_spec_scan.h) run once at pack time
// against a sample environment, so that a path spec the launcher could not
// expand is refused when the launcher is written, not met at every run.
#pragma once

#include <string>

// The build strings a launcher carries, which its path specs' {COMPANY},
// {PRODUCT} and version placeholders give as they stand.
struct spec_build_strings {
  std::u16string company, product, version, file_version, product_version;
};

// Expands the path spec `spec`, the value of `option`, as the cache root: the sample
// environment's values (a user's folders below C:\Users, a bare argv[0],
// ids and tokens of their longest) and the build strings. Returns "" when
// the launcher can expand it into an absolute path with room for the kept
// tree's name after it, else the refusal's text, naming the option and the
// placeholder or brace at fault.
std::string check_cache_root_spec(const std::string &option, const std::u16string &spec,
                                  const spec_build_strings &strings);

// The sample environment's expansion of the path spec `spec` (for messages and tests);
// false when the scan fails.
bool expand_sample_spec(const std::u16string &spec, const spec_build_strings &strings, std::u16string &expanded);
