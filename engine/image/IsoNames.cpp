#include "engine/image/IsoNames.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/drive/TraceLog.h"
#include "engine/image/Compilation.h"
#include "engine/image/IsoRecords.h"
#include "platform/kernel/FileFind.h"
#include "platform/kernel/Text.h"

namespace {

// What readers compare: letters upper-cased (they are written so), and a file
// without extension keeps the dot ISO 9660 puts after its name, which readers
// drop when they show it ("MAKEFILE." meets a directory "MAKEFILE").
std::string IdentifierKey(const FileNode* e) {
    std::string key = kv::os::AsciiUpper(IsoFileIdentifier(e));
    if (!e->directory && key.size() > 1 && key.back() == '.') key.pop_back();
    return key;
}

// True when the entry's long name, upper-cased, is its identifier `key`.
bool OwnName(const FileNode* e, const std::string& key) {
    return kv::os::AsciiUpper(kv::os::WideToUtf8(e->NameW())) == key;
}

// Gives `e` the 8-bit name `name` (and its directory the same path-table name);
// false when memory is short.
bool Rename(ImageContext* ctx, FileNode* e, std::string name) {
    if (!e->directory && name.find('.') == std::string::npos) name += '.';
    const char16_t* piece = ctx->names.Store(e->NameW(), name);
    if (!piece) return false;
    e->names = piece;
    e->nameLength = static_cast<uint8_t>(name.size());
    if (DirNode* d = e->directory) {
        std::memset(d->name, 0, sizeof d->name);
        std::memcpy(d->name, name.data(), std::min(name.size(), sizeof d->name - 1));
        d->nameLength = static_cast<uint8_t>(std::min(name.size(), sizeof d->name - 1));
    }
    return true;
}

// Renames the later entries of each clash in one directory; `entries` and `keys`
// are in list order.
uint32_t Settle(ImageContext* ctx, const DirNode* dir, const std::vector<FileNode*>& entries,
                const std::vector<std::string>& keys, const std::vector<uint32_t>& clashing) {
    kv::os::ShortNamer namer;
    std::vector<bool> renamed(entries.size(), false);
    for (uint32_t i : clashing) renamed[i] = true;
    for (size_t i = 0; i < entries.size(); ++i) {
        namer.Reserve(kv::os::WideToUtf8(entries[i]->NameW()));
        if (!renamed[i]) namer.Take(keys[i]);
    }
    uint32_t count = 0;
    for (uint32_t i : clashing) {
        FileNode* e = entries[i];
        const std::string name = namer.Next(kv::os::WideToUtf8(e->NameW()), true);
        if (name.empty() || !Rename(ctx, e, name)) continue;
        if (TraceLogOpen()) {
            TraceLine("ISO 9660 name of \"%s\" in %s: %s (\"%s\" was taken)\n",
                      kv::os::WideToAnsi(std::u16string(e->NameW())).c_str(),
                      kv::os::WideToAnsi(DirectoryPath(dir)).c_str(), name.c_str(),
                      keys[i].c_str());
        }
        ++count;
    }
    return count;
}

}  // namespace

uint32_t MakeIsoNamesUnique(ImageContext* ctx) {
    uint32_t renamed = 0;
    std::vector<FileNode*> entries;
    std::vector<std::string> keys;
    std::vector<uint32_t> order, clashing;
    for (DirNode* dir : ctx->dirs) {
        entries.clear();
        keys.clear();
        for (FileNode* e = dir->children; e; e = e->next) {
            entries.push_back(e);
            keys.push_back(IdentifierKey(e));
        }
        if (entries.size() < 2) continue;
        // Sorted by key, ties in list order. Of the entries that share a key,
        // the one whose long name is that very name keeps it (as in a folder
        // listing, where such a name is never handed out), else the first.
        order.resize(entries.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        clashing.clear();
        for (size_t i = 0, end; i < order.size(); i = end) {
            end = i + 1;
            while (end < order.size() && keys[order[end]] == keys[order[i]]) ++end;
            if (end - i == 1) continue;
            size_t keeper = i;
            for (size_t k = i; k < end; ++k) {
                if (OwnName(entries[order[k]], keys[order[k]])) {
                    keeper = k;
                    break;
                }
            }
            for (size_t k = i; k < end; ++k) {
                if (k != keeper) clashing.push_back(order[k]);
            }
        }
        if (clashing.empty()) continue;
        std::sort(clashing.begin(), clashing.end());
        renamed += Settle(ctx, dir, entries, keys, clashing);
    }
    return renamed;
}

void ShortenJolietNames(ImageContext* ctx) {
    ctx->jolietNames.clear();
    for (const DirNode* dir : ctx->dirs) {
        ShortenNames(
            dir, [](std::u16string_view) { return kJolietMaxUnits; },
            [ctx](const FileNode* e, std::u16string form) {
                if (e->directory) ctx->jolietNames[e->directory] = form;
                ctx->jolietNames[e] = std::move(form);
            });
    }
}
