// Turning the paths and options of the command line into the engine's
// compilation, the way the window's Burn does: an empty compilation, the last
// session's files when asked, the label and file-system options, then every
// folder (all files, recursively) and every file under the root in the order
// given, and the layout.
#include "Compose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Progress.h"
#include "Tree.h"

namespace kvcli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRoot = "\\";

// The absolute form of a path without a trailing separator, so that "Save
// Path" re-creates the whole folder path and "docs/" adds the same as "docs".
std::string SourcePath(const std::string& path) {
    std::string p = fs::absolute(fs::path(path)).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// "DISC_PATH=SOURCE" (a graft point): *discPath the place on the disc, *source
// the file or folder; a \= stands for a = of either. An argument that names an
// existing file or folder as it is stays a plain path (*discPath empty), as
// does one without =. False for a place that climbs out with "..".
bool SplitGraftPoint(const std::string& arg, std::string* discPath, std::string* source) {
    discPath->clear();
    *source = arg;
    struct stat st {};
    if (stat(arg.c_str(), &st) == 0) return true;
    std::string left;
    for (size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '\\' && i + 1 < arg.size() && arg[i + 1] == '=') {
            left += '=';
            ++i;
        } else if (arg[i] == '=') {
            std::string right;
            for (size_t k = i + 1; k < arg.size(); ++k) {
                if (arg[k] == '\\' && k + 1 < arg.size() && arg[k + 1] == '=') ++k;
                right += arg[k];
            }
            *source = right;
            *discPath = left.empty() ? "/" : left;
            for (const fs::path& part : fs::path(*discPath))
                if (part == ".." || part == ".") return false;
            return true;
        } else {
            left += arg[i];
        }
    }
    return true;
}

// The label as typed for Joliet and UDF, in the ISO 9660 character set for the
// primary descriptor; a notice for each file system that does not take it whole.
void SetLabels(Session& s, const ComposeOptions& o) {
    CBurnEngine& e = s.engine();
    const std::string label = o.hasLabel ? o.label : DefaultVolumeLabel();
    const VolumeLabels v = MakeVolumeLabels(label);
    e.SetVolumeLabel(v.joliet.c_str());
    e.SetIsoVolumeLabel(v.iso.c_str());
    if (v.isoCut || v.isoReplaced)
        s.Note("The ISO 9660 label is \"%s\" (%s%s%s).", v.iso.c_str(),
               v.isoCut ? "cut at 31 characters" : "", v.isoCut && v.isoReplaced ? "; " : "",
               v.isoReplaced ? "characters other than A-Z, 0-9 and _ become _" : "");
    if (v.jolietCut && !o.noJoliet)
        s.Note("The Joliet label is cut at %d characters: \"%s\".", kJolietLabelChars,
               v.joliet.c_str());
    if (v.udfCut && o.udf) s.Note("The UDF label is cut at %d characters.", kUdfLabelChars);
}

}  // namespace

