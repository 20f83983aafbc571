/*
 * Parses the harness command line in two stages and builds the usage text from the same option
 * table. SyntaxReader splits the words into table rows with their values plus free words, refusing
 * only faults of form and repeated options. parse_command_line then checks for help, judges the
 * development switch, and applies each row's handler into a Given, experimental rows first and
 * otherwise in table order. settle fills the rest of Options from Given, the environment and
 * defaults. The first refusal met at any stage ends the parse with its message, and usage_text
 * walks the same table, skipping hidden rows.
 */
#include "options.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <utility>

namespace integrations::harness::detail {

namespace environment {
  // Returns nullopt only when the variable is unset; a variable that is set but empty yields an
  // empty view rather than nullopt.
  std::optional<std::string_view> value(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) return std::nullopt;
    return std::string_view(text);
  }

  // A switch is on for any value except exactly "0": unset is off, while "", "00" or "false" all
  // count as on.
  bool is_on(const char* name) {
    const auto text = value(name);
    return text && *text != "0";
  }
}  // namespace environment

// Unit and Unknown share the unit limit; leaving the switch also covers any value outside the
// listed enumerators.
const TimeLimit& TimeLimits::for_kind(TestKind kind) const {
  switch (kind) {
    case TestKind::Integration:
      return integration;
    case TestKind::Doctest:
      return doctest;
    case TestKind::Unit:
    case TestKind::Unknown:
      break;
  }
  return unit;
}

// Accepts one optional leading '+' followed by decimal digits only, with no sign, spaces or other
// bases. For example, "+42" gives 42, "+" alone and "4 2" give the invalid-digit error, and ""
// gives the empty-string error.
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t number = 0;
  // Digits are read left to right and the first fault wins, so "99999999999999999999x" is too
  // large rather than malformed.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check runs before the multiply. number * 10 + digit fits exactly when number <= (max -
    // digit) / 10 in integer division. With number 1844674407370955161, digit 5 passes because
    // (max - 5) / 10 equals it, giving exactly the maximum, but digit 6 fails because (max - 6) /
    // 10 is one smaller.
    if (number > (kMax - digit) / 10) {
      return std::unexpected("number too large to fit in target type");
    }
    number = number * 10 + digit;
  }
  return number;
}

namespace {

  // What the command line said before defaults and the environment fill the gaps.
  struct Given {
    // The table's handlers write some settings straight into options; the other fields hold raw
    // choices that settle later combines into the final Options.
    Options options;
    bool quiet = false;
    // Stays empty unless --format is given, so report_format can let -q choose terse only when no
    // explicit format was named.
    std::optional<ReportFormat> format;
    bool include_ignored = false;
    bool only_ignored = false;
    bool bench = false;
    bool test = false;
    // Empty when --test-threads is absent, which makes thread_count fall back to the environment
    // and then to the processor count.
    std::optional<std::size_t> threads;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    bool no_capture = false;
  };

  using Applied = std::expected<void, std::string>;
  using Apply = Applied (*)(Given&, std::string_view value);

  // Experimental rows are refused without the development switch; Hidden rows parse exactly like
  // Stable ones but are left out of the usage text.
  enum class Availability : std::uint8_t { Stable, Experimental, Hidden };

  struct OptionRow {
    char short_name;             // '\0' when the option has no short form
    std::string_view long_name;  // empty when the option has no long form
    std::string_view hint;       // the argument's placeholder; empty for a flag
    std::string_view description;
    Availability availability;
    // find_repeat refuses any row that is not repeatable and appears more than once; only
    // repeatable rows may be given several times.
    bool repeatable;
    Apply apply;

    // A row takes an argument exactly when it has a placeholder, so the hint decides both how the
    // parser reads the option and how the help shows it.
    [[nodiscard]] bool takes_argument() const { return !hint.empty(); }
    // The name refusals use for a repeat: the long form when there is one.
    [[nodiscard]] std::string display_name() const {
      return long_name.empty() ? std::string(1, short_name) : std::string(long_name);
    }
  };

  // Zero and non-numbers get separate messages; a parse error is wrapped with the text from
  // parse_unsigned.
  Applied set_threads(Given& given, std::string_view value) {
    const auto number = parse_unsigned(value);
    if (!number) {
      return std::unexpected(
          "argument for --test-threads must be a number > 0 (error: " + number.error() + ")");
    }
    if (*number == 0) return std::unexpected("argument for --test-threads must not be 0");
    given.threads = static_cast<std::size_t>(*number);
    return {};
  }

