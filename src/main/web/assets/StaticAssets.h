#pragma once

#include <string_view>

namespace ztk::assets {

// The compiled-in static files, served byte for byte. The bytes live for the whole program.
std::string_view AmporaHtml();
std::string_view StyleCss();
std::string_view LogoWhiteSvg();
std::string_view FaviconPng();
std::string_view JqueryMin();

}  // namespace ztk::assets
