#include "StaticAssets.h"

#include <cstddef>

namespace ztk::assets {

namespace {

// Each initialiser is generated from the file of the same name in this folder at build time.
constexpr unsigned char kAmporaHtml[] = {
#include "ampora.html.inc"
};
constexpr unsigned char kStyleCss[] = {
#include "style.css.inc"
};
constexpr unsigned char kLogoWhiteSvg[] = {
#include "logo_white.svg.inc"
};
constexpr unsigned char kFaviconPng[] = {
#include "favicon.png.inc"
};
constexpr unsigned char kJqueryMin[] = {
#include "jquery-3.6.0.min.js.inc"
};

template <std::size_t N>
std::string_view View(const unsigned char (&bytes)[N]) {
  return {reinterpret_cast<const char*>(bytes), N};
}

}  // namespace

std::string_view AmporaHtml() {
  return View(kAmporaHtml);
}
std::string_view StyleCss() {
  return View(kStyleCss);
}
std::string_view LogoWhiteSvg() {
  return View(kLogoWhiteSvg);
}
std::string_view FaviconPng() {
  return View(kFaviconPng);
}
std::string_view JqueryMin() {
  return View(kJqueryMin);
}

}  // namespace ztk::assets
