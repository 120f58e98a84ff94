// Where the advertisement file is fetched from.
#pragma once

#include <optional>
#include <string>

namespace kv::ads {

// The folder on the project's server that holds "ads.ini".
inline constexpr const char* kDefaultUpdateUrl = "https://korvath.org/ads/";

// The update address: $KORVATH_ADS_URL when set, else the value stored in the
// configuration (group "Ads", entry "UpdateUrl") when there is one, else the
// built-in address. An address that does not end in '/' gets one. An empty
// result (the variable or the entry set to nothing) switches downloads off.
std::string ResolveUpdateUrl(const std::optional<std::string>& configured);

// The period of the advertisement refresh: five minutes, or the milliseconds in
// $KORVATH_ADS_REFRESH_MS when that is a whole number from 1 to 300000 (the
// tests shorten it so; nobody needs it more often).
inline constexpr int kAdsRefreshMs = 300000;
int AdsRefreshPeriodMs();

}  // namespace kv::ads
