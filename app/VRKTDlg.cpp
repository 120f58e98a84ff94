#include "app/VRKTDlg.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/wfstream.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/Engine.h"
#include "app/MainDlg.h"
#include "app/Maker.h"
#include "app/Resource.h"
#include "app/VRKTApp.h"
#include "app/ads/AdsDownload.h"
#include "app/ads/AdsFile.h"
#include "app/ads/AdsSettings.h"
#include "res/Pictures.h"

namespace {

// Text from the advertisement file, which should be UTF-8; bytes that are not
// are taken as Latin-1 rather than dropping the text.
wxString FileText(const std::string& text) {
    wxString s = wxString::FromUTF8(text);
    return s.empty() && !text.empty() ? wxString(text.c_str(), wxConvISO8859_1) : s;
}

// The [Ads] UpdateUrl entry of the configuration store, when it has one.
std::optional<std::string> ConfiguredUpdateUrl() {
    const wxString file = ConfigFolder() + "/korvath.conf";
    if (!wxFileName::FileExists(file)) return std::nullopt;
    wxFileInputStream in(file);
    if (!in.IsOk()) return std::nullopt;
    wxFileConfig config(in);
    wxString url;
    if (!config.Read("/Ads/UpdateUrl", &url)) return std::nullopt;
    return std::string(url.utf8_str());
}

// 32-bit ranges: the engine's unsigned figures through double into int.
int Figure(int engineValue) {
    return static_cast<int>(static_cast<double>(static_cast<uint32_t>(engineValue)));
}

void SetBar(wxGauge* bar, int range, int position) {
    range = std::max(range, 1);
    if (bar->GetRange() != range) bar->SetRange(range);
    position = std::clamp(position, 0, range);
    if (bar->GetValue() != position) bar->SetValue(position);
}

}  // namespace

wxBEGIN_EVENT_TABLE(CVRKTDlg, wxPanel)
    EVT_BUTTON(wxID_ANY, CVRKTDlg::OnButton)
    EVT_MENU(wxID_ANY, CVRKTDlg::OnMenu)
    EVT_TIMER(wxID_ANY, CVRKTDlg::OnTimer)
wxEND_EVENT_TABLE()

CVRKTDlg::CVRKTDlg(wxWindow* parent)
    : wxPanel(parent, IDD_VRKT_DIALOG),
      m_strAds1Text(FileText(kv::ads::BuiltInAdsTexts().firstText)),
      m_strAds1Link(FileText(kv::ads::BuiltInAdsTexts().firstLink)),
      m_strAds2Text(FileText(kv::ads::BuiltInAdsTexts().secondText)),
      m_strAds2Link(FileText(kv::ads::BuiltInAdsTexts().secondLink)),
      m_statusTimer(this, IDT_STATUS),
      m_adsTimer(this, IDT_ADS) {}

CVRKTDlg::~CVRKTDlg() {
    m_statusTimer.Stop();
    m_adsTimer.Stop();
    // A download still running is asked to end; the exit does not wait for
    // its server.
    kv::ads::StopAdsDownloads(std::chrono::seconds(2));
    // Completion calls from now on return at once; an operation that still
    // runs is stopped and awaited, since its completion names this panel.
    bridge_.Close();
    if (running_ != kIdle) {
        TheEngine().Abort();
        while (running_ != kIdle) wxMilliSleep(10);
    }
}

namespace {

// The toolkit's default font may need more room than the run-time rectangle
// gives: a control keeps its place but grows to its text (staying inside the
// panel's `right` edge) and stays centred on the rectangle's height.
void GrowToText(wxWindow* w, int right = 530) {
    const wxRect r = w->GetRect();
    const wxSize best = w->GetBestSize();
    const int width = std::max(r.width, best.x);
    const int height = std::max(r.height, best.y);
    const int x = std::min(r.x, std::max(0, right - width));
    w->SetSize(x, r.y - (height - r.height) / 2, width, height);
}

}  // namespace

