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
#include <string>
#include <vector>

#include "integrations/platform.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>
#include <optional>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace integrations::platform {
namespace {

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
  // thread had (an ignored SIGPIPE, for one, would otherwise carry over).
  bool prepare_signals(SpawnSetup& setup) {
    if (posix_spawnattr_init(&setup.attributes) != 0) return false;
    setup.attributes_ready = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&setup.attributes, &all) == 0 &&
           posix_spawnattr_setflags(&setup.attributes,
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }

  // Reads and discards until every writer has closed the pipe.
  void drain(int read_end) {
    char buffer[16384];
    for (;;) {
      const ssize_t count = ::read(read_end, buffer, sizeof buffer);
      if (count > 0) continue;
      if (count < 0 && errno == EINTR) continue;
      return;
    }
  }

  bool wait_for(pid_t child) {
    int status = 0;
    for (;;) {
      if (::waitpid(child, &status, 0) == child) return true;
      if (errno != EINTR) return false;
    }
  }

  bool spawn_and_wait(const std::string& program, std::span<const std::string> arguments) {
    Pipe pipe;
    SpawnSetup setup;
    if (!open_pipe(pipe) || !prepare_redirections(setup, pipe.write_end) ||
        !prepare_signals(setup)) {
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
    drain(pipe.read_end);
    // Closing the read end first matters only when draining failed: the child then gets
    // SIGPIPE on its next write instead of blocking forever on a full pipe.
    close_descriptor(pipe.read_end);
    return wait_for(child);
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

  // The program's own token is read up to the next double quote, with no backslash escapes,
  // so it is always quoted whole and a name holding a quote is refused.
  std::optional<std::wstring> command_line(std::string_view program,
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

  void drain(HANDLE read_end) {
    char buffer[16384];
    DWORD count = 0;
    // ReadFile fails with ERROR_BROKEN_PIPE once every writer has closed its end.
    while (ReadFile(read_end, buffer, sizeof buffer, &count, nullptr)) {
    }
  }

  bool spawn_and_wait(const std::string& program, std::span<const std::string> arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!CreatePipe(read_end.receive(), write_end.receive(), &inheritable, 0)) return false;
    // Only the child's end may be inherited.
    if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return false;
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

    auto line = command_line(program, arguments);
    const auto wide_program = widen(program);
    const auto application = wide_program ? resolve_program(*wide_program) : std::nullopt;
    if (!line || !application) return false;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(application->c_str(), line->data(), nullptr, nullptr, TRUE,
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup.StartupInfo, &process);
    // Our copy of the write end must go before draining, or the pipe never breaks.
    write_end.reset();
    null_input.reset();
    if (!started) return false;
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    drain(read_end.get());
    read_end.reset();
    return WaitForSingleObject(process_handle.get(), INFINITE) == WAIT_OBJECT_0;
  }

#endif

}  // namespace

bool run_and_wait(std::string_view program, std::span<const std::string> arguments) {
  if (!command_line_is_valid(program, arguments)) return false;
  return spawn_and_wait(std::string(program), arguments);
}

}  // namespace integrations::platform
