// Launching a program and waiting for it.
//
// The test harness runs cases on several threads, so a launch must be safe next to other
// threads that launch at the same moment:
// - POSIX: posix_spawnp, never fork followed by code in the child (a forked copy of a
//   multi-threaded process may only call async-signal-safe functions). Every descriptor we open
//   is close-on-exec, so a child started by another thread never inherits our pipe's write end;
//   otherwise our read would wait for that unrelated child to end before it saw end-of-file.
// - Windows: the child inherits exactly its three standard handles, named in an attribute list,
//   for the same reason.
// The child's output goes into one pipe that the parent drains until end-of-file before it
// waits, so a child that prints more than a pipe holds never blocks.
//
// Every wait has the launch's deadline: reading the output (a child it started may hold the pipe
// long after the program itself has gone) and waiting for the exit. The program runs in a group
// of its own, a process group on POSIX and a job object on Windows, so that ending the launch
// reaches whatever it started, however the launch ends.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "integrations/platform.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <climits>
#include <optional>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

extern char** environ;
#endif

namespace integrations::platform {
namespace {

  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;

  // The moment `limit` from now; a huge limit saturates rather than overflows, and a negative
  // one has already passed.
  Clock::time_point deadline_after(milliseconds limit) {
    const Clock::time_point now = Clock::now();
    const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now);
    return now + std::clamp(limit, milliseconds::zero(), room);
  }

  // Rounded up, so that a wait never ends just short of the deadline and spins; zero once it
  // has passed.
  milliseconds time_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds::zero());
  }

  // A NUL inside a name or an argument would silently cut it short at the system interface,
  // so such a command line is refused rather than run as something else.
  bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
  }

  bool command_line_is_valid(std::string_view program, std::span<const std::string> arguments) {
    if (program.empty() || has_nul(program)) return false;
    for (const std::string& argument : arguments) {
      if (has_nul(argument)) return false;
    }
    return true;
  }

#ifndef _WIN32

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
  // group of its own, which everything it starts joins unless it leaves on purpose.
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

  enum class ChildState { Running, Exited, Lost };

  // Looks without reaping: until it is reaped, the exited program keeps its process id, and so
  // the id of its group, from passing to an unrelated process. Lost means someone else reaped
  // it (SIGCHLD ignored, for one).
  ChildState state_of(pid_t child) {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        return info.si_pid == child ? ChildState::Exited : ChildState::Running;
      }
      if (errno != EINTR) return ChildState::Lost;
    }
  }

  // POSIX has no wait for a child with a time limit, so the state is polled: at short intervals
  // first, since a program whose output has closed is normally already on its way out.
  ChildState wait_until(pid_t child, Clock::time_point deadline) {
    milliseconds pause(1);
    for (;;) {
      const ChildState state = state_of(child);
      if (state != ChildState::Running || Clock::now() >= deadline) return state;
      std::this_thread::sleep_for(std::min(pause, time_left(deadline)));
      pause = std::min(pause * 2, milliseconds(50));
    }
  }

  bool reap(pid_t child) {
    int status = 0;
    for (;;) {
      if (::waitpid(child, &status, 0) == child) return true;
      if (errno != EINTR) return false;
    }
  }

  // Ends whatever is left of the launch's process group, then reaps the program. The group is
  // signalled first, while the unreaped program still holds the group's id.
  bool end_launch(pid_t child, ChildState state) {
    if (state == ChildState::Lost) return false;  // its id may already belong to another
    ::kill(-child, SIGKILL);
    return reap(child);
  }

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

    pid_t child = 0;
    const int error =
        posix_spawnp(&child, name.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    // Our copy of the write end must go before draining, or end-of-file never comes.
    close_descriptor(pipe.write_end);
    if (error != 0) return false;
    const bool drained = drain_until(pipe.read_end, deadline);
    close_descriptor(pipe.read_end);
    const ChildState state = drained ? wait_until(child, deadline) : state_of(child);
    const bool ended = end_launch(child, state);
    return drained && state == ChildState::Exited && ended;
  }