void CVRKTDlg::CreateControls() {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    auto text = [this](int id, const char* label, int x, int y, int w, int h, long style = 0) {
        auto* t = new wxStaticText(this, id, label, wxPoint(x, y), wxSize(w, h),
                                   style | wxST_NO_AUTORESIZE);
        if (!(style & wxALIGN_CENTRE_HORIZONTAL)) GrowToText(t);
        return t;
    };
    m_linkAds1 = new CHyperLink(this, IDC_ADS_1, m_strAds1Text, wxPoint(10, 470), wxSize(440, 20));
    m_linkAds2 = new CHyperLink(this, IDC_ADS_2, m_strAds2Text, wxPoint(10, 500), wxSize(440, 20));
    m_btnEject = new CButtonST(this, IDC_EJECT, wxPoint(10, 10), wxSize(50, 53));
    m_btnLoad = new CButtonST(this, IDC_LOAD, wxPoint(70, 10), wxSize(50, 53));
    m_btnBurn = new CButtonST(this, IDC_BURN, wxPoint(130, 10), wxSize(50, 53), true);
    m_btnErase = new CButtonST(this, IDC_ERASE, wxPoint(190, 10), wxSize(50, 53));
    m_btnHelp = new CButtonST(this, IDC_HELP_BUTTON, wxPoint(250, 10), wxSize(50, 53));
    m_linkDonate = new CHyperLink(this, IDC_DONATE, "Donate for Tarsk Team survive",
                                  wxPoint(310, 30), wxSize(240, 53));
    text(IDC_DRIVE_LABEL, "Drive : ", 10, 83, 45, 20);
    m_comboDrives = new wxChoice(this, IDC_DRIVES, wxPoint(60, 80), wxSize(240, 20));
    GrowToText(m_comboDrives, 300);
    text(IDC_VOLUME_LABEL, "Volume ID : ", 310, 83, 80, 20);
    GrowToText(new wxTextCtrl(this, IDC_VOLUME_ID, wxString(), wxPoint(400, 80), wxSize(110, 20)));
    m_listFiles = new CFileDropListCtrl(this, IDC_LIST_FILES, wxPoint(10, 115), wxSize(410, 210));
    m_btnAdd = new CButtonST(this, IDC_ADD, wxPoint(450, 140), wxSize(30, 23));
    m_btnRemove = new CButtonST(this, IDC_REMOVE, wxPoint(450, 180), wxSize(30, 23));
    m_btnRemoveAll = new CButtonST(this, IDC_REMOVE_ALL, wxPoint(450, 220), wxSize(30, 23));
    // The options share one left edge; a font too wide for the room left of
    // the panel's edge is made a little smaller.
    wxCheckBox* options[] = {
        new wxCheckBox(this, IDC_SAVE_PATH, "Save Path", wxPoint(430, 260), wxSize(80, 20)),
        new wxCheckBox(this, IDC_IMPORT_SESSION, "Import Session", wxPoint(430, 285),
                       wxSize(100, 20)),
        new wxCheckBox(this, IDC_UDF_BRIDGE, "UDF Bridge", wxPoint(430, 310), wxSize(100, 20))};
    if (430 + options[1]->GetBestSize().x > 538)
        for (wxCheckBox* box : options) box->SetFont(box->GetFont().Smaller());
    int widest = 0;
    for (wxCheckBox* box : options) widest = std::max(widest, box->GetBestSize().x);
    for (wxCheckBox* box : options) {
        box->SetSize(std::max(424, std::min(430, 538 - widest)), -1, widest, -1);
        GrowToText(box, 538);
    }
    m_editLog = new wxTextCtrl(this, IDC_LOG, wxString(), wxPoint(10, 340), wxSize(490, 80),
                               wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
    new wxStaticBox(this, IDC_STATUS_FRAME, wxString(), wxPoint(10, 420), wxSize(490, 30));
    text(IDC_CD_LABEL, "CD :", 25, 430, 20, 18);
    m_progressCD = new wxGauge(this, IDC_PROGRESS_CD, 1, wxPoint(50, 430), wxSize(120, 15),
                               wxGA_HORIZONTAL | wxGA_SMOOTH);
    text(IDC_SIZE, "lSize", 175, 430, 120, 18, wxALIGN_CENTRE_HORIZONTAL);
    m_progressBuffer = new wxGauge(this, IDC_PROGRESS_BUFFER, 1, wxPoint(300, 430),
                                   wxSize(130, 15), wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_progressDriveBuffer = new wxGauge(this, IDC_PROGRESS_DRIVE_BUFFER, 1, wxPoint(435, 430),
                                        wxSize(60, 15), wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_listFiles->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CVRKTDlg::OnListDoubleClick, this);
    m_comboDrives->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        OnSelectDrive();
        TellReadOnlyDrive();
    });
}

