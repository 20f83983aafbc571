// Launching a program and waiting for it, on Windows.
//
// The test harness runs cases on several threads, so a launch must be safe next to other
// threads that launch at the same moment: the child inherits exactly its three standard handles,
// named in an attribute list, so that a child started by another thread never inherits our
// pipe's write end; otherwise our read would wait for that unrelated child to end before the
// pipe broke. The child's output goes into one pipe that we drain until it breaks before we
// wait, so a child that prints more than a pipe holds never blocks.
//
// The program runs in a job object that ends everything in it when our last handle to it
// closes, and nothing started in the job can leave it. Reading the output (a child it started
// may hold the pipe long after the program itself has gone) and waiting for the exit have the
// launch's deadline; waiting for the program to go once the job has been terminated has
// kLaunchEndingGrace. The one wait without a bound is for a cancelled read to be over, which
// it is at once.
#define WIN32_LEAN_AND_MEAN
#include "process.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "windows/command_line.hpp"

namespace integrations::platform::detail {
namespace {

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
        std::min<std::chrono::milliseconds::rep>(time_left(deadline).count(), INFINITE - 1));
  }

  // True once `process` has ended, waiting no longer than the ending grace. Termination is
  // certain, but a process stuck inside the system ends only when the system lets it; by then
  // our handles are closed, and the job's end does not depend on them.
  bool ended_within_grace(HANDLE process) {
    return WaitForSingleObject(process, wait_timeout(deadline_after(kLaunchEndingGrace))) ==
           WAIT_OBJECT_0;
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
        // The system writes into `buffer` until the read is known to be over, so this wait has
        // no bound; a cancelled read on a pipe is over at once.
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
    ended_within_grace(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return false;
  }

}  // namespace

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
  // that, unless the system holds it, it has ended and not merely been told to when we return.
  TerminateJobObject(job.get(), 1);
  ended_within_grace(process_handle.get());
  return ended;
}

}  // namespace integrations::platform::detail
