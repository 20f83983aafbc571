/*
 * Checks the avatar address builder and the cache-path builder against tables of cases. The
 * address test compares whole expected strings, with absence wherever no address may be built. The
 * cache-path tests hand ScopedDataFolder a per-process temp path that does not exist, so besides
 * the paths themselves they can check that building them creates nothing on disk. The last test
 * makes the data folder unavailable where the platform allows it and then expects no folder and no
 * path.
 */
#include "integrations/discord/avatar_fetcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/data_folder.hpp"
#include "common/process_probe.hpp"
#include "settings.hpp"

namespace integrations::discord::avatar_fetcher {
namespace {

  namespace fs = std::filesystem;

  // The prefix is built from the same settings host, so each row only spells out what follows
  // "/avatars/". The rows pin down these rules: an empty hash always gives nothing, while an empty
  // id still gives an address with an empty segment. ".png" is appended even when the hash already
  // ends in it. Anything outside the unreserved characters becomes a %XX escape, so "../1" turns
  // into "..%2F1" and its slash cannot start a new segment. An id of "..." keeps its dots, but a
  // hash of ".." has them escaped.
  TEST(AvatarCdnUrl, InsertsIdAndHashAsPathSegments) {
    const std::string prefix = "https://" + std::string(settings::discord_cdn_host) + "/avatars/";
    const struct {
      std::string_view description, user_id, hash;
      std::optional<std::string> url;
    } cases[] = {
        {"id and hash", "123456", "abc123", prefix + "123456/abc123.png?size=256"},
        {"empty hash gives nothing", "123456", "", std::nullopt},
        {"empty id and hash gives nothing", "", "", std::nullopt},
        {"empty id still gives an address", "", "abc", prefix + "/abc.png?size=256"},
        {"hash ending in .png gets another", "1", "a.png", prefix + "1/a.png.png?size=256"},
        {"case stays, blanks are encoded", " Ab ", " Cd ",
         prefix + "%20Ab%20/%20Cd%20.png?size=256"},
        {"separators cannot reach another path", "../1", "a?b#c",
         prefix + "..%2F1/a%3Fb%23c.png?size=256"},
        // Encoded or not, these are dot segments to WHATWG address parsers.
        {"a parent segment gives nothing", "..", "abc", std::nullopt},
        {"a current segment gives nothing", ".", "abc", std::nullopt},
        {"dots inside an id stay", "...", "..", prefix + ".../%2E%2E.png?size=256"},
    };
    // EXPECT rather than ASSERT, so every failing row is reported, each tagged with its
    // description.
    for (const auto& c : cases) {
      EXPECT_EQ(avatar_cdn_url(c.user_id, c.hash), c.url) << c.description;
    }
  }

  using test_support::ScopedDataFolder;

  // A data folder that does not exist, so any folder or file the code made would show up where
  // the platform lets a test move the data folder there.
  fs::path absent_data_folder() {
    // The process id in the name gives two test processes running at once different folders.
    return fs::path(testing::TempDir()) /
           ("avatar-cache-test-" + std::to_string(test_support::current_process_id()));
  }

  // Ids are UTF-8, whatever the platform's own narrow encoding.
  fs::path utf8_path(std::string_view text) {
    // Building from u8string makes the path read the bytes as UTF-8; a plain std::string would be
    // read in the platform's narrow encoding instead.
    return fs::path(std::u8string(text.begin(), text.end()));
  }

