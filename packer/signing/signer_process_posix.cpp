// signer_process.h on POSIX hosts: mkdtemp, posix_spawnp, and the
// clean-up signals taken synchronously while the signer runs.
#include "packer/signing/signer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "packer/host/temporary_paths.h"

extern char **environ;

namespace {

const int CLEAN_UP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The signing folder among the temporary paths, so that the other signals
// that end the process remove it too.
int signing_folder_slot = -1;

}  // namespace

std::string make_signing_folder() {
  const char *temp = std::getenv("TMPDIR");
  std::string pattern = std::string(temp != nullptr && temp[0] != '\0' ? temp : "/tmp") + "/tavrin-sign-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  clean_up_hold hold;
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for signing: " + std::string(std::strerror(errno)));
  }
  try {
    signing_folder_slot = add_temporary_path(name.data(), TEMPORARY_FOLDER);
  } catch (const std::runtime_error &error) {
    ::rmdir(name.data());
    throw std::runtime_error(std::string("cannot make a folder for signing: ") + error.what());
  }
  return name.data();
}

void remove_signing_folder(const std::string &folder, const std::vector<std::string> &names) {
  for (const std::string &name : names) ::unlink((folder + "/" + name).c_str());
  ::rmdir(folder.c_str());
  forget_temporary_path(signing_folder_slot);
  signing_folder_slot = -1;
}

std::string make_absolute_host_path(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char *here = ::getcwd(nullptr, 0);
  std::string result = std::string(here != nullptr ? here : ".") + "/" + path;
  std::free(here);
  return result;
}

// The clean-up signals stay blocked while the signer runs and are taken as
// they come: the signer is ended, the folder removed, and the process ends
// by the signal.
bool run_signer(const std::vector<std::string> &command, const std::string &output_path, const std::string &folder,
                const std::vector<std::string> &names) {
  sigset_t waited, previous;
  sigemptyset(&waited);
  for (int signal_number : CLEAN_UP_SIGNALS) sigaddset(&waited, signal_number);
  sigaddset(&waited, SIGCHLD);
  sigprocmask(SIG_BLOCK, &waited, &previous);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char *> argv;
  for (const std::string &arg : command) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  int error = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (error == ENOENT) throw std::runtime_error(command[0] + " is not installed (Debian package osslsigncode)");
    throw std::runtime_error("cannot run " + command[0] + ": " + std::strerror(error));
  }
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    struct timespec tick = {0, 100 * 1000 * 1000};
    siginfo_t info;
    int signal_number = sigtimedwait(&waited, &info, &tick);
    if (signal_number <= 0 || signal_number == SIGCHLD) continue;
    ::kill(child, SIGTERM);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    remove_signing_folder(folder, names);
    ::signal(signal_number, SIG_DFL);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::raise(signal_number);
    std::_Exit(128 + signal_number);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