  // Only the three lowercase words are accepted; "Always" or an empty value is refused, and the
  // given text is quoted back.
  Applied set_color(Given& given, std::string_view value) {
    if (value == "auto") {
      given.options.color = ColorChoice::Auto;
    } else if (value == "always") {
      given.options.color = ColorChoice::Always;
    } else if (value == "never") {
      given.options.color = ColorChoice::Never;
    } else {
      return std::unexpected("argument for --color must be auto, always, or never (was " +
                             std::string(value) + ")");
    }
    return {};
  }

  // json and junit are accepted here and are refused later, in report_format, when the development
  // switch is absent.
  Applied set_format(Given& given, std::string_view value) {
    if (value == "pretty") {
      given.format = ReportFormat::Pretty;
    } else if (value == "terse") {
      given.format = ReportFormat::Terse;
    } else if (value == "json") {
      given.format = ReportFormat::Json;
    } else if (value == "junit") {
      given.format = ReportFormat::Junit;
    } else {
      return std::unexpected("argument for --format must be pretty, terse, json or junit (was " +
                             std::string(value) + ")");
    }
    return {};
  }

  // Unlike the thread count, every unsigned 64-bit value, 0 included, is a valid seed.
  Applied set_shuffle_seed(Given& given, std::string_view value) {
    const auto seed = parse_unsigned(value);
    if (!seed) {
      return std::unexpected(
          "argument for --shuffle-seed must be a number (error: " + seed.error() + ")");
    }
    given.shuffle_seed = *seed;
    return {};
  }

  // Judged after --include-ignored, which comes first in the table.
  Applied set_only_ignored(Given& given, std::string_view) {
    // Both rows are stable, so they are applied in the same pass, and --include-ignored's row
    // comes earlier in kOptionTable. Its flag is therefore already set here whichever of the two
    // words came first on the line.
    if (given.include_ignored) {
      return std::unexpected("the options --include-ignored and --ignored are mutually exclusive");
    }
    given.only_ignored = true;
    return {};
  }

  // The dev switch is checked before every other option; here it only has to be accepted.
  Applied accept(Given&, std::string_view) {
    // Used by --help, --force-run-in-process and the development switch, whose effects are decided
    // elsewhere.
    return {};
  }

