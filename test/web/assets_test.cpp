// The compiled-in static files: byte-exact copies of the files in src/main/web/assets, and the
// properties browsers and the pages rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "web/assets/StaticAssets.h"

namespace {

// Opens the file in binary mode so CR LF pairs reach the comparison unchanged. If it cannot be
// opened, a failure is recorded and the streambuf iterators yield an empty string.
std::string ReadSourceFile(const std::string& name) {
  std::ifstream in(std::string(ZTK_ASSET_SOURCE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lengths are compared first so a mismatch shows both sizes. The content comparison goes
// through EXPECT_TRUE, so a failure does not print whole files.
TEST(StaticAssets, EachEmbeddedFileEqualsItsSourceByteForByte) {
  const struct {
    const char* file;
    std::string_view embedded;
  } cases[] = {
      {"ampora.html", ztk::assets::AmporaHtml()},        {"style.css", ztk::assets::StyleCss()},
      {"logo_white.svg", ztk::assets::LogoWhiteSvg()},   {"favicon.png", ztk::assets::FaviconPng()},
      {"jquery-3.6.0.min.js", ztk::assets::JqueryMin()},
  };
  for (const auto& c : cases) {
    const std::string source = ReadSourceFile(c.file);
    // Stops a missing or empty source file from passing against an embedded file that is also
    // empty.
    EXPECT_FALSE(source.empty()) << c.file;
    EXPECT_EQ(c.embedded.size(), source.size()) << c.file;
    EXPECT_TRUE(c.embedded == source) << c.file;
  }
}

TEST(StaticAssets, JqueryHasThePublishedLength) {
  // The hash of the published file is checked by the browser suite's file test.
  EXPECT_EQ(ztk::assets::JqueryMin().size(), 89501u);
}

// Splits at each CR LF. "a\r\nb\r\n" gives {"a", "b"}: a trailing CR LF adds no empty element, an
// empty line gives "", and text without a final CR LF keeps its last piece.
std::vector<std::string> SplitCrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));  // an unterminated last line
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The first loop requires that each LF is preceded by a CR, each CR is followed by an LF, and
// there are no tabs. The second allows indents of only 0, 3 or 6 spaces and skips lines that are
// all spaces.
TEST(StyleSheet, EveryLineEndsWithCrLfAndIsIndentedByThreeSpaces) {
  const std::string_view css = ztk::assets::StyleCss();
  ASSERT_GE(css.size(), 2u);
  EXPECT_EQ(css.substr(css.size() - 2), "\r\n");
  for (std::size_t i = 0; i < css.size(); ++i) {
    if (css[i] == '\n') {
      EXPECT_TRUE(i > 0 && css[i - 1] == '\r') << "bare LF at byte " << i;
    }
    if (css[i] == '\r') {
      EXPECT_TRUE(i + 1 < css.size() && css[i + 1] == '\n') << "bare CR at byte " << i;
    }
    EXPECT_NE(css[i], '\t') << "tab at byte " << i;
  }
  for (const std::string& line : SplitCrLfLines(css)) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    EXPECT_EQ(indent % 3, 0u) << line;
    EXPECT_LE(indent, 6u) << line;
  }
}

// The headings and the selectors of the sheet, in their order.
struct SheetOutline {
  std::vector<std::string> headings;
  std::vector<std::string> selectors;
};

SheetOutline Outline(std::string_view css) {
  SheetOutline outline;
  std::string pending;
  for (std::size_t i = 0; i < css.size(); ++i) {
    if (css.substr(i, 2) == "/*") {
      const std::size_t end = css.find("*/", i + 2);
      std::string text(css.substr(i + 2, end - i - 2));
      outline.headings.push_back(text.substr(1, text.size() - 2));
      i = end + 1;
    } else if (css[i] == '{') {
      const std::size_t first = pending.find_first_not_of(" \r\n");
      const std::size_t last = pending.find_last_not_of(" \r\n");
      outline.selectors.push_back(pending.substr(first, last - first + 1));
      pending.clear();
    } else if (css[i] == '}' || css[i] == ';') {
      pending.clear();
    } else {
      pending += css[i];
    }
  }
  return outline;
}

TEST(StyleSheet, HasItsEightHeadingsAndEveryRuleInOrder) {
  const SheetOutline outline = Outline(ztk::assets::StyleCss());
  const std::vector<std::string> headings = {
      "Body/Header Layout", "Parameter Groups",          "Grid System",
      "Card Styling",       "Meta Data Section Styling", "Vertical line separators for desktop",
      "Device table",       "Responsive adjustments",
  };
  EXPECT_EQ(outline.headings, headings);
  // An @media line is recorded as a selector, followed by the selectors nested inside it; that is
  // why body, .grid and others appear twice.
  const std::vector<std::string> selectors = {
      "body",
      ".document",
      ".header",
      ".header h1",
      ".header p",
      ".content",
      ".param-group",
      ".param-group h2",
      ".grid",
      ".data-card",
      ".label",
      ".value",
      "small",
      ".meta-container",
      ".meta-item",
      ".meta-item:not(:last-child)",
      ".meta-label",
      ".meta-value",
      "dialog",
      "dialog h2",
      "dialog footer",
      "dialog button",
      ".error",
      "table",
      "th",
      "td",
      "td.device-name",
      "td.fw-old",
      "td.button",
      "input[type=submit]",
      "input[type=submit]:hover",
      "input[type=submit].live-data",
      "input[type=submit].live-data:hover, button:hover",
      ".edit-button",
      ".share-button",
      ".share-button:hover",
      "a",
      "a:visited",
      "@media (max-width: 600px)",
      ".grid",
      ".meta-item",
      ".meta-item:last-child",
      "@media (max-width: 800px)",
      "body",
      ".document",
      ".header",
      ".header h1",
  };
  EXPECT_EQ(outline.selectors, selectors);
}

// Reads four bytes with the most significant first: 00 00 00 0D gives 13.
uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  }
  return value;
}

