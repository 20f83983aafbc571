// Launching a program and waiting for it, on POSIX systems.
//
// The test harness runs cases on several threads, so a launch must be safe next to other
// threads that launch at the same moment: posix_spawnp, never fork followed by code in the
// child (a forked copy of a multi-threaded process may only call async-signal-safe functions).
// Every descriptor we open is close-on-exec, so a child started by another thread never inherits
// our pipe's write end; otherwise our read would wait for that unrelated child to end before it
// saw end-of-file. The child's output goes into one pipe that we drain until end-of-file before
// we wait, so a child that prints more than a pipe holds never blocks.
//
// The program leads a process group of its own, which whatever it starts joins unless it leaves
// on purpose. The launch ends when the program has exited and its output has closed, or at the
// deadline; either way the program and its group are then ended, and no wait has more than the
// deadline, or kLaunchEndingGrace once the program has been told to end.
//
// Which processes a signal may be sent to is the delicate part; Program below keeps the rules.
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/syscall.h>
#endif

extern char** environ;

namespace integrations::platform::detail {
namespace {

  using std::chrono::milliseconds;

  void close_descriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
  }

  // The two ends of one pipe, closed when the owner goes out of scope on any path.
  struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
      close_descriptor(read_end);
      close_descriptor(write_end);
    }
  };

  // A descriptor at 0, 1 or 2 (possible when the parent runs with a standard stream closed)
  // would be clobbered by the child's own redirections, so it is moved above them.
  bool move_above_standard_streams(int& descriptor) {
    if (descriptor > STDERR_FILENO) return true;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close_descriptor(descriptor);
    descriptor = moved;
    return moved >= 0;
  }

  bool open_pipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    pipe.read_end = ends[0];
    pipe.write_end = ends[1];
    return move_above_standard_streams(pipe.read_end) &&
           move_above_standard_streams(pipe.write_end);
  }

  // Spawn settings, released on every path.
  struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actions_ready = false;
    bool attributes_ready = false;
    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
      if (actions_ready) posix_spawn_file_actions_destroy(&actions);
      if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
  };

  // Standard input from /dev/null; standard output and error both into the pipe. dup2 clears
  // close-on-exec on the copies, so only these three reach the child.
  bool prepare_redirections(SpawnSetup& setup, int write_end) {
    if (posix_spawn_file_actions_init(&setup.actions) != 0) return false;
    setup.actions_ready = true;
    return posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                            0) == 0 &&
           posix_spawn_file_actions_adddup2(&setup.actions, write_end, STDOUT_FILENO) == 0 &&
           posix_spawn_file_actions_adddup2(&setup.actions, write_end, STDERR_FILENO) == 0;
  }

  // The child starts with no blocked signals and default dispositions, whatever the calling
  // thread had (an ignored SIGPIPE, for one, would otherwise carry over), and leads a process
  // group of its own.
  bool prepare_attributes(SpawnSetup& setup) {
    if (posix_spawnattr_init(&setup.attributes) != 0) return false;
    setup.attributes_ready = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    return posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0 &&
           posix_spawnattr_setpgroup(&setup.attributes, 0) == 0 &&
           posix_spawnattr_setflags(&setup.attributes, flags) == 0;
  }

  int poll_timeout(Clock::time_point deadline) {
    return static_cast<int>(std::min<milliseconds::rep>(time_left(deadline).count(), INT_MAX));
  }

  // Reads and discards until every writer has closed the pipe (true), or until the deadline
  // passes or reading fails (false). The deadline is checked on every round, so a child that
  // never stops printing cannot hold us either.
  bool drain_until(int read_end, Clock::time_point deadline) {
    char buffer[16384];
    while (Clock::now() < deadline) {
      pollfd entry{read_end, POLLIN, 0};
      const int ready = ::poll(&entry, 1, poll_timeout(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      const ssize_t count = ::read(read_end, buffer, sizeof buffer);
      if (count == 0) return true;
      if (count < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
    return false;
  }

#ifdef __linux__
  // glibc 2.36 declares its pidfd functions without C linkage, so a C++ program cannot link
  // them; the system calls are made directly.
  int open_pidfd(pid_t id) {
    return static_cast<int>(::syscall(SYS_pidfd_open, id, 0));
  }

  int signal_through_pidfd(int pidfd, int signal, unsigned flags) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, flags));
  }

  int wait_through_pidfd(int pidfd, siginfo_t& info, int options) {
    return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options);
  }

  // PIDFD_SIGNAL_PROCESS_GROUP (Linux 6.9): the signal goes to the process group the pidfd's
  // process made, found through the process rather than through the group's id.
  constexpr unsigned kSignalProcessGroup = 1u << 2;
#else
  // No pidfds: every step below takes its by-id form.
  int open_pidfd(pid_t) {
    errno = ENOSYS;
    return -1;
  }
  int signal_through_pidfd(int, int, unsigned) {
    errno = ENOSYS;
    return -1;
  }
  int wait_through_pidfd(int, siginfo_t&, int) {
    errno = ENOSYS;
    return -1;
  }
  constexpr unsigned kSignalProcessGroup = 0;  // never used: no pidfd is ever open
