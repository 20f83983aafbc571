// The stand-in gh.exe for the launcher's and discovery's tests on Windows; it behaves as the
// POSIX script tests/data/fake_gh/gh does (see fake_gh.hpp).
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void note(const std::string& lines, std::ios::openmode mode) {
  const std::string report = environment_value("FAKE_GH_REPORT");
  if (!report.empty()) std::ofstream(report, mode) << lines;
}

// In the POSIX script's words, so that one test reads both: the null device is "/dev/null" and
// a pipe is "pipe:" with something that tells pipes apart (here the handle's value).
std::string describe(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  DWORD mode = 0;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return GetConsoleMode(handle, &mode) ? "console" : "/dev/null";
    case FILE_TYPE_PIPE:
      return "pipe:" + std::to_string(reinterpret_cast<std::uintptr_t>(handle));
    case FILE_TYPE_DISK:
      return "file";
    default:
      return "none";
  }
}

void note_how_started(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
  note("argc=" + std::to_string(argc - 1) + "\nargs=" + args +
           "\nstdin=" + describe(STD_INPUT_HANDLE) + "\nstdout=" + describe(STD_OUTPUT_HANDLE) +
           "\nstderr=" + describe(STD_ERROR_HANDLE) + "\n",
       std::ios::trunc);
}

void print_mebibyte(DWORD stream) {
  const std::vector<char> zeros(1 << 20, '\0');
  DWORD written = 0;
  for (std::size_t done = 0; done < zeros.size(); done += written) {
    if (!WriteFile(GetStdHandle(stream), zeros.data() + done,
                   static_cast<DWORD>(zeros.size() - done), &written, nullptr)) {
      return;
    }
  }
}

int hang() {
  note("hanging_pid=" + std::to_string(GetCurrentProcessId()) + "\n", std::ios::app);
  Sleep(60 * 1000);
  return 0;
}

// The copy inherits our standard handles, so it holds the output after we have gone.
int start_lingering_copy() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring line = L"\"" + self + L"\"";
  SetEnvironmentVariableW(L"FAKE_GH_BEHAVIOUR", L"hang");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return 1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string behaviour = environment_value("FAKE_GH_BEHAVIOUR");
  if (behaviour == "quiet") return 0;
  if (behaviour == "hang") return hang();
  if (behaviour == "linger") return start_lingering_copy();
  note_how_started(argc, argv);
  print_mebibyte(STD_OUTPUT_HANDLE);
  print_mebibyte(STD_ERROR_HANDLE);
  return 3;
}
