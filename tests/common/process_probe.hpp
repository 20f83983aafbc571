// What a test can ask the system about the processes it started and the handles it holds, so
// that a test of launching is written once for POSIX and Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#ifdef __linux__
#include <sys/syscall.h>
#endif
#endif

namespace integrations::test_support {

inline std::int64_t current_process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return ::getpid();
#endif
}

// Open descriptors (POSIX) or handles (Windows) of this process.
inline std::size_t open_handle_count() {
#ifdef _WIN32
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
#else
  namespace fs = std::filesystem;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
#endif
}

// True when a child of this process has ended without being reaped. Windows has no such
// state: a process that is waited for through a handle is gone once the handle is closed, which
// open_handle_count covers.
inline bool unreaped_child_exists() {
#ifdef _WIN32
  return false;
#else
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
#endif
}

// How a process that launches programs treats its children's ends.
enum class ChildExits {
  Default,
  Ignored,       // SIGCHLD ignored: the system reaps each child as it exits
  NotWaitedFor,  // SA_NOCLDWAIT, the handler left alone: the same by another road
};

namespace detail {

#ifdef _WIN32
  inline bool has_ended(std::int64_t id) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
  }
#else
  // An ended process that is not our child waits for its new parent to reap it; for us it has
  // ended all the same.
  inline bool is_zombie(std::int64_t id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name_end = line.rfind(") ");
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'Z';
  }

  inline bool has_ended(std::int64_t id) {
    if (::kill(static_cast<pid_t>(id), 0) != 0) return errno == ESRCH;
    return is_zombie(id);
  }

  inline bool treat_child_exits(ChildExits how) {
    struct sigaction action {};
    action.sa_handler = how == ChildExits::Ignored ? SIG_IGN : SIG_DFL;
    action.sa_flags = how == ChildExits::NotWaitedFor ? SA_NOCLDWAIT : 0;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGCHLD, &action, nullptr) == 0;
  }

  inline void write_all(int descriptor, std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(descriptor, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  inline std::string read_to_end(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }
#endif

}  // namespace detail

// Whether the process with that id has ended, waiting up to `patience` for it. Ending is not
// instant (a process told to end still has to be torn down), so the wait is generous; a process
// that is really left running costs a test that long and then fails it.
inline bool process_has_ended(std::int64_t id,
                              std::chrono::seconds patience = std::chrono::seconds(30)) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!detail::has_ended(id)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs `body`, which gives a text of what went wrong (empty when all went well), in a child
// process that leads a process group of its own and treats its children's ends as `how` says;
// gives the child's text. Neither the setting nor a signal sent to the child's group can reach
// the test run, which matters when the code under test is suspected of signalling its caller's
// group. Absent where there are no process groups or SIGCHLD (Windows).
template <class Body>
std::optional<std::string> run_in_own_process_group(ChildExits how, Body body) {
#ifdef _WIN32
  static_cast<void>(how);
  static_cast<void>(body);
  return std::nullopt;
#else
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe for the child's report";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    const bool ready = ::setpgid(0, 0) == 0 && detail::treat_child_exits(how);
    detail::write_all(ends[1], ready ? body() : "the child process could not be set up");
    ::_exit(0);
  }
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return "no child process";
  }
  std::string report = detail::read_to_end(ends[0]);
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "the child process did not finish";
  return report;
#endif
}

// Whether a launch can still end what its program left in its process group once the system
// has reaped the program (a caller that ignores SIGCHLD): where a job object holds them
// (Windows), or where a group can be signalled through a pidfd of its leader (Linux 6.9 on).
inline bool groups_reachable_after_their_leader_is_reaped() {
#ifdef _WIN32
  return true;
#elif defined(__linux__)
  // Signal 0 to the group named after this process, which tests only that the call is known:
  // it is refused as invalid before Linux 6.9, and otherwise finds the group or no such group.
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (self < 0) return false;
  constexpr unsigned kSignalProcessGroup = 1u << 2;
  const bool known = ::syscall(SYS_pidfd_send_signal, self, 0, nullptr, kSignalProcessGroup) == 0 ||
                     errno != EINVAL;
  ::close(self);
  return known;
#else
  return false;
#endif
}

}  // namespace integrations::test_support
