#include "packer/exe_signing.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "packer/block_file.h"

extern char **environ;

namespace {

constexpr char SIGNER[] = "osslsigncode";
const int CLEAN_UP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

bool is_file(const std::string &path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_whole_seconds(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The option wins over the environment. An unset and an empty SOURCE_DATE_EPOCH both give "",
// which leaves -time off the command.
std::string signing_time_of(const signing_options &options) {
  if (!options.signing_time.empty()) return options.signing_time;
  const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
  return epoch != nullptr ? epoch : "";
}

std::string absolute(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  char *here = ::getcwd(nullptr, 0);
  std::string result = std::string(here != nullptr ? here : ".") + "/" + path;
  std::free(here);
  return result;
}

void remove_work_folder(const std::string &path) {
  for (const char *name : {"/unsigned.exe", "/signed.exe", "/signer-output.txt"}) ::unlink((path + name).c_str());
  ::rmdir(path.c_str());
}

// The private folder and the files in it, removed when it goes.
struct work_folder {
  std::string path;
  ~work_folder() { remove_work_folder(path); }
};

// The folder of the signing under way, for an interruption.
const std::string *active_folder = nullptr;

// Runs the signer with its output (both streams) in `output_path`, and
// waits. The clean-up signals stay blocked meanwhile and are taken as they
// come: the signer is ended, the folder removed, and the process ends by
// the signal. Returns the signer's wait status; throws when it cannot run.
int run_signer(const std::vector<std::string> &command, const std::string &output_path) {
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
    if (error == ENOENT) throw std::runtime_error(std::string(SIGNER) + " is not installed (Debian package osslsigncode)");
    throw std::runtime_error(std::string("cannot run ") + SIGNER + ": " + std::strerror(error));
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
    if (active_folder != nullptr) remove_work_folder(*active_folder);
    ::signal(signal_number, SIG_DFL);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::raise(signal_number);
    std::_Exit(128 + signal_number);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return status;
}

}  // namespace

std::string check_signing_options(const signing_options &options) {
  if (options.pkcs12.empty()) {
    // Without a PKCS#12 file nothing is signed, so a leftover option is reported rather than
    // silently ignored.
    if (!options.password_file.empty() || !options.timestamp_url.empty() || !options.signing_time.empty()) {
      return "the signing options need --sign-pkcs12 FILE";
    }
    return "";
  }
  if (!is_file(options.pkcs12)) return "--sign-pkcs12 " + options.pkcs12 + ": no such file";
  if (!options.password_file.empty() && !is_file(options.password_file)) {
    return "--sign-password-file " + options.password_file + ": no such file";
  }
  std::string time = signing_time_of(options);
  // This also covers a value from SOURCE_DATE_EPOCH. Only digits pass: "1700000000" is accepted,
  // "-1" and "1.5" are not.
  if (!time.empty() && !is_whole_seconds(time)) {
    return "the signing time must be whole seconds since 1970, not '" + time + "'";
  }
  return "";
}

std::string sign_launcher_image(const signing_options &options, const std::string &image,
                                const std::string &shown_name) {
  const char *temp = std::getenv("TMPDIR");
  std::string pattern = std::string(temp != nullptr && temp[0] != '\0' ? temp : "/tmp") + "/tavrin-sign-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for signing: " + std::string(std::strerror(errno)));
  }
  work_folder folder{name.data()};
  active_folder = &folder.path;
  std::string unsigned_path = folder.path + "/unsigned.exe";
  std::string signed_path = folder.path + "/signed.exe";
  std::string output_path = folder.path + "/signer-output.txt";
  write_file_atomically(unsigned_path, image);
  std::vector<std::string> command = {SIGNER, "sign", "-pkcs12", absolute(options.pkcs12)};
  if (!options.password_file.empty()) command.insert(command.end(), {"-readpass", absolute(options.password_file)});
  if (!options.timestamp_url.empty()) command.insert(command.end(), {"-ts", options.timestamp_url});
  std::string time = signing_time_of(options);
  if (!time.empty()) command.insert(command.end(), {"-time", time});
  command.insert(command.end(), {"-in", unsigned_path, "-out", signed_path});
  int status = 0;
  try {
    status = run_signer(command, output_path);
  } catch (...) {
    active_folder = nullptr;
    throw;
  }
  active_folder = nullptr;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string output;
    try {
      output = read_whole_file(output_path);
    } catch (const std::exception &) {
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    throw std::runtime_error(std::string(SIGNER) + " could not sign " + shown_name + ":\n" + output);
  }
  return read_whole_file(signed_path);
}
