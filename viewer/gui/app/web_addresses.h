// The maker's web pages the viewer links to. The maker publishes no addresses with this build:
// these are placeholders under the reserved ".example" domain, to be replaced by a packager.
#pragma once

namespace nimbrel {

inline constexpr const char* WebSiteAddress = "https://tallowmere.example/";
inline constexpr const char* ContactAddress = "https://tallowmere.example/support";
inline constexpr const char* ManualAddress = "https://tallowmere.example/nimbrel/manual";

}  // namespace nimbrel
