/*
 * Builds the frame around the main panel, and the About box. The constructor makes only the bare
 * frame; OnInitDialog must follow, since it sets the title from the stored version text and
 * creates the panel that closing later consults.
 */
#include "app/MainDlg.h"

#include <wx/button.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/wfstream.h>

#include <cstdlib>

#include "app/Maker.h"
#include "app/Resource.h"
#include "res/Pictures.h"

wxBEGIN_EVENT_TABLE(CMainDlg, wxFrame)
    EVT_CLOSE(CMainDlg::OnClose)
    // The panel keeps its own place instead of filling the frame.
    EVT_SIZE(CMainDlg::OnSize)
wxEND_EVENT_TABLE()

wxString ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls back to the home folder, so the result does not
    // depend on the current directory.
    wxString base = xdg && *xdg && xdg[0] == '/' ? wxString(xdg, *wxConvFileName)
                                                  : wxFileName::GetHomeDir() + "/.config";
    return base + "/korvath";
}

wxString ReadVersionText(const wxString& folder) {
    const wxString file = folder + "/korvath.conf";
    if (!wxFileName::FileExists(file)) return "4.1.8";
    wxFileInputStream in(file);
    if (!in.IsOk()) return "4.1.8";
    wxFileConfig config(in);
    if (!config.HasGroup("General")) return "4.1.8";
    config.SetPath("/General");
    wxString version;
    // A text of 255 characters is still used; one of 256 gives the fallback.
    if (!config.Read("Version", &version) || version.length() > 255) return "4.2.3";
    return version;
}

CMainDlg::CMainDlg()
    : wxFrame(nullptr, IDD_MAIN, "Korvath", wxPoint(0, 0), wxSize(540, 560),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX) {
    m_hIcon.CopyFromBitmap(LoadPicture(IDR_MAINFRAME));
}

bool CMainDlg::OnInitDialog() {
    wxIconBundle icons;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        wxIcon icon;
        icon.CopyFromBitmap(LoadAppIcon(size));
        if (icon.IsOk()) icons.AddIcon(icon);
    }
    SetIcons(icons);
    m_strTitle = wxString::Format("Korvath V%s", ReadVersionText(ConfigFolder()));
    SetSize(0, 0, 540, 560);
    SetTitle(m_strTitle);
    // The frame is the panel's parent and deletes it, so this pointer is not an owning one.
    m_dlgVRKT = new CVRKTDlg(this);
    m_dlgVRKT->SetSize(2, 2, 540 - 2, 560 - 2);
    m_dlgVRKT->OnInitDialog();
    m_dlgVRKT->Show();
    return true;
}

void CMainDlg::OnSize(wxSizeEvent&) {}

void CMainDlg::OnClose(wxCloseEvent& e) {
    // The panel can refuse only a close that may be vetoed; a forced close goes ahead without
    // asking it. The null test covers a close before OnInitDialog has made the panel.
    if (e.CanVeto() && m_dlgVRKT && !m_dlgVRKT->QueryClose()) {
        e.Veto();
        return;
    }
    Destroy();
}

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, IDD_ABOUTBOX, "About Korvath", wxDefaultPosition, wxSize(400, 110)) {
    // The dialog, as parent, deletes these controls. The wxID_OK button needs no handler here,
    // because wxDialog itself closes on that id.
    new wxStaticBitmap(this, wxID_ANY, LoadPicture(IDR_MAINFRAME), wxPoint(16, 26));
    new wxStaticText(this, wxID_ANY, "Korvath Version 1.10.0", wxPoint(64, 16));
    new wxStaticText(this, wxID_ANY, korvath::kMakerNotice, wxPoint(64, 40));
    (new wxButton(this, wxID_OK, "OK", wxPoint(300, 12), wxSize(80, 26)))->SetDefault();
}
