// What a launcher written with --cache knows of its kept tree, fixed at
// build time: the cached mode's settings and every file record the tree
// must hold. The tree's owner (cached_tree.h) and its check (tree_check.h)
// only read it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One file record as the build saw it.
struct cached_file {
  const wchar_t *name;  // the record name, backslashes between components
  uint64_t size;
  uint64_t hash;        // hash_content of its contents
};

// The cached mode's values, from the launcher's build information
// (launcher/launcher_sections.h): cache_mode_enabled() is false (and the
// rest empty) for a launcher written without --cache.
bool cache_mode_enabled();
// Besides its size, every start checks each kept file's last write time,
// which the unpack set to cache_file_stamp() (a FILETIME fixed at build
// time); with cache_check_contents() also its contents' hash.
bool cache_check_contents();
uint64_t cache_file_stamp();
const wchar_t *cache_root_spec();
const wchar_t *cache_content_id();
size_t cached_file_count();
// File `index` (< cached_file_count()), in the block's list order.
cached_file read_cached_file(size_t index);