  // The table's order is also the order in which the values are judged, the experimental
  // options first, so a line with several faults of meaning is refused for the same one
  // whatever the order of its words.
  // clang-format off
  constexpr std::array kOptionTable{
      OptionRow{'\0', "include-ignored", "", "run ignored and not ignored cases",
                 Availability::Stable, false,
                 [](Given& g, std::string_view) -> Applied { g.include_ignored = true; return {}; }},
      OptionRow{'\0', "ignored", "", "run only ignored cases",
                 Availability::Stable, false,
                 set_only_ignored},
      OptionRow{'\0', "force-run-in-process", "", "run every case in this process (always so)",
                 Availability::Experimental, false, accept},
      OptionRow{'\0', "exclude-expected-failures", "",
                 "leave out the cases that pass only by failing",
                 Availability::Experimental, false,
                 [](Given& g, std::string_view) -> Applied {
                   g.options.exclude_expected_failures = true; return {}; }},
      OptionRow{'\0', "test", "", "run tests (together with --bench: tests as well)",
                 Availability::Stable, false,
                 [](Given& g, std::string_view) -> Applied { g.test = true; return {}; }},
      OptionRow{'\0', "bench", "", "run benchmarks instead of tests",
                 Availability::Stable, false,
                 [](Given& g, std::string_view) -> Applied { g.bench = true; return {}; }},
      OptionRow{'\0', "list", "", "list the selected cases instead of running them",
                 Availability::Stable, false,
                 [](Given& g, std::string_view) -> Applied { g.options.list = true; return {}; }},
      OptionRow{'\0', "fail-fast", "", "start no new case after the first failure",
                 Availability::Experimental, false,
                 [](Given& g, std::string_view) -> Applied {
                   g.options.fail_fast = true; return {}; }},
      OptionRow{'h', "help", "", "print this text and exit",
                 Availability::Stable, false, accept},
      OptionRow{'\0', "logfile", "PATH", "also record the results in PATH (deprecated)",
                 Availability::Stable, false,
                 [](Given& g, std::string_view v) -> Applied {
                   g.options.logfile = std::string(v); return {}; }},
      OptionRow{'\0', "no-capture", "",
                 "let the cases write straight to the console",
                 Availability::Stable, false,
                 [](Given& g, std::string_view) -> Applied { g.no_capture = true; return {}; }},
      // The older spelling stays accepted for scripts that use it, but is not advertised.
      OptionRow{'\0', "nocapture", "", "the same as --no-capture",
                 Availability::Hidden, false,
                 [](Given& g, std::string_view) -> Applied { g.no_capture = true; return {}; }},
      OptionRow{'\0', "test-threads", "n_threads", "run at most n_threads cases at once",
                 Availability::Stable, false, set_threads},
      OptionRow{'\0', "skip", "FILTER",
                 "leave out cases whose name contains FILTER (repeatable)",
                 Availability::Stable, true,
                 [](Given& g, std::string_view v) -> Applied {
                   g.options.skip.emplace_back(v); return {}; }},
      OptionRow{'q', "quiet", "", "the same as --format terse",
                 Availability::Stable, false,
                 [](Given& g, std::string_view) -> Applied { g.quiet = true; return {}; }},
      OptionRow{'\0', "exact", "", "filters and skips must equal the whole case name",
                 Availability::Stable, false,
                 [](Given& g, std::string_view) -> Applied { g.options.exact = true; return {}; }},
      OptionRow{'\0', "color", "auto|always|never",
                 "colour results: auto (on a terminal only; default)",
                 Availability::Stable, false, set_color},
      OptionRow{'\0', "format", "pretty|terse|json|junit",
                 "report format; json and junit are experimental",
                 Availability::Stable, false, set_format},
      OptionRow{'\0', "show-output", "", "also show the captured output of passing cases",
                 Availability::Stable, false,
                 [](Given& g, std::string_view) -> Applied {
                   g.options.show_output = true; return {}; }},
      OptionRow{kDevSwitch, "", "dev", "allow the experimental options and formats",
                 Availability::Stable, false, accept},
      OptionRow{'\0', "report-time", "", "show each case's run time after its result",
                 Availability::Experimental, false,
                 [](Given& g, std::string_view) -> Applied {
                   g.options.report_time = true; return {}; }},
      OptionRow{'\0', "ensure-time", "", "fail a case that runs over its time limit",
                 Availability::Experimental, false,
                 [](Given& g, std::string_view) -> Applied {
                   g.options.ensure_time = true; return {}; }},
      OptionRow{'\0', "shuffle", "", "run the cases in random order",
                 Availability::Experimental, false,
                 [](Given& g, std::string_view) -> Applied { g.shuffle = true; return {}; }},
      OptionRow{'\0', "shuffle-seed", "SEED", "run the cases in the random order of SEED",
                 Availability::Experimental, false, set_shuffle_seed},
  };
  // clang-format on

  const OptionRow* find_long(std::string_view name) {
    // The empty-name guard matters because the development switch row has an empty long name:
    // "--=x" yields the name "" and must be unrecognized rather than matching that row.
    const auto found = std::ranges::find(kOptionTable, name, &OptionRow::long_name);
    return found == kOptionTable.end() || name.empty() ? nullptr : &*found;
  }

  const OptionRow* find_short(char name) {
    // Rows without a short form hold '\0', which cannot occur inside an argv word, so they are
    // never matched from a cluster.
    const auto found = std::ranges::find(kOptionTable, name, &OptionRow::short_name);
    return found == kOptionTable.end() ? nullptr : &*found;
  }

  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string here.
  std::string quote_name(std::string_view name) {
    std::string text = "'";
    text += name;
    text += '\'';
    return text;
  }

  std::string unrecognized(std::string_view name) {
    return "Unrecognized option: " + quote_name(name);
  }
  std::string argument_missing(std::string_view name) {
    return "Argument to option " + quote_name(name) + " missing";
  }

  // row points into kOptionTable, so options are told apart by address; value views the argument
  // text and is empty for flags.
  struct GivenOption {
    const OptionRow* row;
    std::string_view value;
  };

  // The command line split into options with their values and free words; nothing is judged
  // yet but the syntax.
  struct Words {
    // Options in the order they appear on the line, which apply_row keeps for repeatable rows such
    // as --skip.
    std::vector<GivenOption> options;
    std::vector<std::string_view> free;
  };

