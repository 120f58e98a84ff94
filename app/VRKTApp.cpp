#include "app/VRKTApp.h"

#include <unistd.h>

#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>

#include "app/Engine.h"
#include "app/MainDlg.h"
#include "app/Resource.h"

wxMenu* LoadMenuResource(int id) {
    if (id != IDR_MENU_ADD) return nullptr;
    auto* add = new wxMenu;
    add->Append(MenuItemId(ID_ADD_FILE), "Add File");
    add->Append(MenuItemId(ID_ADD_FOLDER), "Add Folder");
    auto* menu = new wxMenu;
    menu->AppendSubMenu(add, "ADD");
    return menu;
}

bool CVRKTApp::OnInit() {
    TheEngine();
    // The program's folder is the current directory from here on.
    const wxString folder = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    if (!folder.empty() && chdir(folder.fn_str()) != 0) {
        // Nothing depends on it; the window opens all the same.
    }
    auto* frame = new CMainDlg;
    SetTopWindow(frame);
    frame->OnInitDialog();
    std::vector<wxString> dropped;
    for (const std::string& p : paths) dropped.emplace_back(p.c_str(), *wxConvFileName);
    frame->m_dlgVRKT->m_listFiles->DropPaths(dropped);
    frame->Show();
    return true;
}