  TEST(AvatarCachePath, JoinsCacheFolderAndIdWithoutCreatingAnything) {
    const ScopedDataFolder data(absent_data_folder());
    // An empty folder would make the joins below relative, and the comparisons would no longer say
    // anything.
    ASSERT_FALSE(data.folder().empty());
    const fs::path cache = data.folder() / "Quorvel" / "avatars";
    // A snapshot of whether the data folder and the app folder exist, taken before any call and
    // compared with a second one after them all.
    const auto existing = [&] {
      return std::pair(fs::exists(data.folder()), fs::exists(data.folder() / "Quorvel"));
    };
    // The file name is always the id plus ".png". This is why "." and ".." pass: they become
    // "..png" and "...png", which are not dot segments. Device names pass when they are not the
    // whole stem, as in "console", "x.con", "COM" without a digit and "lpt10".
    const auto existing_before = existing();
    const struct {
      std::string_view description, user_id, file_name;
    } cases[] = {
        {"digits", "987654", "987654.png"},
        {"empty id", "", ".png"},
        {"one dot is a plain name once the extension follows", ".", "..png"},
        {"two dots likewise", "..", "...png"},
        {"device name inside a longer name", "console", "console.png"},
        {"device name after the first dot", "x.con", "x.con.png"},
        {"port without a number", "COM", "COM.png"},
        {"port number above nine", "lpt10", "lpt10.png"},
        {"blanks and non-ASCII letters", "Zo\xC3\xAB 1", "Zo\xC3\xAB 1.png"},
    };
    // Joined with the platform's own separator (a backslash on Windows) all the way.
    const fs::path::string_type separator(1, fs::path::preferred_separator);
    for (const auto& c : cases) {
      const auto path = avatar_cache_path(c.user_id);
      ASSERT_TRUE(path.has_value()) << c.description;
      // Path equality compares element by element, so native() is compared as well to pin the
      // exact separators.
      EXPECT_EQ(path->native(), (cache / utf8_path(c.file_name)).native()) << c.description;
      // A matching filename shows the id stayed one element instead of being split into folders.
      EXPECT_EQ(path->filename(), utf8_path(c.file_name)) << c.description;
      const fs::path::string_type tail = separator + fs::path("Quorvel").native() + separator +
                                         fs::path("avatars").native() + separator +
                                         utf8_path(c.file_name).native();
      // The tail is spelled with the preferred separator between every part, so a path joined with
      // a different separator fails here.
      EXPECT_TRUE(path->native().ends_with(tail)) << c.description << ": " << *path;
    }
    // The folder must equal the one the cases were joined to, and must be the same on a second
    // call.
    EXPECT_EQ(avatar_cache_dir(), std::optional<fs::path>(cache));
    EXPECT_EQ(avatar_cache_dir(), avatar_cache_dir()) << "asked twice";
    EXPECT_EQ(existing(), existing_before) << "nothing is created on disk";
  }

  // Each id that is not one plain file name must give nothing. That covers separators, a drive
  // colon or stream colon, the punctuation Windows forbids in names, control and zero bytes, and
  // malformed UTF-8. It also covers reserved device names in any letter case, including port names
  // with a superscript digit, and device names followed by extensions or trailing blanks.
  TEST(AvatarCachePath, RefusesIdsThatAreNotOnePlainFileName) {
    const ScopedDataFolder data(absent_data_folder());
    // Asserted first, because without a data folder every nullopt below would pass without testing
    // the id rules.
    ASSERT_TRUE(avatar_cache_dir().has_value());
    const struct {
      std::string_view description, user_id;
    } cases[] = {
        {"slash", "a/b"},
        {"absolute path", "/etc/passwd"},
        {"parent folder", "../987654"},
        {"two dots and a backslash", "..\\evil"},
        {"backslash", "a\\b"},
        {"drive letter and colon", "C:evil"},
        {"colon elsewhere", "987654:stream"},
        {"asterisk", "a*b"},
        {"question mark", "a?b"},
        {"double quote", "a\"b"},
        {"less-than", "a<b"},
        {"greater-than", "a>b"},
        {"vertical bar", "a|b"},
        {"line feed", "98\n7"},
        {"unit separator", "\x1F"},
        {"zero byte", std::string_view("98\0007", 4)},
        {"invalid UTF-8", "98\xFF"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"nul", "nul"},
        {"NUL", "NUL"},
        {"Con", "Con"},
        {"prn", "prn"},
        {"aux", "aUx"},
        {"COM1", "COM1"},
        {"com9", "com9"},
        {"LPT1", "LPT1"},
        {"lpt9", "lpt9"},
        {"COM with superscript one", "COM\xC2\xB9"},
        {"lpt with superscript three", "lpt\xC2\xB3"},
        {"device name with an extension", "con.txt"},
        {"device name with two extensions", "NUL.tar.gz"},
        {"device name with blanks before the extension", "nul .txt"},
        {"device name with trailing blanks", "aux  "},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(avatar_cache_path(c.user_id), std::nullopt) << c.description;
    }
  }

  TEST(AvatarCachePath, AbsentWhenTheDataFolderIsUnavailable) {
    const auto unavailable = test_support::make_data_folder_unavailable();
    // GTEST_SKIP ends the test, so the expectations run only where the data folder could really be
    // made unavailable.
    if (!unavailable) GTEST_SKIP() << "this platform always has a per-user data folder";
    EXPECT_EQ(avatar_cache_dir(), std::nullopt);
    EXPECT_EQ(avatar_cache_path("987654"), std::nullopt);
  }

}  // namespace
}  // namespace integrations::discord::avatar_fetcher
