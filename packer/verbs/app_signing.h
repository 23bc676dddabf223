// `tavrin pack --sign-app-files`: the application's own Windows images
// signed before they are packed. Copies are signed, in memory, through the
// same signer as the launcher (exe_signing.h); the files on disk are never
// touched.
#pragma once

#include <vector>

#include "packer/signing/exe_signing.h"
#include "packer/verbs/pack_sources.h"

// Signs every source that is an unsigned Windows image (an executable or
// DLL without a certificate table, whatever its name) and makes it a
// record in memory holding the signed bytes; images signed already and
// other files stay as they are. Returns how many were signed. Throws
// std::runtime_error naming the file when one cannot be read or signed.
int sign_unsigned_app_files(const signing_options &options, std::vector<pack_source> &sources);
