// The list's commands: Add File, Add Folder and the three ways of removing.
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "app/Choosers.h"
#include "app/VRKTDlg.h"

namespace {

std::vector<wxString> ChooseFiles(wxWindow* parent) {
    wxFileDialog dialog(parent, wxString(), wxString(), wxString(), "All Supported Format|*",
                        wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    std::vector<wxString> chosen;
    if (dialog.ShowModal() != wxID_OK) return chosen;
    wxArrayString paths;
    dialog.GetPaths(paths);
    chosen.assign(paths.begin(), paths.end());
    return chosen;
}

wxString ChooseFolder(wxWindow* parent) {
    wxDirDialog dialog(parent, wxString(), wxString(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

FileChooser fileChooser = ChooseFiles;
FolderChooser folderChooser = ChooseFolder;

}  // namespace

void SetChoosers(FileChooser files, FolderChooser folder) {
    fileChooser = files ? files : ChooseFiles;
    folderChooser = folder ? folder : ChooseFolder;
}

void CVRKTDlg::OnAddFile() {
    if (m_listFiles->Locked()) return;
    for (const wxString& path : fileChooser(this)) m_listFiles->InsertPathname(path);
}

void CVRKTDlg::OnAddFolder() {
    if (m_listFiles->Locked()) return;
    const wxString folder = folderChooser(this);
    if (!folder.empty()) m_listFiles->InsertPathname(folder);
}

void CVRKTDlg::OnRemove() {
    if (m_listFiles->Locked()) return;
    // The entry selected last.
    const long mark = m_listFiles->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (mark >= 0) m_listFiles->DeleteItem(mark);
}

void CVRKTDlg::OnRemoveAll() {
    if (m_listFiles->Locked()) return;
    m_listFiles->DeleteAllItems();
}

// A double click on an entry (the list reports it as activated) removes it;
// one on empty space activates nothing.
void CVRKTDlg::OnListDoubleClick(wxListEvent& e) {
    if (e.GetIndex() >= 0 && !m_listFiles->Locked()) m_listFiles->DeleteItem(e.GetIndex());
}
