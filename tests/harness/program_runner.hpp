// Runs a harness-driven program from outside, the way its users meet it: arguments in,
// standard output, standard error and exit status out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace harness_tests {

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when the program did not exit normally
};

struct Launch {
  std::vector<std::string> arguments;
  // "NAME=value" settings on top of the test's environment, from which every harness setting
  // has been removed so that the developer's own settings cannot change a result.
  std::vector<std::string> environment;
  // When set, standard output goes to this file (e.g. /dev/full) instead of being captured.
  std::string stdout_path;
  // Standard output is a pipe whose reading end is already closed, so every write fails.
  bool stdout_unread = false;
};

namespace detail {

  inline std::vector<std::string> child_environment(const std::vector<std::string>& additions) {
    std::vector<std::string> settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("INTEGRATIONS_HARNESS_")) {
        settings.emplace_back(*entry);
      }
    }
    settings.insert(settings.end(), additions.begin(), additions.end());
    return settings;
  }

  inline std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  // Reads both pipes to their end together, so a child that fills one cannot block.
  inline void drain(int out_fd, int err_fd, ProgramRun& run) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&run.out, &run.err};
    std::array<char, 4096> chunk{};
    int open = 0;
    for (const pollfd& fd : fds) open += fd.fd >= 0 ? 1 : 0;
    while (open > 0) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("poll failed");
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t count = read(fds[i].fd, chunk.data(), chunk.size());
        if (count > 0) {
          sinks[i]->append(chunk.data(), static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }

}  // namespace detail

inline ProgramRun run_program(const std::string& program, const Launch& launch) {
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  if (pipe2(err_pipe.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (launch.stdout_path.empty() && pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (launch.stdout_unread) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (launch.stdout_path.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, launch.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment_texts = detail::child_environment(launch.environment);
  std::vector<char*> argv = detail::pointers(argument_texts);
  std::vector<char*> envp = detail::pointers(environment_texts);

  // The child starts with SIGPIPE at its default, whatever this test process does with it, so
  // a program that survives a closed pipe does so on its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (const int fd : {out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  ProgramRun run;
  detail::drain(out_pipe[0], err_pipe[0], run);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

// Replaces each run of digits and points that directly follows `marker` with `mask`.
inline std::string masked_after(std::string text, std::string_view marker, std::string_view mask) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const auto start = at + marker.size();
    const auto end = text.find_first_not_of("0123456789.", start);
    const auto length = (end == std::string::npos ? text.size() : end) - start;
    if (length > 0) text.replace(start, length, mask);
  }
  return text;
}

// Replaces what differs between runs: thread numbers and timings. (std::regex would do, but
// g++ 12 warns falsely inside <regex> in optimised sanitizer builds.)
inline std::string normalized(std::string text) {
  text = masked_after(std::move(text), "' (", "N");
  text = masked_after(std::move(text), "&apos; (", "N");
  text = masked_after(std::move(text), "finished in ", "T");
  text = masked_after(std::move(text), " <", "T");
  text = masked_after(std::move(text), "\"exec_time\":", "T");
  return masked_after(std::move(text), "time=\"", "T");
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace harness_tests
