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

}  // namespace kv::ads