#endif

  // SIGCHLD ignored, or SA_NOCLDWAIT set: the system then reaps a child of ours the moment it
  // exits, and its id is free for the next process the system starts.
  bool system_reaps_children() {
    struct sigaction current {};
    ::sigaction(SIGCHLD, nullptr, &current);
    return current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0;
  }

  // The launched program, and the rules for reaching it and its group.
  //
  // A process id names our program only while the program is our unreaped child: until then the
  // system gives the id to no other process, and since a process group is made only by the
  // process whose id it takes, no other group of that id can exist either. The program's group
  // keeps its id while any member is left, but once the program has been reaped nothing tells
  // us whether a member is: an empty group's id may pass to another process's group. So a signal
  // by id is sent only while the program is our unreaped child and stays one until the signal
  // has arrived: it has exited and waits for us, or it runs and the system leaves its reaping
  // to us. When the system reaps our children itself, no signal is sent by id at all. That
  // assumes the caller reaps no child it did not start itself (a wait for any child) and does
  // not change how SIGCHLD is handled while a launch runs.
  //
  // A pidfd removes the need for most of that: it names the program itself, so a signal through
  // it can reach no other process, and it sees the program exit whoever reaps it. On Linux 6.9
  // and later it also reaches the program's group, even after the program has been reaped,
  // since the group is found through the program and not through a reusable id. Ids serve only
  // where the system gives no pidfd or cannot signal a group through one.
  class Program {
   public:
    explicit Program(pid_t id) : id_(id), pidfd_(open_pidfd(id)) {
      if (pidfd_ < 0) {
        reaped_ = errno == ESRCH;
        return;
      }
      // The system may have reaped the program before the pidfd was opened (it ends in an
      // instant and SIGCHLD is ignored), and a pidfd opened on its id then names whoever has the
      // id now. Only a child can be waited for, so that is seen; what is not is an id that came
      // round, through every id the system hands out, to a child of ours between two calls.
      siginfo_t info{};
      if (wait_through_pidfd(pidfd_, info, WEXITED | WNOHANG | WNOWAIT) == 0) return;
      reaped_ = errno == ECHILD;
      close_descriptor(pidfd_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { close_descriptor(pidfd_); }

    // True once the program has exited, whether or not it has been reaped; false when the
    // deadline comes first. POSIX has no wait for a child with a time limit (a pidfd could be
    // polled, but one loop serves both forms), so the program is looked at in short intervals
    // at first, since a program whose output has closed is normally already on its way out.
    bool exits_by(Clock::time_point deadline) const {
      milliseconds pause(1);
      for (;;) {
        if (state() != State::Running) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::min(pause, time_left(deadline)));
        pause = std::min(pause * 2, milliseconds(50));
      }
    }

    // Ends the program's group and the program, which may have left the group, and reaps the
    // program once it has gone. The group goes first: signalled by id, it can only be reached
    // while the program holds the id.
    void end() const {
      signal_group();
      signal_program();
      exits_by(deadline_after(kLaunchEndingGrace));
      reap();
    }

   private:
    enum class State { Running, Exited, Reaped };

    // Looks without reaping, so that looking never frees the id.
    State state() const {
      if (reaped_) return State::Reaped;
      siginfo_t info{};
      const int options = WEXITED | WNOHANG | WNOWAIT;
      const int found = pidfd_ >= 0 ? wait_through_pidfd(pidfd_, info, options)
                                    : ::waitid(P_PID, static_cast<id_t>(id_), &info, options);
      if (found != 0) return State::Reaped;
      return info.si_pid == 0 ? State::Running : State::Exited;
    }

    bool id_is_held() const {
      const State now = state();
      return now == State::Exited || (now == State::Running && !system_reaps_children());
    }

    void signal_group() const {
      if (pidfd_ >= 0 &&
          (signal_through_pidfd(pidfd_, SIGKILL, kSignalProcessGroup) == 0 || errno != EINVAL)) {
        return;  // sent, or the group has no member left
      }
      if (id_is_held()) ::kill(-id_, SIGKILL);
    }

    void signal_program() const {
      if (pidfd_ >= 0) {
        signal_through_pidfd(pidfd_, SIGKILL, 0);
      } else if (id_is_held()) {
        ::kill(id_, SIGKILL);
      }
    }

    // Without a wait: a program that has not gone within the grace is left to the system.
    void reap() const {
      siginfo_t info{};
      if (pidfd_ >= 0) {
        wait_through_pidfd(pidfd_, info, WEXITED | WNOHANG);
      } else if (id_is_held()) {
        ::waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOHANG);
      }
    }

    pid_t id_;
    int pidfd_;
    bool reaped_ = false;  // by the system, before a pidfd could name it
  };

}  // namespace

bool spawn_and_wait(const std::string& program, std::span<const std::string> arguments,
                    Clock::time_point deadline) {
  Pipe pipe;
  SpawnSetup setup;
  if (!open_pipe(pipe) || !prepare_redirections(setup, pipe.write_end) ||
      !prepare_attributes(setup)) {
    return false;
  }
  std::vector<std::string> owned(arguments.begin(), arguments.end());
  std::string name = program;
  std::vector<char*> argv{name.data()};
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t id = 0;
  const int error =
      posix_spawnp(&id, name.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  // Our copy of the write end must go before draining, or end-of-file never comes.
  close_descriptor(pipe.write_end);
  if (error != 0) return false;
  const Program launched(id);
  const bool ended = drain_until(pipe.read_end, deadline) && launched.exits_by(deadline);
  launched.end();
  return ended;
}

}  // namespace integrations::platform::detail