int64_t Compose(Session& s, const ComposeOptions& o, bool importSession, bool allowEmpty,
                int* newFiles) {
    CBurnEngine& e = s.engine();
    e.ResetCompilation(o.longNames ? 1 : 0, 0);
    e.SetJoliet(o.noJoliet ? 0 : 1);
    e.SetUdfBridge(o.udf ? 1 : 0);
    e.SetRockRidge(o.rockRidge ? 1 : 0);
    e.SetDuplicateMode(o.replace ? 1 : 0);
    int64_t epoch = -1;
    if (!SourceDateEpoch(&epoch)) {
        Error("SOURCE_DATE_EPOCH=%s is not a number of seconds since 1970-01-01 (UTC)",
              std::getenv("SOURCE_DATE_EPOCH"));
        return -1;
    }
    // Before anything is added: the entries take their dates as they come.
    e.SetSourceDateEpoch(epoch);
    if (o.bufferBytes > 0) e.SetBufferSize(static_cast<int>(o.bufferBytes));

    e.SetKeepBoot(o.dropBoot ? 0 : 1);
    if (importSession) {
        // The engine lists the whole compilation on standard output after an
        // import; --verbose shows it on standard error.
        const int session = WithStdoutAside(s.options().verbose && !s.options().quiet,
                                            [&] { return e.ImportSession(0, kRoot); });
        if (session < 0) {
            // Writing on would make a session that hides every old file.
            s.Fail("importing the last session");
            return -1;
        }
        if (session == 0 && !allowEmpty) {
            Error(
                "nothing to import: the disc in %s holds no session with a file system "
                "(blank, or its last session cannot be read); --allow-empty burns the new "
                "files alone",
                s.DriveName().c_str());
            return -1;
        }
        if (session == 0)
            s.Note("Nothing to import: the disc holds no complete session.");
        else  // the engine counts folders' entries among the files, the root among the folders
            s.Note("Imported session %d: %d files, %d folders.", session,
                   e.GetFileCount() - (e.GetFolderCount() - 1), e.GetFolderCount() - 1);
        if (e.GetKeptBoot() && o.boot.empty())
            s.Note(
                "The imported session boots: its boot record is kept (--drop-boot leaves it out).");
    }
    SetLabels(s, o);
    if (!o.boot.empty()) {
        struct stat st {};
        if (stat(o.boot.c_str(), &st) != 0) {
            Error("boot image %s: %s", o.boot.c_str(), std::strerror(errno));
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            Error("boot image %s: %s, not a file", o.boot.c_str(), SpecialKind(st.st_mode));
            return -1;
        }
        if (!e.SetBootImage(SourcePath(o.boot).c_str())) {
            Error(
                "boot image %s: %lld bytes; a boot image is one sector (2048 bytes) or a "
                "floppy image of 1228800, 1474560 or 2949120 bytes",
                o.boot.c_str(), static_cast<long long>(st.st_size));
            return -1;
        }
    }

    TreeAdder tree(s, !o.noFollowLinks, o.excludes, o.rockRidge);
    for (const std::string& arg : o.paths) {
        if (Interrupted()) break;
        std::string discPath, path;
        if (!SplitGraftPoint(arg, &discPath, &path)) {
            Error("%s: the place on the disc may not name . or .. (DISC_PATH=SOURCE)", arg.c_str());
            return -1;
        }
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            Error("%s: %s", path.c_str(), std::strerror(errno));
            return -1;
        }
        const std::string source = SourcePath(path);
        const bool graft = !discPath.empty();
        bool added;
        if (S_ISDIR(st.st_mode)) {
            const std::string target = graft        ? tree.MakePath(discPath)
                                       : o.savePath ? tree.MakePath(source)
                                                    : kRoot;
            added = !target.empty() && tree.AddFolder(target, source, path);
        } else if (S_ISREG(st.st_mode)) {
            // DISC_PATH names the file on the disc; ending in / it names its folder.
            const bool intoFolder = graft && discPath.back() == '/';
            const fs::path place(discPath);
            const std::string target = !graft       ? kRoot
                                       : intoFolder ? tree.MakePath(discPath)
                                                    : tree.MakePath(place.parent_path().string());
            added = !target.empty() &&
                    tree.AddFile(target, source, path,
                                 graft && !intoFolder ? place.filename().string() : "");
        } else {
            Error("%s: %s, neither a file nor a folder", path.c_str(), SpecialKind(st.st_mode));
            return -1;
        }
        // The engine's refusal (a folder past the most a disc can number, a file
        // when memory runs out) has been named already.
        if (!added) return -1;
    }
    if (tree.excluded() > 0)
        s.Note("Left out by --exclude: %d %s.", tree.excluded(),
               tree.excluded() == 1 ? "entry" : "entries");
    // A file and a folder of one name: the engine kept the first and says which.
    const int clashes = e.GetNameClashCount();
    for (int i = 0; i < clashes; ++i) {
        std::fprintf(stderr, "korvath-cli: warning: %s\n", e.GetNameClash(i));
        e.WriteTraceLine(e.GetNameClash(i));
    }
    if (const int replaced = e.GetReplacedImportCount(); replaced > 0) {
        s.Note("Replaced by newer files: %d imported %s.", replaced,
               replaced == 1 ? "file" : "files");
        if (s.options().verbose)
            for (int i = 0; i < replaced; ++i) s.Note("  %s", e.GetReplacedImport(i));
    }
    if (const int omitted = tree.omitted() + clashes; omitted > 0) {
        char line[128];
        std::snprintf(line, sizeof line, "%d %s left out or changed (see above)", omitted,
                      omitted == 1 ? "entry" : "entries");
        std::fprintf(stderr, "korvath-cli: warning: %s\n", line);
        e.WriteTraceLine(line);
    }
    if (newFiles) *newFiles = tree.files();
    if (InterruptedBeforeStart()) return -1;
    const int64_t sectors = e.PrepareImage();
    if (sectors <= 0) {
        s.Fail("laying out the image");
        return -1;
    }
    return sectors;
}

bool LiesWithin(const std::string& path, const std::vector<std::string>& sources,
                std::string* source) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
    if (ec) return false;
    for (const std::string& src : sources) {
        const fs::path q = fs::weakly_canonical(fs::absolute(src), ec);
        if (ec) continue;
        auto [qi, pi] = std::mismatch(q.begin(), q.end(), p.begin(), p.end());
        if (qi == q.end()) {
            *source = src;
            return true;
        }
    }
    return false;
}

}  // namespace kvcli
