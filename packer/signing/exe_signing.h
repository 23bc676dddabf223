// Authenticode signing of a written launcher through osslsigncode (Debian's
// package osslsigncode), run with an argument vector, never through a
// shell. The key and certificate come from a PKCS#12 file whose password
// osslsigncode reads from a file (-readpass): it never appears on a command
// line. A fixed signing time (else SOURCE_DATE_EPOCH) makes the same
// inputs give the same signed file; a time-stamp server (RFC 3161) adds a
// counter-signature that differs at every run.
#pragma once

#include <functional>
#include <string>

struct signing_options {
  std::string pkcs12;         // empty: no signing
  std::string password_file;  // empty: no password
  std::string timestamp_url;
  std::string signing_time;   // seconds since 1970; empty: SOURCE_DATE_EPOCH, else now
};

// Why the options cannot be used (a usage error), or the empty string.
std::string check_signing_options(const signing_options &options);

// Signs `image` (a launcher, or with pack --sign-app-files one of the
// application's own images) and returns the signed file's bytes. The unsigned and
// signed files live in a private folder below $TMPDIR (else /tmp; on
// Windows the user's temporary folder) for the duration. Throws
// std::runtime_error naming `shown_name` when the signer is missing or
// fails. SIGINT, SIGTERM or SIGHUP (on Windows a console event) meanwhile
// end the signer, remove the folder, then end the process as the
// interruption would.
std::string sign_launcher_image(const signing_options &options, const std::string &image,
                                const std::string &shown_name);

// sign_launcher_image for a launcher that is never in memory whole:
// `write_unsigned` writes it to the path it is given, and `take_signed`
// reads the signed file from the path it is given, while the private
// folder exists.
void sign_launcher_file(const signing_options &options,
                        const std::function<void(const std::string &unsigned_path)> &write_unsigned,
                        const std::string &shown_name,
                        const std::function<void(const std::string &signed_path)> &take_signed);
