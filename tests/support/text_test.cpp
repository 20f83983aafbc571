/*
 * Checks the UTF-8 text helpers: trimming and blank tests that use Unicode white space, ASCII-only
 * and full Unicode lower-casing, and percent-encoding of one path segment. Each function is driven
 * by a table of cases. The lower-casing tests also require detail::lower_unicode_in_pieces to
 * match the whole-text result for every piece size, so both conversions must agree wherever the
 * text is cut.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace integrations::text {
namespace {

  // An empty expected value doubles as the expected answer of is_blank for the same input.
  struct TrimCase {
    std::string_view description;
    std::string_view input;
    std::string_view expected;
  };

  // Only complete, valid UTF-8 encodings of white space are removed at either end. Invalid bytes,
  // an overlong encoding, the zero width space and the byte order mark all stay, as does white
  // space inside the text.
  TEST(Trim, RemovesUnicodeWhiteSpaceFromBothEnds) {
    const TrimCase cases[] = {
        {"empty", "", ""},
        {"ascii blanks", " \t\n\v\f\r a b \r\n", "a b"},
        {"next line U+0085", "\xC2\x85x\xC2\x85", "x"},
        {"no-break space U+00A0", "\xC2\xA0x\xC2\xA0", "x"},
        {"ogham space U+1680", "\xE1\x9A\x80x", "x"},
        {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8Ax", "x"},
        {"line and paragraph separators", "x\xE2\x80\xA8\xE2\x80\xA9", "x"},
        {"narrow no-break, medium math, ideographic", "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80x", "x"},
        {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"byte order mark is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"only white space", " \xC2\xA0\xE3\x80\x80 ", ""},
        {"inner white space stays", "a\xC2\xA0 b", "a\xC2\xA0 b"},
        {"invalid UTF-8 is kept", "\xA0x\xC2", "\xA0x\xC2"},
        {"overlong encoding of a space is kept", "\xC0\xA0x", "\xC0\xA0x"},
        {"multi-byte letter before trailing blank", "\xC3\xA9 ", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(trim(c.input), c.expected) << c.description;
      // is_blank must be true exactly when trim leaves nothing.
      EXPECT_EQ(is_blank(c.input), c.expected.empty()) << c.description;
    }
  }

  // Only the bytes A to Z change, so a multi-byte capital passes through unchanged.
  TEST(LowerAscii, ChangesOnlyAsciiCapitals) {
    EXPECT_EQ(lower_ascii("HTTPS://GitHub.COM/ALICE"), "https://github.com/alice");
    EXPECT_EQ(lower_ascii("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // ÉTÉ keeps its É
  }

  TEST(LowerUnicode, AppliesFullLowerCasingWithFinalSigma) {
    const struct {
      std::string_view description, input, expected;
    } cases[] = {
        {"ascii", "ALICE_99", "alice_99"},
        {"final sigma at a word's end", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",  // ΟΔΟΣ
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},                                // οδος with ς
        {"sigma inside a word", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},     // ΣΑ -> σα
        {"dotted capital I becomes two characters", "\xC4\xB0", "i\xCC\x87"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_unicode(c.input), c.expected) << c.description;
  }

  // Every piece size must give what one call over the whole text gives: the cuts fall beside
  // final sigmas, inside runs of case-ignorable characters and inside broken UTF-8.
  TEST(LowerUnicode, PiecesOfEverySizeGiveTheWholeTextsResult) {
    // Six combining marks lie between the cased letter and the sigma, so the final-sigma check
    // must look back across a run longer than the smaller pieces.
    const std::string accents = "\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81";
    const std::string far_sigma = "A" + accents + "\xCE\xA3";
    const std::string far_sigma_lowered = "a" + accents + "\xCF\x82";
    const struct {
      std::string_view description, input, expected;
    } cases[] = {
        {"final sigmas beside blanks",  // ΟΣ ΟΣΑ XΣ
         "\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\xA3\xCE\x91 X\xCE\xA3",
         "\xCE\xBF\xCF\x82 \xCE\xBF\xCF\x83\xCE\xB1 x\xCF\x82"},
        {"sigma with accents before a letter",  // ΑΣ´´Α: the sigma is inside the word
         "\xCE\x91\xCE\xA3\xCC\x81\xCC\x81\xCE\x91", "\xCE\xB1\xCF\x83\xCC\x81\xCC\x81\xCE\xB1"},
        {"sigma with accents before a blank", "\xCE\x91\xCE\xA3\xCC\x81\xCC\x81 ",
         "\xCE\xB1\xCF\x82\xCC\x81\xCC\x81 "},
        {"cased letter far before the sigma", far_sigma, far_sigma_lowered},
        {"no cased letter before the sigma", "\xCC\x81\xCC\x81\xCE\xA3",
         "\xCC\x81\xCC\x81\xCF\x83"},
        {"apostrophes are case-ignorable", "A\xCE\xA3''B A\xCE\xA3''", "a\xCF\x83''b a\xCF\x82''"},
        {"four-byte capital after the sigma",  // U+10400 is cased
         "A\xCE\xA3\xF0\x90\x90\x80", "a\xCF\x83\xF0\x90\x90\xA8"},
        {"dotted capital I grows", "\xC4\xB0\xCE\xA3", "i\xCC\x87\xCF\x82"},
        {"run of continuation bytes",
         "\x80\x80\x80\x80\x80"
         "A",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "a"},
        {"broken UTF-8 after the sigma is not cased", "A\xCE\xA3\xFF",
         "a\xCF\x82\xEF\xBF\xBD"},
        {"truncated sequences", "\xF0\x9F\x98\xE2\x82X", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"encoded surrogate", "\xED\xA0\x80\xCE\xA3",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xCF\x83"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(lower_unicode(c.input), c.expected) << c.description;
      // Piece sizes run from 1 to the whole input, so every cut position is tried, including cuts
      // inside multi-byte sequences. Broken input becomes U+FFFD (EF BF BD): one per stray
      // continuation byte, one per truncated sequence and three for the encoded surrogate.
      for (std::size_t piece = 1; piece <= c.input.size(); ++piece) {
        EXPECT_EQ(detail::lower_unicode_in_pieces(c.input, piece), c.expected)
            << c.description << ", pieces of " << piece;
      }
    }
  }

  // Letters, digits and - _ . ~ stay, and every other byte becomes % with two upper-case hex
  // digits, so é's two bytes give %C3%A9. A segment that is exactly "." or ".." is fully encoded,
  // while "..." stays as it is.
  TEST(PercentEncodeSegment, KeepsUnreservedAndEncodesEverythingElse) {
    const struct {
      std::string_view description, input, expected;
    } cases[] = {
        {"unreserved", "PROD-HMD_01.v2~x", "PROD-HMD_01.v2~x"},
        {"separators and query", "a/b\\c?d#e%f", "a%2Fb%5Cc%3Fd%23e%25f"},
        {"blank and non-ASCII", " \xC3\xA9", "%20%C3%A9"},
        {"dot segments", "..", "%2E%2E"},
        {"single dot segment", ".", "%2E"},
        {"dots inside a name stay", "...", "..."},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
      EXPECT_EQ(percent_encode_segment(c.input), c.expected) << c.description;
  }

}  // namespace
}  // namespace integrations::text