bool CVRKTDlg::OnInitDialog() {
    CreateControls();
    m_hIcon.CopyFromBitmap(LoadPicture(IDR_MAINFRAME));

    // The recorders, the first one selected.
    CBurnEngine& engine = TheEngine();
    for (int i = 0; i < engine.GetDriveCount(); ++i)
        m_comboDrives->Append(wxString(engine.GetDriveName(i), wxConvLocal));
    if (m_comboDrives->GetCount() > 0) m_comboDrives->SetSelection(0);
    OnSelectDrive();

    // The list: a check box and the path of each entry.
    m_listFiles->EnableCheckBoxes(true);
    m_listFiles->InsertColumn(0, "R", wxLIST_FORMAT_LEFT, 25);
    m_listFiles->InsertColumn(1, "File Name", wxLIST_FORMAT_LEFT, 360);
    m_listFiles->SetDropMode(CFileDropListCtrl::DL_ACCEPT_FILES |
                             CFileDropListCtrl::DL_ACCEPT_FOLDERS);

    m_statusTimer.Start(100);

    AppendLog(wxString("For further information/queries, please visit: ") + korvath::kHomePage,
              this);
    AppendLog("", this);
    AppendLog("- Drag files/directories from your file manager and drop into listbox.", this);
    AppendLog("- Double click on an entry in listbox to delete it.", this);
    TellReadOnlyDrive();

    SetUpButtons();
    m_linkDonate->SetLinkAddress(korvath::kDonationPage);
    m_linkAds1->SetLabel(m_strAds1Text);
    m_linkAds1->SetLinkAddress(m_strAds1Link);
    m_linkAds2->SetLabel(m_strAds2Text);
    m_linkAds2->SetLinkAddress(m_strAds2Link);
    CButtonST::SetMenuSource(LoadMenuResource);
    m_btnAdd->SetMenu(IDR_MENU_ADD, this);

    static_cast<wxCheckBox*>(FindWindow(IDC_SAVE_PATH))->SetValue(true);
    static_cast<wxTextCtrl*>(FindWindow(IDC_VOLUME_ID))->SetValue("Tarsk Software");

    m_adsTimer.Start(kv::ads::AdsRefreshPeriodMs());
    RefreshStatus();
    return true;
}

void CVRKTDlg::SetUpButtons() {
    struct Setting {
        CButtonST* button;
        int hover, normal;
        const char* tip;
    };
    const Setting settings[] = {
        {m_btnAdd, IDI_ADD_HOVER, IDI_ADD, "Add files or a folder to the list"},
        {m_btnRemove, IDI_REMOVE_HOVER, IDI_REMOVE, "Remove the selected entry"},
        {m_btnRemoveAll, IDI_REMOVE_ALL_HOVER, IDI_REMOVE_ALL, "Remove all entries"},
        {m_btnLoad, IDI_LOAD_HOVER, IDI_LOAD, "Load: close the tray and count the free blocks"},
        {m_btnHelp, IDI_HELP_HOVER, IDI_HELP, "Help: open the Korvath home page"},
        {m_btnErase, IDI_ERASE_HOVER, IDI_ERASE, "Erase the rewritable disc"},
        {m_btnEject, IDI_EJECT_HOVER, IDI_EJECT, "Eject: open the tray"},
        {m_btnBurn, IDI_BURN_HOVER, IDI_BURN, "Burn the list onto the disc"},
    };
    for (const Setting& s : settings) {
        s.button->SetIcon(s.hover, s.normal);
        s.button->DrawTransparent(true);
        s.button->DrawBorder(false);
        s.button->SetAlign(CButtonST::ST_ALIGN_VERT);
        s.button->SetColor(CButtonST::BTNST_COLOR_FG_OUT, wxColour(49, 66, 97));
        s.button->SetColor(CButtonST::BTNST_COLOR_FG_FOCUS, wxColour(49, 66, 97));
        s.button->SetColor(CButtonST::BTNST_COLOR_FG_IN, wxColour(20, 20, 20));
        s.button->SetColor(CButtonST::BTNST_COLOR_BK_IN, wxColour(49, 66, 97));
        s.button->SetToolTip(s.tip);
    }
}

