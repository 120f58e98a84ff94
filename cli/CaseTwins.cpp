#include "CaseTwins.h"

#include <cwchar>
#include <cwctype>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace kvcli {

std::wstring FoldCase(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    std::mbstate_t state{};
    for (size_t i = 0; i < s.size();) {
        wchar_t c;
        size_t n;
        if (static_cast<unsigned char>(s[i]) < 0x80 && std::mbsinit(&state)) {
            // Every locale of the system keeps ASCII as it is, one byte a
            // character: most names need no conversion.
            c = static_cast<wchar_t>(s[i]);
            n = 1;
        } else {
            n = std::mbrtowc(&c, s.data() + i, s.size() - i, &state);
        }
        if (n == 0 || n > s.size() - i) {  // not a character of the locale: the byte
            c = static_cast<unsigned char>(s[i]);
            n = 1;
            state = {};
        }
        out += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        i += n;
    }
    return out;
}

namespace {

// Mixes the folder's number into the name's hash (the finaliser of splitmix64),
// so that one name in many folders spreads over the table.
uint64_t Mix(uint64_t h, uint32_t folder) {
    h ^= (uint64_t(folder) + 1) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

}  // namespace

uint32_t CaseTwins::FolderId(const std::string& folder) {
    // The files of one folder come one after the other.
    if (lastFolderId_ != kFree && folder == lastFolder_) return lastFolderId_;
    lastFolderId_ = folders_.try_emplace(FoldCase(folder), uint32_t(folders_.size())).first->second;
    lastFolder_ = folder;
    return lastFolderId_;
}

void CaseTwins::Grow() {
    std::vector<Slot> old(slots_.empty() ? 1024 : slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.name == kFree) continue;
        size_t i = s.hash & mask;
        while (slots_[i].name != kFree) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

std::optional<std::string> CaseTwins::Add(const std::string& folder, const std::string& name) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    const uint32_t id = FolderId(folder);
    const std::wstring folded = FoldCase(name);
    const uint64_t hash = Mix(std::hash<std::wstring>{}(folded), id);
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    for (; slots_[i].name != kFree; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.hash != hash || s.folder != id) continue;
        const std::string earlier(names_.c_str() + s.name);
        if (FoldCase(earlier) != folded) continue;  // the hashes alone agree
        if (earlier == name) return std::nullopt;
        return earlier;
    }
    if (names_.size() + name.size() + 1 > kFree)
        throw std::length_error("more names than the letter-case check can hold");
    slots_[i] = {hash, id, uint32_t(names_.size())};
    names_.append(name).push_back('\0');
    ++used_;
    return std::nullopt;
}

}  // namespace kvcli
