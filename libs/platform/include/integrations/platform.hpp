// Thin layers over the operating system: launching a program, asking whether a path exists and
// locating the per-user data folder. Windows code sits behind _WIN32; elsewhere POSIX serves.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace integrations::platform {

// Starts `program` with `arguments` and waits for it to end. A bare name is looked up through
// the system's program search; no shell is involved. The child gets no standard input; its
// standard output and standard error are captured and discarded. True when the program could
// be started and waited for, whatever its exit status or output.
[[nodiscard]] bool run_and_wait(std::string_view program, std::span<const std::string> arguments);

// True when a metadata query on `path` succeeds (a directory counts).
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

// The user's roaming application-data folder, or absent when it cannot be determined.
// Nothing is created on disk.
[[nodiscard]] std::optional<std::filesystem::path> roaming_app_data_folder();

}  // namespace integrations::platform