  class SyntaxReader {
   public:
    explicit SyntaxReader(std::span<const std::string_view> arguments) : arguments_(arguments) {}

    // Each word is classified. After "--", a lone "-" or a word without a leading '-' is free;
    // "--" itself ends options; "--name" is long; "-abc" is a short cluster. For example, ["a",
    // "--skip", "b", "--", "--list"] gives the free words a and --list and one skip with value b.
    [[nodiscard]] std::expected<Words, std::string> read() {
      bool options_ended = false;
      for (next_ = 0; next_ < arguments_.size();) {
        // next_ is advanced before the branch, so take_argument can consume the following word by
        // advancing it once more.
        const std::string_view word = arguments_[next_++];
        // A default-constructed std::expected<void> holds a value, so free words and "--" pass the
        // check below untouched.
        Applied read_word;
        if (options_ended || word == "-" || !word.starts_with('-')) {
          words_.free.push_back(word);
        } else if (word == "--") {
          options_ended = true;
        } else if (word.starts_with("--")) {
          read_word = read_long(word.substr(2));
        } else {
          read_word = read_short_cluster(word.substr(1));
        }
        if (!read_word) return std::unexpected(read_word.error());
      }
      // A repeat shows only once the whole line is read, so the faults of single words, met
      // left to right, come first.
      if (auto repeated = find_repeat(); !repeated.empty()) return std::unexpected(repeated);
      return std::move(words_);
    }

   private:
    // "--name=value" splits at the first '=', so "--skip=a=b" skips "a=b". A flag followed by '='
    // is refused even with an empty value, as in "--list=". An option with an argument but no '='
    // takes the next word through take_argument.
    Applied read_long(std::string_view text) {
      const auto equals = text.find('=');
      const std::string_view name = text.substr(0, equals);
      const OptionRow* row = find_long(name);
      if (row == nullptr) return std::unexpected(unrecognized(name));
      if (equals != std::string_view::npos) {
        if (!row->takes_argument()) {
          return std::unexpected("Option " + quote_name(name) + " does not take an argument");
        }
        // An empty value after '=' is kept, so "--test-threads=" reaches set_threads and is
        // refused there as an empty number.
        words_.options.push_back({row, text.substr(equals + 1)});
        return {};
      }
      return take_argument(*row, name, {});
    }

    // Short flags may be grouped ("-hq"); a short option with an argument takes the rest of
    // the word, or the next word when nothing is left.
    Applied read_short_cluster(std::string_view text) {
      // For example, "-hq" records help and then quiet. Each letter is looked up on its own, and
      // an unknown letter is reported alone, quoted.
      for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view name = text.substr(i, 1);
        const OptionRow* row = find_short(text[i]);
        if (row == nullptr) return std::unexpected(unrecognized(name));
        // A letter that takes an argument ends the cluster: the rest of the word becomes its
        // value, or the next word when nothing is left, and no further letters are read as flags.
        if (row->takes_argument()) return take_argument(*row, name, text.substr(i + 1));
        words_.options.push_back({row, {}});
      }
      return {};
    }

    // Attached text wins first. Otherwise the next word is taken even when it starts with '-', so
    // "--skip --list" skips cases containing "--list". The argument is missing only at the end of
    // the line. The flag branch is reached only from read_long, since clusters push flags
    // themselves.
    Applied take_argument(const OptionRow& row, std::string_view name, std::string_view attached) {
      if (!row.takes_argument()) {
        words_.options.push_back({&row, {}});
      } else if (!attached.empty()) {
        words_.options.push_back({&row, attached});
      } else if (next_ < arguments_.size()) {
        words_.options.push_back({&row, arguments_[next_++]});
      } else {
        return std::unexpected(argument_missing(name));
      }
      return {};
    }

    // Walks the table rather than the line, so when several options repeat, the one earlier in the
    // table is reported. Counting is by row: -h and --help share a row and count together, while
    // --no-capture and --nocapture are separate rows and may both appear.
    [[nodiscard]] std::string find_repeat() const {
      for (const OptionRow& row : kOptionTable) {
        if (row.repeatable) continue;
        const auto count = std::ranges::count(words_.options, &row, &GivenOption::row);
        if (count > 1) return "Option " + quote_name(row.display_name()) + " given more than once";
      }
      return {};
    }

