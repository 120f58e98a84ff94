/*
 * Turns dropped paths into list rows. A drop reaches DropPaths, which swaps each shortcut for its
 * target, skips what the drop mode does not accept and hands the rest to InsertPathname. The lock
 * and the validation sit in DropPaths alone, so a direct caller of InsertPathname gets only the
 * duplicate check. Column 1 of the rows is the sole store of the paths, and Paths reads them back
 * from there.
 */
#include "app/FileDropListCtrl.h"

#include <sys/stat.h>

#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/uri.h>

#include <filesystem>
#include <fstream>

namespace {

// Files and folders dropped from a file manager (a URI list).
class PathDropTarget : public wxFileDropTarget {
public:
    explicit PathDropTarget(CFileDropListCtrl* list) : list_(list) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
        list_->DropPaths(std::vector<wxString>(names.begin(), names.end()));
        return true;
    }

private:
    CFileDropListCtrl* list_;
};

std::string Local(const wxString& path) {
    return std::string(path.fn_str());
}

// The value of `key` in the [Desktop Entry] group of a desktop entry.
std::string DesktopKey(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        // Each group header resets the flag, so a key of the same name in a later group is not
        // picked up.
        if (!line.empty() && line[0] == '[') inGroup = line.rfind("[Desktop Entry]", 0) == 0;
        // The "=" is part of the match: "URL" finds "URL=/a" and returns "/a", but passes over
        // "URL[de]=/b".
        if (inGroup && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

}  // namespace

CFileDropListCtrl::CFileDropListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                     const wxSize& size)
    : wxListCtrl(parent, id, pos, size, wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN) {
    // The window owns its drop target and deletes it, so the target's plain pointer back to the
    // list stays valid.
    SetDropTarget(new PathDropTarget(this));
}

int CFileDropListCtrl::SetDropMode(unsigned mode) {
    dropMode_ = mode;
    return 1;
}

wxString CFileDropListCtrl::ExpandShortcut(const wxString& path) {
    if (path.empty()) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(Local(path));
    if (fs::is_symlink(p, ec)) {
        // Follows a chain of links to its end. A broken link sets ec and gives an empty text;
        // DropPaths then keeps the link's own path, which fails validation.
        const fs::path target = fs::canonical(p, ec);
        return ec ? wxString() : wxString(target.string().c_str(), *wxConvFileName);
    }
    if (p.extension() != ".desktop" || DesktopKey(p, "Type") != "Link") return {};
    std::string url = DesktopKey(p, "URL");
    if (url.rfind("file://", 0) == 0) {
        wxURI uri(wxString::FromUTF8(url));
        if (!uri.GetServer().empty() && uri.GetServer() != "localhost") return {};
        url = std::string(wxURI::Unescape(uri.GetPath()).utf8_str());
    }
    if (url.empty() || url[0] != '/') return {};
    return wxString(url.c_str(), *wxConvFileName);
}

bool CFileDropListCtrl::ValidatePathname(const wxString& path) const {
    struct stat st;
    if (stat(Local(path).c_str(), &st) != 0) return false;
    if ((dropMode_ & DL_ACCEPT_FOLDERS) && S_ISDIR(st.st_mode)) return true;
    return (dropMode_ & DL_ACCEPT_FILES) && S_ISREG(st.st_mode);
}

int CFileDropListCtrl::InsertPathname(const wxString& path) {
    // Paths on this system tell letter case apart: only the same path is a duplicate.
    if (!(dropMode_ & DL_ALLOW_DUPLICATES)) {
        for (long i = 0; i < GetItemCount(); ++i)
            if (PathAt(i) == path) return -1;
    }
    // Each new row goes in at 0, so dropping a, then b leaves b above a.
    const long index = InsertItem(0, wxString());
    SetItem(index, 1, path);
    if (HasCheckBoxes()) CheckItem(index, true);
    return static_cast<int>(index);
}

void CFileDropListCtrl::DropPaths(const std::vector<wxString>& paths) {
    if (locked_) return;
    for (wxString path : paths) {
        const wxString target = ExpandShortcut(path);
        if (!target.empty()) path = target;
        if (!ValidatePathname(path)) continue;
        InsertPathname(path);
    }
}

std::vector<wxString> CFileDropListCtrl::Paths() const {
    std::vector<wxString> paths;
    for (long i = 0; i < GetItemCount(); ++i) paths.push_back(PathAt(i));
    return paths;
}
