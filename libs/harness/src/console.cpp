#include "console.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include "integrations/harness.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#else
#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#endif

namespace integrations::harness::detail {

namespace {

  constexpr std::size_t kMaxFrames = 64;
  constexpr std::string_view kNoBacktrace = "note: no stack backtrace is available here\n";

  // The readable name of a mangled C++ symbol, or absent when it is not one.
  std::optional<std::string> demangled(const std::string& mangled) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !name) return std::nullopt;
    return std::string(name.get());
  }

  // `describe_frame(i)` gives the text of the i-th of `count` frames, innermost first.
  std::string backtrace_lines(std::size_t count, auto&& describe_frame) {
    if (count == 0) return std::string(kNoBacktrace);
    std::string text = "stack backtrace:\n";
    for (std::size_t i = 0; i < count; ++i) {
      text += "  " + std::to_string(i) + ": " + describe_frame(i) + "\n";
    }
    return text;
  }

#ifdef _WIN32

  std::string narrow(std::wstring_view wide) {
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
  }

  // "harness_fixture.exe+0x1a2b": the module that holds `address`, and where in it.
  std::string module_offset(void* address) {
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    std::array<wchar_t, MAX_PATH> path{};
    if (GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module) == 0 ||
        GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())) == 0) {
      return "?";
    }
    std::wstring_view name(path.data());
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const auto offset =
        reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
    std::array<char, 32> hex{};
    std::snprintf(hex.data(), hex.size(), "+0x%llx", static_cast<unsigned long long>(offset));
    return narrow(name) + hex.data();
  }

  // The symbol helper library serves one caller at a time, and cases fail on several threads.
  std::mutex symbols_mutex;

  // The function's name from the debug information, when the symbol helper finds one.
  std::optional<std::string> symbol_name(void* address) {
    const std::lock_guard lock(symbols_mutex);
    static const bool initialized = [] {
      SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
      return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != 0;
    }();
    if (!initialized) return std::nullopt;
    alignas(SYMBOL_INFO) std::array<char, sizeof(SYMBOL_INFO) + MAX_SYM_NAME> storage{};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage.data());
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (SymFromAddr(GetCurrentProcess(), reinterpret_cast<DWORD64>(address), &displacement,
                    symbol) == 0) {
      return std::nullopt;
    }
    const std::string name(symbol->Name, symbol->NameLen);
    return demangled(name).value_or(name);
  }

  std::string frame_text(void* address) {
    const std::string where = module_offset(address);
    const auto name = symbol_name(address);
    return name ? *name + " (" + where + ")" : where;
  }

#else

  // "binary(mangled+0x1f) [0x...]" -> the demangled name before it, when there is one to show.
  std::string frame_text(const char* symbol) {
    const std::string_view text(symbol);
    const auto open = text.find('(');
    const auto plus = text.find('+', open);
    if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
      return std::string(text);
    }
    const auto name = demangled(std::string(text.substr(open + 1, plus - open - 1)));
    return name ? *name + " " + std::string(text) : std::string(text);
  }

#endif

}  // namespace

#ifdef _WIN32

void prepare_standard_streams() {
  // In the C runtime's default text mode every "\n" would reach the reader as "\r\n". Windows
  // has no SIGPIPE: a write to a closed pipe already fails with an error.
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// The C runtime answers with a non-zero value other than 1 for a console, and also for the NUL
// device; enable_console_colors() tells the two apart.
bool standard_output_is_console() {
  return _isatty(_fileno(stdout)) != 0;
}

// A console shows escape codes only with virtual-terminal processing on; older consoles and
// devices that are not consoles refuse it.
bool enable_console_colors() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == INVALID_HANDLE_VALUE || GetConsoleMode(output, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The C runtime files a write into a pipe whose reader has gone under EINVAL; the system's own
// error says what happened, so the report names it as it does on POSIX.
int last_write_error() {
  const int code = errno;
  if (code == EINVAL && GetLastError() == ERROR_NO_DATA) return EPIPE;
  return code != 0 ? code : EIO;
}

std::uint64_t current_thread_number() {
  return GetCurrentThreadId();
}

std::string stack_backtrace() {
  std::array<void*, kMaxFrames> frames{};
  const auto captured =
      CaptureStackBackTrace(0, static_cast<DWORD>(frames.size()), frames.data(), nullptr);
  // Wine walks on past the thread's first frame: a null return address ends the real chain.
  const auto end = std::find(frames.begin(), frames.begin() + captured, nullptr);
  const auto count = static_cast<std::size_t>(end - frames.begin());
  return backtrace_lines(count, [&](std::size_t i) { return frame_text(frames[i]); });
}

#else

void prepare_standard_streams() {
  std::signal(SIGPIPE, SIG_IGN);
}

bool standard_output_is_console() {
  return isatty(STDOUT_FILENO) == 1;
}

// Terminals show escape codes as they are.
bool enable_console_colors() {
  return true;
}

// The stream keeps no error number of its own; errno still holds the failed write's.
int last_write_error() {
  return errno != 0 ? errno : EIO;
}

std::uint64_t current_thread_number() {
  return static_cast<std::uint64_t>(gettid());
}

std::string stack_backtrace() {
  std::array<void*, kMaxFrames> frames{};
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  const std::unique_ptr<char*, decltype(&std::free)> symbols(
      ::backtrace_symbols(frames.data(), count), &std::free);
  return backtrace_lines(static_cast<std::size_t>(count), [&](std::size_t i) {
    return symbols ? frame_text(symbols.get()[i]) : std::string("?");
  });
}

#endif

std::string debug_text(const IoError& error) {
  // The code is an errno value: on Windows the system category would read it as a Windows error
  // number and name some other failure.
  return "IoError { code: " + std::to_string(error.code) +
         ", message: " + quoted(std::generic_category().message(error.code)) + " }";
}

Console::Console(std::streambuf* output, bool colored) : out_(output), colored_(colored) {}

void Console::write(std::string_view text) {
  if (error_) return;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  check();
}

void Console::write_colored(std::string_view text, Color color) {
  if (!colored_) return write(text);
  const std::string_view start = color == Color::Green ? "\x1b[32m"
                                 : color == Color::Red ? "\x1b[31m"
                                                       : "\x1b[33m";
  write(std::string(start) + std::string(text) + "\x1b[0m");
}

bool Console::flush() {
  if (!error_) {
    out_.flush();
    check();
  }
  return !error_;
}

void Console::check() {
  if (error_ || out_.good()) return;
  error_ = IoError{last_write_error()};
}

}  // namespace integrations::harness::detail