#else  // _WIN32

  class Handle {
   public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
      if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
      handle_ = nullptr;
    }
    [[nodiscard]] HANDLE get() const { return handle_; }
    HANDLE* receive() {
      reset();
      return &handle_;
    }
    [[nodiscard]] bool valid() const {
      return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }

   private:
    HANDLE handle_ = nullptr;
  };

  // Absent for text that is not valid UTF-8: running the child with a mangled argument would
  // run something other than what was asked.
  std::optional<std::wstring> widen(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int size = static_cast<int>(utf8.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(),
                            length) != length) {
      return std::nullopt;
    }
    return wide;
  }

  // Quotes one argument so that the child's command-line parser gives it back unchanged:
  // backslashes double only where they precede a double quote or the closing quote.
  void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }

  // Attribute list naming the only handles the child may inherit.
  class InheritList {
   public:
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    explicit InheritList(HANDLE* handles, std::size_t count) {
      SIZE_T size = 0;
      InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      storage_.resize(size);
      list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
      if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
        list_ = nullptr;
        return;
      }
      if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list_);
        list_ = nullptr;
      }
    }
    ~InheritList() {
      if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

   private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  };

  // The value of PATH, or absent when it is not set.
  std::optional<std::wstring> search_path() {
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring path(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PATH", path.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    path.resize(length);
    return path;
  }

  // A bare name is looked up on PATH alone: the system's own search tries the program's and
  // the current folder first, where a planted program of that name would run instead.
  std::optional<std::wstring> resolve_program(const std::wstring& program) {
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
    const auto path = search_path();
    if (!path) return std::nullopt;
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = SearchPathW(path->c_str(), program.c_str(), L".exe",
                                       static_cast<DWORD>(found.size()), found.data(), nullptr);
      if (length == 0) return std::nullopt;
      if (length < found.size()) {
        found.resize(length);
        return found;
      }
      found.resize(length);  // too small: length is the size needed, terminator included
    }
  }

  DWORD wait_timeout(Clock::time_point deadline) {
    return static_cast<DWORD>(
        std::min<milliseconds::rep>(time_left(deadline).count(), INFINITE - 1));
  }

  // An anonymous pipe cannot be read with a time limit, so the output goes through a named pipe
  // whose reading end is overlapped; the child's end is an ordinary synchronous handle. The name
  // is unique to this process and launch, and a pipe of that name made by anyone else makes the
  // launch fail instead of being shared.
  bool open_output_pipe(Handle& read_end, Handle& write_end) {
    static std::atomic<unsigned long long> launches{0};
    const std::wstring name = L"\\\\.\\pipe\\integrations-launch-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++launches);
    *read_end.receive() = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr);
    if (!read_end.valid()) return false;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    *write_end.receive() = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                       &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return write_end.valid();
  }

  // Reads and discards until every writer has closed the pipe (true), or until the deadline
  // passes or reading fails (false). The deadline is checked on every round, so a child that
  // never stops printing cannot hold us either.
  bool drain_until(HANDLE read_end, Clock::time_point deadline) {
    const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return false;
    char buffer[16384];
    while (Clock::now() < deadline) {
      OVERLAPPED read{};
      read.hEvent = event.get();
      DWORD count = 0;
      if (!ReadFile(read_end, buffer, sizeof buffer, nullptr, &read)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return error == ERROR_BROKEN_PIPE;
      }
      if (WaitForSingleObject(event.get(), wait_timeout(deadline)) != WAIT_OBJECT_0) {
        // The system writes into `buffer` until the read is known to be over.
        CancelIoEx(read_end, &read);
        GetOverlappedResult(read_end, &read, &count, TRUE);
        return false;
      }
      if (!GetOverlappedResult(read_end, &read, &count, FALSE)) {
        return GetLastError() == ERROR_BROKEN_PIPE;
      }
    }
    return false;
  }

  // Closing our last handle to the job ends whatever is still in it, so not even a crash of
  // ours leaves the launch's processes behind.
  bool create_kill_on_close_job(Handle& job) {
    *job.receive() = CreateJobObjectW(nullptr, nullptr);
    if (!job.valid()) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    return SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) != 0;
  }

  // The program starts suspended and runs only once it is in the job, so that nothing it
  // starts can be outside the job.
  bool start_in_job(const std::wstring& application, std::wstring& line, STARTUPINFOEXW& startup,
                    HANDLE job, PROCESS_INFORMATION& process) {
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                        nullptr, &startup.StartupInfo, &process)) {
      return false;
    }
    if (AssignProcessToJobObject(job, process.hProcess) &&
        ResumeThread(process.hThread) != static_cast<DWORD>(-1)) {
      return true;
    }
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return false;
  }

  bool spawn_and_wait(const std::string& program, std::span<const std::string> arguments,
                      Clock::time_point deadline) {
    auto line = windows_command_line(program, arguments);
    const auto wide_program = widen(program);
    const auto application = wide_program ? resolve_program(*wide_program) : std::nullopt;
    if (!line || !application) return false;

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    Handle job;
    if (!open_output_pipe(read_end, write_end) || !create_kill_on_close_job(job)) return false;
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_input.valid()) return false;

    HANDLE inherited[] = {null_input.get(), write_end.get()};
    InheritList inherit_list(inherited, 2);
    if (inherit_list.get() == nullptr) return false;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = write_end.get();
    startup.StartupInfo.hStdError = write_end.get();
    startup.lpAttributeList = inherit_list.get();

    PROCESS_INFORMATION process{};
    const bool started = start_in_job(*application, *line, startup, job.get(), process);
    // Our copy of the write end must go before draining, or the pipe never breaks.
    write_end.reset();
    null_input.reset();
    if (!started) return false;
    const Handle process_handle(process.hProcess);
    const Handle thread_handle(process.hThread);
    const bool ended =
        drain_until(read_end.get(), deadline) &&
        WaitForSingleObject(process_handle.get(), wait_timeout(deadline)) == WAIT_OBJECT_0;
    // Whatever the launch left running ends with it; the program is waited for once more so
    // that it has ended, not merely been told to, when we return.
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process_handle.get(), INFINITE);
    return ended;
  }

#endif

}  // namespace

#ifdef _WIN32
// The program's own token is read up to the next double quote, with no backslash escapes, so it
// is always quoted whole and a name holding a quote is refused.
std::optional<std::wstring> windows_command_line(std::string_view program,
                                                 std::span<const std::string> arguments) {
  const auto wide_program = widen(program);
  if (!wide_program || wide_program->find(L'"') != std::wstring::npos) return std::nullopt;
  std::wstring line = L'"' + *wide_program + L'"';
  for (const std::string& argument : arguments) {
    const auto wide_argument = widen(argument);
    if (!wide_argument) return std::nullopt;
    line += L' ';
    append_quoted(line, *wide_argument);
  }
  return line;
}
#endif

bool run_and_wait(std::string_view program, std::span<const std::string> arguments,
                  milliseconds deadline) {
  const Clock::time_point ends_at = deadline_after(deadline);
  if (!command_line_is_valid(program, arguments)) return false;
  return spawn_and_wait(std::string(program), arguments, ends_at);
}

}  // namespace integrations::platform
