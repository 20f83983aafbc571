// The harness's entry: command line, then help, a listing or a run, then the exit status.
#include "integrations/harness.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture.hpp"
#include "console.hpp"
#include "failure.hpp"
#include "options.hpp"
#include "reports.hpp"
#include "runner.hpp"
#include "selection.hpp"

namespace integrations::harness {

namespace {

  using namespace detail;

  constexpr int kSuccess = 0;
  constexpr int kFailure = 101;

  // Refusals and write errors go to standard error, never into the report.
  int refuse(std::string_view message) {
    std::cerr << "error: " << message << "\n" << std::flush;
    return kFailure;
  }

  bool use_color(ColorChoice choice) {
    switch (choice) {
      case ColorChoice::Always:
        // Escape codes are written whatever the console makes of them; turning its
        // processing on lets a real console show them as colours.
        enable_console_colors();
        return true;
      case ColorChoice::Never:
        return false;
      case ColorChoice::Auto:
        break;
    }
    return standard_output_is_console() && enable_console_colors();
  }

  int show_help(std::string_view program) {
    Console console(std::cout.rdbuf(), false);
    console.write(usage_text(program));
    if (!console.flush()) return refuse(debug_text(*console.error()));
    return kSuccess;
  }

  int list(const Options& options, const Selection& selection, Console& console) {
    write_listing(options, selection, console);
    if (const auto& error = console.error()) {
      return refuse("io error when listing tests: " + debug_text(*error));
    }
    return kSuccess;
  }

  int run(const Options& options, Selection selection, Console& console) {
    if (options.shuffle) shuffle_cases(selection.cases, *options.shuffle);
    std::vector<std::unique_ptr<Reporter>> reporters;
    reporters.push_back(make_console_reporter(options, console));
    if (options.logfile) {
      // Deliberately without a line end: the report's own first line starts with one.
      console.write("warning: `--logfile` is deprecated");
      auto logfile = make_logfile_reporter(*options.logfile);
      if (!logfile) return refuse(debug_text(logfile.error()));
      reporters.push_back(std::move(*logfile));
    }
    set_backtraces(options.backtrace);
    std::optional<CaptureRouting> routing;
    if (options.capture) routing.emplace();
    const RunTally tally = run_cases(options, selection, reporters);
    routing.reset();
    for (const auto& reporter : reporters) {
      if (const auto error = reporter->error()) return refuse(debug_text(*error));
    }
    return tally.failed == 0 ? kSuccess : kFailure;
  }

  int run_harness(int argc, char** argv, std::span<const RegisteredTest* const> tests) {
    // A reader that went away must show up as a failed write (status 101 with its error), not
    // as a process silently killed by a signal.
    prepare_standard_streams();
    const std::string_view program = argc > 0 ? argv[0] : "";
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const auto command = parse_command_line(arguments);
    if (!command) return refuse(command.error());
    if (command->help) return show_help(program);
    const Options& options = command->options;
    // The report goes through the standard output's own buffer, which capture never replaces.
    Console console(std::cout.rdbuf(), use_color(options.color));
    Selection selection = select_cases(options, tests);
    if (options.list) return list(options, selection, console);
    return run(options, std::move(selection), console);
  }

}  // namespace

void test_main_static(int argc, char** argv, std::span<const RegisteredTest* const> tests) {
  if (run_harness(argc, argv, tests) == kSuccess) return;
  std::cout.flush();
  std::cerr.flush();
  std::exit(kFailure);
}

}  // namespace integrations::harness
