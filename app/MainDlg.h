// CMainDlg: the program's one window, a fixed-size frame that holds the main
// panel. CAboutDlg: the About box.
#pragma once

#include <wx/dialog.h>
#include <wx/frame.h>

#include "app/VRKTDlg.h"

class CMainDlg : public wxFrame {
public:
    CMainDlg();
    bool OnInitDialog();

    CVRKTDlg* m_dlgVRKT = nullptr;
    wxString m_strTitle;
    wxIcon m_hIcon;

private:
    void OnClose(wxCloseEvent& e);
    void OnSize(wxSizeEvent& e);
    wxDECLARE_EVENT_TABLE();
};

class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
};

// The version text of the title, from the configuration store in `folder`
// (the XDG configuration folder's "korvath"): "4.1.8" without a "General"
// group, "4.2.3" when its "Version" is missing or too long, else the value.
wxString ReadVersionText(const wxString& folder);
// $XDG_CONFIG_HOME/korvath, or ~/.config/korvath.
wxString ConfigFolder();