    std::span<const std::string_view> arguments_;
    std::size_t next_ = 0;
    Words words_;
  };

  // Matches by the short letter, so -h and --help both count since they share a row; it is called
  // only with letters that some row has.
  bool given(const Words& words, char short_name) {
    return std::ranges::any_of(
        words.options, [&](const GivenOption& o) { return o.row->short_name == short_name; });
  }

  std::string development_setting_hint() {
    return "set " + std::string(environment::kDevelopment) + "=1";
  }

  // The development switch must be judged before the options it unlocks.
  std::expected<bool, std::string> check_dev_switch(const Words& words) {
    // Only the first occurrence is examined, since find_repeat has already refused a repeated
    // switch. The result is false when the switch is absent. It is refused when the development
    // setting is off or the value is not exactly kDevSwitchValue.
    const auto found = std::ranges::find(words.options, kDevSwitch,
                                         [](const GivenOption& o) { return o.row->short_name; });
    if (found == words.options.end()) return false;
    const std::string name = std::string("-") + kDevSwitch;
    if (!environment::is_on(environment::kDevelopment)) {
      return std::unexpected("the option " + name +
                             " is only accepted in a development build of the harness (" +
                             development_setting_hint() + ")");
    }
    if (found->value != kDevSwitchValue) {
      return std::unexpected("the option " + name + " only accepts the value `" +
                             std::string(kDevSwitchValue) + "` (was `" + std::string(found->value) +
                             "`)");
    }
    return true;
  }

  std::string needs_dev_switch(std::string_view what) {
    return std::string(what) + " is experimental: it needs -" + kDevSwitch + " " +
           std::string(kDevSwitchValue) + " in a development build of the harness (" +
           development_setting_hint() + ")";
  }

  // Applies every occurrence of one option, in the order of the words (--skip keeps its order).
  Applied apply_row(const OptionRow& row, const Words& words, bool experimental_allowed,
                    Given& into) {
    // Stops at the first occurrence that is refused, either for lacking the development switch or
    // by the row's own handler.
    for (const GivenOption& option : words.options) {
      if (option.row != &row) continue;
      if (row.availability == Availability::Experimental && !experimental_allowed) {
        return std::unexpected(needs_dev_switch("the option --" + std::string(row.long_name)));
      }
      if (auto applied = row.apply(into, option.value); !applied) return applied;
    }
    return {};
  }

  // Two passes over the table, experimental rows first and then the rest, each in table order. For
  // example, "--color=bad --fail-fast" without the switch is refused for --fail-fast, not for the
  // colour.
  Applied apply_options(const Words& words, bool experimental_allowed, Given& into) {
    for (const bool experimental : {true, false}) {
      for (const OptionRow& row : kOptionTable) {
        if ((row.availability == Availability::Experimental) != experimental) continue;
        if (auto applied = apply_row(row, words, experimental_allowed, into); !applied) {
          return applied;
        }
      }
    }
    return {};
  }

  // Precedence runs from the command line to the environment setting to the processor count. The
  // environment value is refused when empty, non-numeric or zero.
  std::expected<std::size_t, std::string> thread_count(const Given& given) {
    if (given.threads) return *given.threads;
    if (const auto text = environment::value(environment::kThreads)) {
      const auto number = parse_unsigned(*text);
      if (!number || *number == 0) {
        return std::unexpected("the environment setting " + std::string(environment::kThreads) +
                               " must be a number > 0 (was " + std::string(*text) + ")");
      }
      return static_cast<std::size_t>(*number);
    }
    // hardware_concurrency may report 0 when unknown, so the count is raised to at least 1.
    return std::max(1U, std::thread::hardware_concurrency());
  }

  std::expected<ReportFormat, std::string> report_format(const Given& given,
                                                         bool experimental_allowed) {
    // An explicit --format beats -q, so "-q --format pretty" reports pretty; -q alone gives terse
    // and neither gives pretty.
    const ReportFormat format =
        given.format.value_or(given.quiet ? ReportFormat::Terse : ReportFormat::Pretty);
    if (experimental_allowed) return format;
    if (format == ReportFormat::Json) return std::unexpected(needs_dev_switch("the format json"));
    if (format == ReportFormat::Junit) return std::unexpected(needs_dev_switch("the format junit"));
    return format;
  }

  // Environment shuffling is an experimental feature too, so it is honoured only with the
  // development switch.
  std::expected<std::optional<std::uint64_t>, std::string> shuffle_seed(const Given& given,
                                                                        bool experimental_allowed) {
    // An explicit --shuffle-seed wins, then the seed setting, which is read only with the switch.
    // Any seed found implies shuffling even without --shuffle.
    std::optional<std::uint64_t> seed = given.shuffle_seed;
    if (!seed && experimental_allowed) {
      if (const auto text = environment::value(environment::kShuffleSeed)) {
        const auto number = parse_unsigned(*text);
        if (!number) {
          return std::unexpected("the environment setting " +
                                 std::string(environment::kShuffleSeed) +
                                 " must be a number (was " + std::string(*text) + ")");
        }
        seed = *number;
      }
    }
    if (seed) return seed;
    const bool shuffle =
        given.shuffle || (experimental_allowed && environment::is_on(environment::kShuffle));
    // nullopt means no shuffling at all; a requested shuffle without a seed gets a fresh one
    // below.
    if (!shuffle) return std::nullopt;
    // Mixes steady-clock ticks with 32 random bits shifted into the upper half, so two runs
    // started close together still differ.
    return std::chrono::steady_clock::now().time_since_epoch().count() ^
           (std::uint64_t{std::random_device{}()} << 32);
  }

  // "warn,critical" in milliseconds.
  std::expected<void, std::string> read_time_limit(const char* setting, TimeLimit& limit) {
    // An unset setting leaves the limit at its default.
    const auto text = environment::value(setting);
    if (!text) return {};
    const auto comma = text->find(',');
    const auto warn = parse_unsigned(text->substr(0, comma));
    const auto critical =
        comma == std::string_view::npos ? warn : parse_unsigned(text->substr(comma + 1));
    // Both halves must parse and warn must not exceed critical. "100,500" sets 100 ms and 500 ms;
    // "100", "500,100" and "1,2,3" are refused, the last because "2,3" does not parse.
    if (comma == std::string_view::npos || !warn || !critical || *warn > *critical) {
      return std::unexpected(
          "the environment setting " + std::string(setting) +
          " must be `warn,critical` in milliseconds with warn <= critical (was " +
          std::string(*text) + ")");
    }
    limit.warn = std::chrono::milliseconds(*warn);
    limit.critical = std::chrono::milliseconds(*critical);
    return {};
  }

  // Reads the unit, integration and doctest settings in that order and stops at the first
  // malformed one.
  std::expected<TimeLimits, std::string> time_limits() {
    TimeLimits limits;
    for (auto [setting, limit] : {std::pair{environment::kTimeUnit, &limits.unit},
                                  std::pair{environment::kTimeIntegration, &limits.integration},
                                  std::pair{environment::kTimeDoctest, &limits.doctest}}) {
      if (auto read = read_time_limit(setting, *limit); !read) return std::unexpected(read.error());
    }
    return limits;
  }

  // Free words become filters in line order. Capture is off when either the flag or the
  // environment switch asks for it, while backtraces come only from the environment.
  std::expected<Options, std::string> settle(Given given, const Words& words,
                                             bool experimental_allowed) {
    Options& options = given.options;
    for (const std::string_view word : words.free) options.filters.emplace_back(word);
    options.ignored = given.include_ignored ? IgnoredCases::Include
                      : given.only_ignored  ? IgnoredCases::Only
                                            : IgnoredCases::Skip;
    // Tests run unless --bench is given without --test.
    options.run_tests = !given.bench || given.test;
    options.capture = !given.no_capture && !environment::is_on(environment::kNoCapture);
    options.backtrace = environment::is_on(environment::kBacktrace);
    const auto threads = thread_count(given);
    if (!threads) return std::unexpected(threads.error());
    options.threads = *threads;
    const auto format = report_format(given, experimental_allowed);
    if (!format) return std::unexpected(format.error());
    options.format = *format;
    auto seed = shuffle_seed(given, experimental_allowed);
    if (!seed) return std::unexpected(seed.error());
    options.shuffle = *seed;
    // Time limits are read only when a time option is on, so a malformed time setting is otherwise
    // ignored.
    if (options.report_time || options.ensure_time) {
      auto limits = time_limits();
      if (!limits) return std::unexpected(limits.error());
      options.time_limits = *limits;
    }
    return std::move(options);
  }

}  // namespace

