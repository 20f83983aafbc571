// The per-user data folder as a test sees it.
//
// POSIX lets a process move that folder (XDG_DATA_HOME), so a test points it at a folder of its
// own that does not exist yet, where anything the code creates would show. On Windows the shell
// answers and no variable moves it, so there the folder is the system's own answer, asked
// through the older shell interface rather than the one the code under test uses.
#pragma once

#include <filesystem>
#include <optional>

#include "common/scoped_environment.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first: the shell header relies on its types.
#include <shlobj.h>
#endif

namespace integrations::test_support {

class ScopedDataFolder {
 public:
  // `own_folder` is where the folder goes while the object lives, where the platform allows it.
  explicit ScopedDataFolder(const std::filesystem::path& own_folder)
#ifdef _WIN32
      : folder_(system_folder()) {
    static_cast<void>(own_folder);
  }
#else
      : environment_{{"XDG_DATA_HOME", own_folder.string()}}, folder_(own_folder) {
  }
#endif

  // The folder the platform's lookup should give; empty when the system has none.
  [[nodiscard]] const std::filesystem::path& folder() const {
    return folder_;
  }

 private:
#ifdef _WIN32
  static std::filesystem::path system_folder() {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) {
      return {};
    }
    return std::filesystem::path(buffer);
  }
#else
  ScopedEnvironment environment_;
#endif
  std::filesystem::path folder_;
};

// Takes the per-user data folder away for as long as the result lives; absent where the
// platform does not let a process do that (Windows always has the folder).
inline std::optional<ScopedEnvironment> make_data_folder_unavailable() {
#ifdef _WIN32
  return std::nullopt;
#else
  return std::optional<ScopedEnvironment>(
      std::in_place, {ScopedEnvironment::Setting{"XDG_DATA_HOME", std::nullopt},
                      ScopedEnvironment::Setting{"HOME", std::nullopt}});
#endif
}

}  // namespace integrations::test_support
