// Thin layers over the operating system: launching a program, asking whether a path exists and
// locating the per-user data folder. Windows code sits behind _WIN32; elsewhere POSIX serves.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace integrations::platform {

// How long a launch may take when the caller names no limit. The system's one launch is
// `gh --version`, which answers in well under a second; five seconds leave room for a cold start
// on a loaded machine (the program not yet in the disk cache, a virus scanner reading it first)
// while a program that hangs costs its caller no more than that.
inline constexpr std::chrono::milliseconds kDefaultLaunchDeadline = std::chrono::seconds(5);

// Starts `program` with `arguments` and waits for it to end. A bare name is looked up through
// the system's program search; no shell is involved. The child gets no standard input; its
// standard output and standard error are captured and discarded. True when the program could
// be started and waited for, whatever its exit status or output.
//
// The launch has ended once the program has exited and its output is closed, which includes
// any process it started that still holds the output. It runs in a group of its own (a process
// group on POSIX, a job object on Windows): whatever of that group is still running when the
// launch ends is ended with it, and so is the whole group when `deadline` passes first, which
// makes the launch a failure. Either way the group has been ended and the program reaped before
// the call returns.
[[nodiscard]] bool run_and_wait(std::string_view program, std::span<const std::string> arguments,
                                std::chrono::milliseconds deadline = kDefaultLaunchDeadline);

// True when a metadata query on `path` succeeds (a directory counts).
[[nodiscard]] bool path_exists(const std::filesystem::path& path);

// The user's roaming application-data folder, or absent when it cannot be determined.
// Nothing is created on disk.
[[nodiscard]] std::optional<std::filesystem::path> roaming_app_data_folder();

#ifdef _WIN32
// The command line that CreateProcessW gets for `program` and `arguments`: the program's name
// quoted whole, each argument quoted so that the child's C runtime hands it back unchanged.
// Absent when a text is not valid UTF-8 or the name holds a double quote, which no quoting of
// the program's own token can carry.
[[nodiscard]] std::optional<std::wstring> windows_command_line(
    std::string_view program, std::span<const std::string> arguments);
#endif

}  // namespace integrations::platform
