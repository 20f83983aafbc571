// What a test can ask the system about the processes it started and the handles it holds, so
// that a test of launching is written once for POSIX and Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

}  // namespace integrations::test_support