void CVRKTDlg::OnSelectDrive() {
    TheEngine().SelectDrive(m_comboDrives->GetSelection());
    EnableControl(IDC_BURN, TheEngine().CanWriteDiscs() != 0);
    ShowDiscKind();
}

void CVRKTDlg::ShowDiscKind() {
    CBurnEngine& e = TheEngine();
    const int media = e.IsDriveReady() ? e.GetMediaType() : 0;
    const MediaDescription d = CBurnEngine::DescribeMedia(media);
    wxWindow* label = FindWindow(IDC_CD_LABEL);
    if (!label) return;
    // The family before the bar ("CD :" also without a disc), the disc's
    // name and profile in its tip. A longer label grows to the left: the bar
    // right of it stays where it is.
    const wxString text = wxString(*d.family ? d.family : "CD") + " :";
    const wxString tip =
        media == 0 ? wxString(d.name) : wxString::Format("%s (profile %04Xh)", d.name, d.profile);
    if (label->GetLabel() != text) {
        // Inside the status frame (x 10) and left of the gauge (x 50).
        constexpr int kLabelRight = 45, kFrameInside = 13, kGaugeLeft = 50;
        label->SetLabel(text);
        // A label that does not resize itself keeps the best size of its
        // first text until asked again.
        label->InvalidateBestSize();
        const wxSize best = label->GetBestSize();
        const wxRect r = label->GetRect();
        const int width = std::max(20, best.x);
        const int left = std::max(kFrameInside, kLabelRight - width);
        label->SetSize(left, r.y, std::min(width, kGaugeLeft - 1 - left), r.height);
    }
    label->SetToolTip(tip);
}

void CVRKTDlg::TellReadOnlyDrive() {
    if (TheEngine().IsReadOnlyDrive()) AppendLog(ReadOnlyDriveText(), this);
}

void CVRKTDlg::EnableControl(int id, bool on) {
    if (wxWindow* w = FindWindow(id)) w->Enable(on);
}

namespace {

// Whether the log shows its last line: the user has not scrolled up to read.
bool LogShowsEnd(wxTextCtrl* log) {
    const int range = log->GetScrollRange(wxVERTICAL);
    const int thumb = log->GetScrollThumb(wxVERTICAL);
    return range <= thumb || log->GetScrollPos(wxVERTICAL) + thumb >= range - log->GetCharHeight();
}

}  // namespace

// Lines always go to the end: a click into the log (to copy a line, say)
// neither moves nor replaces what follows it. The newest line stays in view
// unless the user has scrolled up to read.
void AppendLog(const wxString& text, CVRKTDlg* panel) {
    wxTextCtrl* log = panel->m_editLog;
    const bool follow = LogShowsEnd(log);
    long from, to;
    log->GetSelection(&from, &to);
    log->SetInsertionPointEnd();
    log->WriteText(text + "\n");
    if (from != to) log->SetSelection(from, to);
    if (follow) log->ShowPosition(log->GetLastPosition());
}

wxString CVRKTDlg::SizeText(uint32_t imageSectors, uint32_t sectorsWritten) {
    auto mb = [](uint32_t sectors) { return static_cast<double>(sectors) * 2048 / 1024 / 1024; };
    return wxString::Format("%4.2f/%4.2f MB", mb(imageSectors), mb(sectorsWritten));
}

void CVRKTDlg::RefreshStatus() {
    CBurnEngine& e = TheEngine();
    const int image = e.GetImageSize(), written = e.GetSectorsWritten();
    SetBar(m_progressCD, Figure(image), Figure(written));
    const wxString size = SizeText(static_cast<uint32_t>(image), static_cast<uint32_t>(written));
    wxWindow* sizeText = FindWindow(IDC_SIZE);
    if (sizeText->GetLabel() != size) sizeText->SetLabel(size);
    SetBar(m_progressBuffer, Figure(e.GetBufferSize()), Figure(e.GetBufferFill()));
    SetBar(m_progressDriveBuffer, Figure(e.GetDriveBufferSize()), Figure(e.GetDriveBufferUsed()));
    ShowPhase();
}