// Stages run as syntax, help, development switch, applying options and settling. A syntax fault is
// refused even with -h, but faults of meaning never block help.
std::expected<Command, std::string> parse_command_line(
    std::span<const std::string_view> arguments) {
  auto words = SyntaxReader(arguments).read();
  if (!words) return std::unexpected(words.error());
  // Help wins over every judgement of meaning, so a user can always ask how to fix a line.
  if (given(*words, 'h')) return Command{.help = true, .options = {}};
  const auto experimental_allowed = check_dev_switch(*words);
  if (!experimental_allowed) return std::unexpected(experimental_allowed.error());
  Given given_options;
  if (auto applied = apply_options(*words, *experimental_allowed, given_options); !applied) {
    return std::unexpected(applied.error());
  }
  auto options = settle(std::move(given_options), *words, *experimental_allowed);
  if (!options) return std::unexpected(options.error());
  return Command{.help = false, .options = std::move(*options)};
}

namespace {

  // Column where every description starts in the usage text.
  constexpr std::size_t kDescriptionColumn = 34;

  // Long-only rows are indented past the missing short form, giving "      --skip FILTER", while
  // "-h, --help" gets "  -h, --help".
  std::string option_heading(const OptionRow& row) {
    std::string heading = "  ";
    heading += row.short_name != '\0' ? std::string("-") + row.short_name : "  ";
    if (!row.long_name.empty()) {
      heading += row.short_name != '\0' ? ", --" : "  --";
      heading += row.long_name;
    }
    if (row.takes_argument()) {
      heading += ' ';
      heading += row.hint;
    }
    return heading;
  }