// The PNG layout is an 8-byte signature, then the IHDR chunk: its length at 8, its type at 12,
// width at 16, height at 20, then one byte each at 24 to 28. The IEND type sits 8 bytes before the
// end, ahead of its 4-byte CRC. The size check keeps every index used in range.
TEST(Favicon, HeaderSays32By32RgbaEightBitNotInterlaced) {
  const std::string_view png = ztk::assets::FaviconPng();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(BigEndian32(png, 8), 13u);  // IHDR length
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(BigEndian32(png, 16), 32u);
  EXPECT_EQ(BigEndian32(png, 20), 32u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // red, green, blue, alpha
  EXPECT_EQ(png[26], 0);  // deflate
  EXPECT_EQ(png[27], 0);  // adaptive filtering
  EXPECT_EQ(png[28], 0);  // not interlaced
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST(Logo, DeclaresItsSizeViewBoxAndOneLightBlueElement) {
  const std::string_view svg = ztk::assets::LogoWhiteSvg();
  EXPECT_NE(svg.find("<svg "), std::string_view::npos);
  EXPECT_NE(svg.find(" version=\"1.1\""), std::string_view::npos);
  EXPECT_NE(svg.find(" width=\"974.53491\""), std::string_view::npos);
  EXPECT_NE(svg.find(" height=\"328.98309\""), std::string_view::npos);
  EXPECT_NE(svg.find(" viewBox=\"0 0 121.81686 41.122887\""), std::string_view::npos);
  // Searching again from one past the first match must fail, so the colour appears exactly once.
  const std::size_t first = svg.find("#dde5ed");
  ASSERT_NE(first, std::string_view::npos);
  EXPECT_EQ(svg.find("#dde5ed", first + 1), std::string_view::npos);
}

}  // namespace
