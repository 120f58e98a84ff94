// CFileDropListCtrl: the compilation list. It holds the paths of the files
// and folders the next Burn records, newest at the top, and takes files and
// folders dropped from a file manager.
#pragma once

#include <wx/listctrl.h>

#include <string>
#include <vector>

class CFileDropListCtrl : public wxListCtrl {
public:
    enum { DL_ACCEPT_FILES = 1, DL_ACCEPT_FOLDERS = 2, DL_ALLOW_DUPLICATES = 4 };

    CFileDropListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

    int SetDropMode(unsigned mode);
    unsigned GetDropMode() const { return dropMode_; }
    // Adds one path at the top; the new index, or -1 when it is refused.
    virtual int InsertPathname(const wxString& path);
    bool ValidatePathname(const wxString& path) const;
    // The target of a symbolic link, or of a desktop entry of Type=Link whose
    // URL is a local path; otherwise an empty text.
    static wxString ExpandShortcut(const wxString& path);
    // A drop of these paths, in the drop's order.
    void DropPaths(const std::vector<wxString>& paths);

    // While locked (a recording runs) drops add nothing and entries are not
    // removed.
    void SetLocked(bool locked) { locked_ = locked; }
    bool Locked() const { return locked_; }

    // The paths, top to bottom.
    std::vector<wxString> Paths() const;
    wxString PathAt(long index) const { return GetItemText(index, 1); }

private:
    unsigned dropMode_ = DL_ACCEPT_FILES | DL_ACCEPT_FOLDERS;
    bool locked_ = false;
};