void CVRKTDlg::ShowPhase() {
    if (running_ != kBurning) return;
    CBurnEngine& e = TheEngine();
    const OperationProgress op = e.GetOperationProgress();
    const int phase = op.phase == kPhaseClosing || op.phase == kPhaseVerifying ? op.phase : 0;
    if (phase != shownPhase_) {
        EndPhaseLine();
        shownPhase_ = phase;
        phaseStartMs_ = wxGetLocalTimeMillis();
    }
    // A phase the drive ends at once needs no line.
    constexpr int kPhaseShownAfterMs = 1000;
    if (shownPhase_ == 0 ||
        (phaseLineStart_ < 0 && wxGetLocalTimeMillis() - phaseStartMs_ < kPhaseShownAfterMs))
        return;
    wxString text = shownPhase_ == kPhaseVerifying ? "Verifying: reading the disc back..."
                    : e.GetCloseDisc()             ? "Closing the disc..."
                                                   : "Closing the session...";
    if (op.percent >= 0) text += wxString::Format(" %d%%", op.percent);
    const long seconds = ((wxGetLocalTimeMillis() - phaseStartMs_) / 1000).ToLong();
    text += wxString::Format(" (%ld:%02ld)", seconds / 60, seconds % 60);
    if (text == phaseLineText_) return;
    // Rewritten in place while it is the last line; else written anew.
    const long end = phaseLineStart_ + static_cast<long>(phaseLineText_.length());
    if (phaseLineStart_ >= 0 && m_editLog->GetLastPosition() == end + 1) {
        m_editLog->Replace(phaseLineStart_, end, text);
    } else {
        phaseLineStart_ = m_editLog->GetLastPosition();
        AppendLog(text, this);
    }
    phaseLineText_ = text;
}

void CVRKTDlg::EndPhaseLine() {
    shownPhase_ = 0;
    phaseLineStart_ = -1;
    phaseLineText_.clear();
}

void CVRKTDlg::ReadAdsFile() {
    const kv::ads::AdsTexts texts = kv::ads::ReadAdsFile(kv::ads::AdsFilePath());
    m_strAds1Text = FileText(texts.firstText);
    m_strAds1Link = FileText(texts.firstLink);
    m_strAds2Text = FileText(texts.secondText);
    m_strAds2Link = FileText(texts.secondLink);
}

void CVRKTDlg::OnAdsRefresh() {
    // The download runs beside the window; this refresh shows the file as the
    // previous one left it.
    kv::ads::StartAdsDownload(
        {kv::ads::ResolveUpdateUrl(ConfiguredUpdateUrl()), kv::ads::AdsFilePath(), {}});
    ReadAdsFile();
    m_linkAds1->SetLabel(wxEmptyString);
    m_linkAds2->SetLabel(wxEmptyString);
    m_linkAds1->SetLabel(m_strAds1Text);
    m_linkAds1->SetLinkAddress(m_strAds1Link);
    m_linkAds2->SetLabel(m_strAds2Text);
    m_linkAds2->SetLinkAddress(m_strAds2Link);
    m_linkAds1->SetSize(20, 500, 440, 20);
    m_linkAds2->SetSize(20, 530, 440, 20);
    Refresh(true);
}

void CVRKTDlg::OnTimer(wxTimerEvent& e) {
    if (e.GetId() == IDT_STATUS)
        RefreshStatus();
    else if (e.GetId() == IDT_ADS)
        OnAdsRefresh();
    e.Skip();
}

void CVRKTDlg::OnButton(wxCommandEvent& e) {
    switch (e.GetId()) {
        case IDC_BURN:
            OnBurn();
            break;
        case IDC_ERASE:
            OnErase();
            break;
        case IDC_LOAD:
            OnLoad();
            break;
        case IDC_EJECT:
            OnEject();
            break;
        case IDC_REMOVE:
            OnRemove();
            break;
        case IDC_REMOVE_ALL:
            OnRemoveAll();
            break;
        case IDC_HELP_BUTTON:
            OnHelp();
            break;
        default:
            // The Add button's own menu does its work.
            e.Skip();
    }
}

void CVRKTDlg::OnMenu(wxCommandEvent& e) {
    const int command = e.GetId() + kMenuItemBase;
    if (command == ID_ADD_FILE)
        OnAddFile();
    else if (command == ID_ADD_FOLDER)
        OnAddFolder();
    else
        e.Skip();
}

void CVRKTDlg::OnHelp() {
    // A failure here is silent; the links say theirs.
    CHyperLink::Open(korvath::kHomePage);
}
