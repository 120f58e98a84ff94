// The drive commands of the panel: Burn, Erase, Load and Eject, and the
// completions of a recording and an erase.
#include <sys/stat.h>

#include <wx/checkbox.h>

#include "SkinControl/MessageBox.h"
#include "app/Engine.h"
#include "app/Resource.h"
#include "app/VRKTDlg.h"

namespace {

const int kCommandControls[] = {IDC_DRIVES, IDC_BURN, IDC_ERASE, IDC_EJECT, IDC_LOAD};

std::string Local(const wxString& s) {
    return std::string(s.mb_str(wxConvLocal));
}

// Earlier failures are not this operation's reason.
void ForgetEarlierErrors() {
    CBurnEngine& e = TheEngine();
    while (e.PeekLastErrorCode() != 0) e.GetLastErrorCode();
}

}  // namespace

void CVRKTDlg::EnableCommands(bool on, int except) {
    for (int id : kCommandControls)
        if (id != except) EnableControl(id, on);
}

bool CVRKTDlg::ConfirmHidingSessions() {
    CBurnEngine& e = TheEngine();
    if (static_cast<wxCheckBox*>(FindWindow(IDC_IMPORT_SESSION))->GetValue()) return true;
    const int sessions = e.GetSessionsToKeep();
    if (sessions <= 0 || !e.IsDiscWritable()) return true;
    const wxString text = wxString::Format(
        "The disc already holds %d session%s. Without \"Import Session\" the files "
        "recorded before will no longer show.\n\nBurn anyway?",
        sessions, sessions == 1 ? "" : "s");
    return ShowMessageBox(text, "Korvath", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) ==
           wxYES;
}

bool CVRKTDlg::AddEntriesToCompilation() {
    CBurnEngine& e = TheEngine();
    const bool keepPath = static_cast<wxCheckBox*>(FindWindow(IDC_SAVE_PATH))->GetValue();
    for (const wxString& entry : m_listFiles->Paths()) {
        const std::string path = Local(entry);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode))
            e.AddFolder("\\", path.c_str(), "*.*", 1, keepPath ? 1 : 0);
        else
            e.AddFile("\\", path.c_str());
    }
    return true;
}

void CVRKTDlg::OnBurn() {
    CBurnEngine& e = TheEngine();
    if (!e.IsDriveReady()) {
        AppendLog("Device or Disc is not ready.", this);
        return;
    }
    if (!ConfirmHidingSessions()) return;
    AppendLog("Starting Burn Operation.", this);
    EnableCommands(false);
    ForgetEarlierErrors();
    e.ResetCompilation();
    if (static_cast<wxCheckBox*>(FindWindow(IDC_IMPORT_SESSION))->GetValue() &&
        e.ImportSession(0, "\\") < 0) {
        // The disc's session lists nothing it could import: a new session would
        // hide whatever the disc holds.
        AppendLog(e.GetLastErrorText(), this);
        AppendLog("Burn Operation Failed.", this);
        EnableCommands(true);
        return;
    }
    e.SetVolumeLabel(Local(static_cast<wxTextCtrl*>(FindWindow(IDC_VOLUME_ID))->GetValue()).c_str());
    e.SetUdfBridge(static_cast<wxCheckBox*>(FindWindow(IDC_UDF_BRIDGE))->GetValue() ? 1 : 0);
    if (!AddEntriesToCompilation()) {
        // An entry that is gone ends the command; nothing is recorded.
        EnableCommands(true);
        return;
    }
    e.PrepareImage();
    running_ = kBurning;
    if (!e.BurnToDisc(OnBurnDone, this)) {
        NoCompletionWillCome();
        return;
    }
    AppendLog("Burning Data...", this);
}

// A burn or erase the engine refused to start: no completion will come, so the
// controls come back here and the engine's reason goes to the log.
void CVRKTDlg::NoCompletionWillCome() {
    running_ = kIdle;
    EnableCommands(true);
    AppendLog(TheEngine().GetLastErrorText(), this);
}

void CVRKTDlg::OnErase() {
    CBurnEngine& e = TheEngine();
    AppendLog("Starting Erase Operation.", this);
    EnableCommands(false);
    if (!e.IsDiscRewritable()) {
        EnableCommands(true);
        return;
    }
    ForgetEarlierErrors();
    running_ = kErasing;
    if (!e.EraseDisc(1, OnEraseDone, this)) {
        NoCompletionWillCome();
        return;
    }
    AppendLog("Quick Erasing Media...", this);
}

void CVRKTDlg::OnLoad() {
    CBurnEngine& e = TheEngine();
    AppendLog("Loading...", this);
    EnableCommands(false, IDC_LOAD);
    e.LoadTray();
    AppendLog(wxString::Format("%d free blocks on disc.", e.GetFreeBlocks()), this);
    EnableCommands(true, IDC_LOAD);
    AppendLog("Loading Done.", this);
    AppendLog("", this);
}

void CVRKTDlg::OnEject() {
    AppendLog("Ejecting...", this);
    EnableCommands(false, IDC_EJECT);
    TheEngine().EjectTray();
    EnableCommands(true, IDC_EJECT);
    AppendLog("Eject Done.", this);
    AppendLog("", this);
}

void CVRKTDlg::WriteFailureReason() {
    CBurnEngine& e = TheEngine();
    if (e.PeekLastErrorCode() != 0) {
        AppendLog(wxString("Reason: ") + e.GetLastErrorText(), this);
        return;
    }
    // A write the drive refused leaves no error code; how far it came tells.
    const int image = e.GetImageSize(), written = e.GetSectorsWritten();
    if (running_ == kBurning && written < image)
        AppendLog(wxString::Format("Reason: the drive refused to write; the recording stopped "
                                   "after %d of %d sectors.",
                                   written, image),
                  this);
    else
        AppendLog("Reason: the drive did not complete the operation.", this);
}

void CVRKTDlg::Completed(const char* what, int status) {
    EnableCommands(true);
    AppendLog(wxString::Format("%s Operation Complete.", what), this);
    if (status == 1) {
        AppendLog(wxString::Format("%s Operation Failed.", what), this);
        WriteFailureReason();
    }
    AppendLog("", this);
    if (closeWhenDone_) GetParent()->Destroy();
}

void CVRKTDlg::BurnDone(int status) {
    Completed("Burn", status);
}

void CVRKTDlg::EraseDone(int status) {
    Completed("Erase", status);
}

// On the engine's worker thread: the panel's part runs on the user-interface
// thread, and the worker waits for it.
void OnBurnDone(int status, void* user) {
    CVRKTDlg* panel = static_cast<CVRKTDlg*>(user);
    panel->bridge_.Send([panel, status] { panel->BurnDone(status); });
    panel->running_ = CVRKTDlg::kIdle;
}

void OnEraseDone(int status, void* user) {
    CVRKTDlg* panel = static_cast<CVRKTDlg*>(user);
    panel->bridge_.Send([panel, status] { panel->EraseDone(status); });
    panel->running_ = CVRKTDlg::kIdle;
}

bool CVRKTDlg::QueryClose() {
    if (running_ == kIdle) return true;
    if (closeWhenDone_) return false;
    const wxString text = running_ == kBurning
                              ? "A recording is running. Stop it and close Korvath?\n\n"
                                "The disc is closed with what was written so far."
                              : "An erase is running. Close Korvath once it has ended?";
    if (ShowMessageBox(text, "Korvath", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxYES)
        return false;
    closeWhenDone_ = true;
    AppendLog("Stopping...", this);
    TheEngine().Abort();
    return false;
}
