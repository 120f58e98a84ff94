#include "Tree.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kvcli {

namespace fs = std::filesystem;

namespace {

// Characters of a UTF-8 name (what the limit counts), not its bytes.
size_t Characters(const std::string& s) {
    return std::count_if(s.begin(), s.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// True when `ancestor` is `path` or one of the folders that contain it.
bool Contains(const fs::path& ancestor, const fs::path& path) {
    auto [a, p] = std::mismatch(ancestor.begin(), ancestor.end(), path.begin(), path.end());
    return a == ancestor.end();
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Child(const std::string& target, const std::string& name) {
    return target == "\\" ? "\\" + name : target + "\\" + name;
}

bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

const char* SpecialKind(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "a special file";
}

void TreeAdder::Warn(const char* format, ...) {
    ++omitted_;
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "korvath-cli: warning: %s\n", line);
    s_.engine().WriteTraceLine(line);
}

void TreeAdder::NoteCase(const std::string& target, const std::string& name, bool folder,
                         const std::string& shown) {
    const std::optional<std::string> twin = twins_.Add(target, name);
    if (!twin) return;
    if (folder)
        Warn("%s: differs from the folder %s only in letter case; their contents are merged",
             shown.c_str(), twin->c_str());
    else
        Warn("%s: differs from %s only in letter case; only one of the two goes onto the disc",
             shown.c_str(), twin->c_str());
}

bool TreeAdder::TooLong(const std::string& name, const std::string& shown) {
    if (rockRidge_ ? name.size() > size_t(kMaxRockRidgeNameBytes)
                   : Characters(name) > size_t(kMaxNameChars)) {
        if (rockRidge_)
            Warn("%s: the name is longer than %d bytes; left out", shown.c_str(),
                 kMaxRockRidgeNameBytes);
        else
            Warn(
                "%s: the name is longer than %d characters; left out (Rock Ridge takes up to %d "
                "bytes)",
                shown.c_str(), kMaxNameChars, kMaxRockRidgeNameBytes);
        return true;
    }
    return false;
}

bool TreeAdder::AddFile(const std::string& target, const std::string& source,
                        const std::string& shown, const std::string& as) {
    const std::string own = fs::path(source).filename().string();
    const std::string name = as.empty() ? own : as;
    if (TooLong(name, shown)) return true;
    NoteCase(target, name, false, shown);
    CBurnEngine& e = s_.engine();
    if (name == own ? e.AddFile(target.c_str(), source.c_str()) != nullptr
                    : e.AddFileAs(target.c_str(), source.c_str(), name.c_str(), "") != nullptr) {
        ++files_;
        return true;
    }
    s_.Fail("adding " + shown);
    return false;
}

std::string TreeAdder::MakePath(const std::string& source) {
    std::string target = "\\";
    for (const fs::path& part : fs::path(source).relative_path()) {
        const std::string name = part.string();
        if (name.empty()) continue;  // behind a trailing /
        if (!s_.engine().CreateFolder(target.c_str(), name.c_str())) {
            s_.Fail("creating the folder " + name);
            return std::string();
        }
        target = Child(target, name);
    }
    return target;
}

bool TreeAdder::AddFolder(const std::string& target, const std::string& source,
                          const std::string& shown) {
    std::error_code ec;
    const fs::path real = fs::canonical(source, ec);
    return Walk(target, source, shown, ec ? source : real.string());
}

bool TreeAdder::Walk(const std::string& target, const std::string& folder, const std::string& shown,
                     const std::string& real) {
    DIR* d = opendir(folder.c_str());
    if (!d) {
        Warn("%s: the folder cannot be read (%s); left out", shown.c_str(), std::strerror(errno));
        return true;
    }
    std::vector<Entry> entries;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({name, FoldCase(name), false, true, false, e->d_type});
    }
    closedir(d);
    // The order the engine's own folder search has: names without regard to case.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });

    for (Entry& e : entries) {
        const std::string path = Join(folder, e.name);
        const std::string where = Join(shown, e.name);
        if (std::any_of(excludes_.begin(), excludes_.end(), [&](const std::string& glob) {
                return fnmatch(glob.c_str(), e.name.c_str(), 0) == 0;
            })) {
            // Left out as asked: no warning, a count at the end.
            ++excluded_;
            e.clean = false;
            continue;
        }
        struct stat st {};
        // Most file systems tell a plain file or folder in the listing itself;
        // anything else (a link, a special file, an unknown type) is looked at.
        if (e.type == DT_REG || e.type == DT_DIR) {
            st.st_mode = e.type == DT_REG ? S_IFREG : S_IFDIR;
        } else if (lstat(path.c_str(), &st) != 0) {
            Warn("%s: %s; left out", where.c_str(), std::strerror(errno));
            e.clean = false;
            continue;
        }
        const bool link = S_ISLNK(st.st_mode);
        if (link) e.type = DT_LNK;  // also where the listing did not say
        if (link) {
            if (!followLinks_ && !rockRidge_) {
                Warn(
                    "%s: a symbolic link; left out (--no-follow-links); only Rock Ridge keeps "
                    "links as links",
                    where.c_str());
                e.clean = false;
                continue;
            }
            if (!followLinks_) {
                // Kept as a link; added one by one, not by the engine's folder
                // search, which follows links.
                e.link = !TooLong(e.name, where);
                if (e.link && st.st_size > kMaxLinkBytes) {
                    Warn("%s: a symbolic link of %lld bytes (at most %d are kept); left out",
                         where.c_str(), static_cast<long long>(st.st_size), kMaxLinkBytes);
                    e.link = false;
                }
                e.clean = false;
                continue;
            }
            if (stat(path.c_str(), &st) != 0) {
                Warn("%s: a symbolic link to nothing (%s); left out", where.c_str(),
                     std::strerror(errno));
                e.clean = false;
                continue;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            e.folder = true;
            std::error_code ec;
            const fs::path to = link ? fs::canonical(path, ec) : fs::path();
            if (link && !ec && Contains(to, real)) {
                Warn("%s: a symbolic link to %s, which contains it (a cycle); left out",
                     where.c_str(), to.c_str());
                e.clean = false;
            }
        } else if (!S_ISREG(st.st_mode)) {
            Warn("%s: %s; left out", where.c_str(), SpecialKind(st.st_mode));
            e.clean = false;
        }
        if (e.clean && TooLong(e.name, where)) e.clean = false;
        if (e.clean && e.folder && access(path.c_str(), R_OK | X_OK) != 0) {
            Warn("%s: the folder cannot be read (%s); left out", where.c_str(),
                 std::strerror(errno));
            e.clean = false;
        }
    }
    const bool allClean = std::all_of(entries.begin(), entries.end(),
                                      [](const Entry& e) { return e.clean || e.folder; });
    auto isFile = [](const Entry& e) { return (!e.folder && e.clean) || e.link; };

    // Folders first, then the files, as the engine's own scan adds them.
    CBurnEngine& engine = s_.engine();
    for (const Entry& e : entries) {
        if (!e.folder || !e.clean) continue;
        const std::string where = Join(shown, e.name);
        NoteCase(target, e.name, true, where);
        const int clashes = engine.GetNameClashCount();
        if (!engine.CreateFolder(target.c_str(), e.name.c_str(), Join(folder, e.name).c_str())) {
            // A file of that name came first: it stays, and the engine names the
            // clash (shown before writing).
            if (engine.GetNameClashCount() > clashes) continue;
            s_.Fail("adding the folder " + where);
            return false;
        }
        // The real path of a folder is its parent's and its name, unless a
        // link leads to it: then where the link leads.
        std::string childReal = Join(real, e.name);
        if (e.type == DT_LNK) {
            std::error_code ec;
            const fs::path to = fs::canonical(Join(folder, e.name), ec);
            if (!ec) childReal = to.string();
        }
        if (!Walk(Child(target, e.name), Join(folder, e.name), where, childReal)) return false;
    }
    for (const Entry& e : entries) {
        if (!isFile(e)) continue;
        NoteCase(target, e.name, false, Join(shown, e.name));
        ++files_;
    }
    if (allClean) {
        // Every file is what the engine's folder search would add.
        if (engine.AddFolder(target.c_str(), folder.c_str(), "*.*", 0, 0)) return true;
        s_.Fail("adding the files of " + shown);
        return false;
    }
    for (const Entry& e : entries) {
        if (!isFile(e)) continue;
        const std::string path = Join(folder, e.name);
        const bool added =
            e.link ? engine.AddSymbolicLink(target.c_str(), path.c_str()) != nullptr
            : HasWildcard(e.name)
                ? engine.AddFile(target.c_str(), path.c_str()) != nullptr
                : engine.AddFolder(target.c_str(), folder.c_str(), e.name.c_str(), 0, 0) != nullptr;
        if (!added) {
            s_.Fail("adding " + Join(shown, e.name));
            return false;
        }
    }
    return true;
}

}  // namespace kvcli
