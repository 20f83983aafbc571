// Text for the Windows system interface: UTF-16 from UTF-8, and the command line CreateProcessW
// gets. Private to the platform library; the tests that start programs themselves reach it
// through an include path of their own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace integrations::platform {

// Absent for text that is not valid UTF-8: running a child with a mangled argument would run
// something other than what was asked.
[[nodiscard]] std::optional<std::wstring> widen(std::string_view utf8);

// The command line that CreateProcessW gets for `program` and `arguments`: the program's name
// quoted whole, each argument quoted so that the child's C runtime hands it back unchanged.
// Absent when a text is not valid UTF-8 or the name holds a double quote, which no quoting of
// the program's own token can carry.
[[nodiscard]] std::optional<std::wstring> windows_command_line(
    std::string_view program, std::span<const std::string> arguments);

}  // namespace integrations::platform