  // "  -q, --quiet" is 13 characters and gets 21 spaces of padding. "      --format
  // pretty|terse|json|junit" is 38 characters, so its description starts on the next line,
  // indented 34 spaces.
  std::string option_line(const OptionRow& row) {
    std::string line = option_heading(row);
    // A long heading puts its description on the next line rather than pushing it right.
    line += line.size() < kDescriptionColumn ? std::string(kDescriptionColumn - line.size(), ' ')
                                             : "\n" + std::string(kDescriptionColumn, ' ');
    line += row.description;
    if (row.availability == Availability::Experimental) line += " (experimental)";
    return line + "\n";
  }

  struct EnvironmentSetting {
    const char* name;
    std::string_view description;
  };

  // This list is written out here and is not derived from kOptionTable, so a new setting must be
  // added to it by hand.
  std::string environment_paragraph() {
    using namespace environment;
    const std::array<EnvironmentSetting, 9> settings{{
        {kThreads, "default for --test-threads"},
        {kNoCapture, "the same as --no-capture"},
        {kBacktrace, "print a backtrace where an assertion fails"},
        {kDevelopment, "make this a development build, which accepts -X dev"},
        {kShuffle, "the same as --shuffle (experimental)"},
        {kShuffleSeed, "the same as --shuffle-seed (experimental)"},
        {kTimeUnit, "time limits of unit cases, `warn,critical` in milliseconds"},
        {kTimeIntegration, "time limits of integration cases"},
        {kTimeDoctest, "time limits of documentation cases"},
    }};
    // The heading restates the is_on rule that every switch below follows.
    std::string text = "\nEnvironment settings (a switch is on for any value but 0):\n";
    for (const EnvironmentSetting& setting : settings) {
      text +=
          "  " + std::string(setting.name) + "\n      " + std::string(setting.description) + "\n";
    }
    return text;
  }

}  // namespace

// Rows appear in table order with hidden ones left out, followed by the fixed explanation and the
// environment paragraph.
std::string usage_text(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionRow& row : kOptionTable) {
    if (row.availability != Availability::Hidden) text += option_line(row);
  }
  text +=
      "\nEvery word that is not an option is a filter: only the cases whose name contains at\n"
      "least one filter run (with --exact: whose name equals one). Without filters every case\n"
      "runs. Names are matched byte for byte, case-sensitively.\n"
      "\nCases run in parallel, each on a thread of its own, at most as many at once as the\n"
      "machine has processors. --test-threads (or " +
      std::string(environment::kThreads) +
      ")\nchanges that limit; with 1 the cases run one after another and each result line\n"
      "shows the case's name before the case starts.\n"
      "\nCases start in the order of their names, compared byte by byte. --shuffle starts them\n"
      "in a random order and shows its seed, which --shuffle-seed replays.\n"
      "\nWhat a case writes to standard output and standard error is captured and shown only\n"
      "when the case fails (with --show-output: for passing cases too). --no-capture lets the\n"
      "cases write straight to the console.\n" +
      environment_paragraph();
  return text;
}

}  // namespace integrations::harness::detail
