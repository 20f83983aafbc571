#include "integrations/platform.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#endif
#else
#include <cstdlib>
#endif

namespace integrations::platform {
namespace {

#ifdef _WIN32
  // The shell hands back a buffer even when it fails; the owner releases it on every path,
  // exceptions included.
  struct CoTaskMemRelease {
    void operator()(PWSTR buffer) const noexcept { CoTaskMemFree(buffer); }
  };
  using ShellBuffer = std::unique_ptr<wchar_t, CoTaskMemRelease>;

  std::optional<std::filesystem::path> roaming_app_data_from_shell() {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    const ShellBuffer buffer(raw);
    if (result != S_OK || buffer == nullptr) return std::nullopt;
    // The native path form is UTF-16 too, so even unpaired surrogates come through unchanged.
    return std::filesystem::path(
        std::wstring(buffer.get(), static_cast<std::size_t>(lstrlenW(buffer.get()))));
  }
#else
  // An environment variable holding an absolute path; unset, empty and relative values are
  // ignored, as the per-user folder conventions require.
  std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
  }

  // The conventional per-user data folder below the home folder.
  std::filesystem::path data_folder_below_home(const std::filesystem::path& home) {
#ifdef __APPLE__
    return home / "Library" / "Application Support";
#else
    return home / ".local" / "share";
#endif
  }
#endif

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_folder() {
#ifdef _WIN32
  return roaming_app_data_from_shell();
#else
  if (auto data_home = absolute_from_environment("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_from_environment("HOME")) return data_folder_below_home(*home);
  return std::nullopt;
#endif
}

}  // namespace integrations::platform
