// Placeholder until the embedded files land.
#include "StaticAssets.h"

namespace ztk::assets {

std::string_view AmporaHtml() { return {}; }
std::string_view StyleCss() { return {}; }
std::string_view LogoWhiteSvg() { return {}; }
std::string_view FaviconPng() { return {}; }
std::string_view JqueryMin() { return {}; }

}  // namespace ztk::assets
