/*
 * Derives the download address and the refresh period, letting environment variables override the
 * other sources.
 */
#include "app/ads/AdsSettings.h"

#include <cstdlib>

namespace kv::ads {

std::string ResolveUpdateUrl(const std::optional<std::string>& configured) {
    std::string url;
    if (const char* env = std::getenv("KORVATH_ADS_URL"); env != nullptr)
        url = env;
    else if (configured)
        url = *configured;
    else
        url = kDefaultUpdateUrl;
    while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.pop_back();
    while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.erase(0, 1);
    if (!url.empty() && url.back() != '/') url += '/';
    return url;
}

int AdsRefreshPeriodMs() {
    const char* env = std::getenv("KORVATH_ADS_REFRESH_MS");
    if (env == nullptr || *env == '\0') return kAdsRefreshMs;
    char* end = nullptr;
    long ms = std::strtol(env, &end, 10);
    // "500ms" stops at the m and gives the default; so does an overflowing number, which strtol
    // clamps beyond the limit.
    if (*end != '\0' || ms < 1 || ms > kAdsRefreshMs) return kAdsRefreshMs;
    return static_cast<int>(ms);
}

}  // namespace kv::ads
