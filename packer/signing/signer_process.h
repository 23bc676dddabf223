// What signing asks of the host (exe_signing.cpp): a private folder for
// the files the signer reads and writes, absolute paths for its command
// line, and the signer's process. signer_process_posix.cpp and
// signer_process_windows.cpp each implement it for one host.
#pragma once

#include <string>
#include <vector>

// Makes a fresh folder that only this user can enter, in the host's
// temporary folder. Throws std::runtime_error naming the reason.
std::string make_signing_folder();

// Removes the files `names` in `folder`, then the folder; quietly.
void remove_signing_folder(const std::string &folder, const std::vector<std::string> &names);

// `path` made absolute against the current folder.
std::string make_absolute_host_path(const std::string &path);

// Runs `command` (its first word found on the search path) with no
// standard input and both output streams in the new file `output_path`,
// and waits. True when it ended with exit code 0. Throws
// std::runtime_error when it cannot run, "<signer> is not installed (...)"
// when it is missing. An interruption meanwhile (SIGINT, SIGTERM, SIGHUP;
// on Windows a console event) ends the signer, removes the folder and its
// files, then ends the process as the interruption would.
bool run_signer(const std::vector<std::string> &command, const std::string &output_path, const std::string &folder,
                const std::vector<std::string> &names);
