// The drive commands of the panel: Burn, Erase, Load and Eject, and the
// completions of a recording and an erase.
#include <sys/stat.h>

#include <wx/checkbox.h>

#include <cerrno>
#include <cstring>

#include "SkinControl/MessageBox.h"
#include "app/Engine.h"
#include "app/Resource.h"
#include "app/VRKTDlg.h"

namespace {

const int kCommandControls[] = {IDC_DRIVES, IDC_BURN, IDC_ERASE, IDC_EJECT, IDC_LOAD};
// What a recording or an erase takes from the panel: the list stays as it was
// read while the operation runs.
const int kCompilationControls[] = {IDC_ADD,       IDC_REMOVE,     IDC_REMOVE_ALL,
                                    IDC_SAVE_PATH, IDC_UDF_BRIDGE, IDC_IMPORT_SESSION,
                                    IDC_VOLUME_ID};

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
    // Burn comes back only for a drive that writes.
    if (on && except != IDC_BURN) EnableControl(IDC_BURN, TheEngine().CanWriteDiscs() != 0);
}

void CVRKTDlg::LockCompilation(bool locked) {
    for (int id : kCompilationControls) EnableControl(id, !locked);
    m_listFiles->SetLocked(locked);
}

wxString CVRKTDlg::ReadOnlyDriveText() {
    const char letter = TheEngine().GetDriveIdentity().letter;
    const wxString drive =
        letter >= 'A' && letter <= 'Z' ? wxString::Format("%c:", letter) : wxString("The drive");
    return drive + " is a CD/DVD-ROM drive and cannot write discs.";
}

// A burn that ends before the engine records: the failure line and its reason.
void CVRKTDlg::BurnNotStarted(const wxString& reason) {
    running_ = kIdle;
    EnableCommands(true);
    LockCompilation(false);
    AppendLog("Burn Operation Failed.", this);
    AppendLog("Reason: " + reason, this);
    AppendLog("", this);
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

bool CVRKTDlg::AddEntriesToCompilation(wxString* reason) {
    CBurnEngine& e = TheEngine();
    const bool keepPath = static_cast<wxCheckBox*>(FindWindow(IDC_SAVE_PATH))->GetValue();
    for (const wxString& entry : m_listFiles->Paths()) {
        const std::string path = Local(entry);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            // The failure line says that nothing was recorded; the reason is
            // kept short enough to read in the log.
            *reason = errno == ENOENT ? wxString::Format("%s no longer exists.", entry)
                                      : wxString::Format("%s cannot be read (%s).", entry,
                                                         std::strerror(errno));
            return false;
        }
        const bool added = S_ISDIR(st.st_mode) ? e.AddFolder("\\", path.c_str(), "*.*", 1,
                                                             keepPath ? 1 : 0) != nullptr
                                               : e.AddFile("\\", path.c_str()) != nullptr;
        if (!added) {
            // The engine names what it refused; a file the compilation cannot
            // hold is not left out without a word.
            *reason = e.PeekLastErrorCode() != 0
                          ? wxString::Format("adding %s failed: %s.", entry, e.GetLastErrorText())
                          : wxString::Format("adding %s failed.", entry);
            return false;
        }
    }
    return true;
}

void CVRKTDlg::OnBurn() {
    CBurnEngine& e = TheEngine();
    // Refused before anything is sent: a write-once disc is not spent on an
    // empty file system, and a drive that writes no disc is not asked to.
    if (m_listFiles->GetItemCount() == 0) {
        AppendLog("Nothing to burn: the list is empty. Add files or folders first.", this);
        return;
    }
    if (e.IsReadOnlyDrive()) {
        AppendLog(ReadOnlyDriveText(), this);
        return;
    }
    if (!e.IsDriveReady()) {
        AppendLog("Device or Disc is not ready.", this);
        return;
    }
    if (!ConfirmHidingSessions()) return;
    AppendLog("Starting Burn Operation.", this);
    EnableCommands(false);
    LockCompilation(true);
    ForgetEarlierErrors();
    e.ResetCompilation();
    const bool importing = static_cast<wxCheckBox*>(FindWindow(IDC_IMPORT_SESSION))->GetValue();
    if (importing && e.ImportSession(0, "\\") < 0) {
        // The disc's session lists nothing it could import: a new session would
        // hide whatever the disc holds.
        BurnNotStarted(e.GetLastErrorText());
        return;
    }
    e.SetVolumeLabel(Local(static_cast<wxTextCtrl*>(FindWindow(IDC_VOLUME_ID))->GetValue()).c_str());
    e.SetUdfBridge(static_cast<wxCheckBox*>(FindWindow(IDC_UDF_BRIDGE))->GetValue() ? 1 : 0);
    // Every folder is an entry of its parent as well: files are the entries
    // that are not folders.
    const int entriesBefore = e.GetFileCount() - e.GetFolderCount();
    wxString reason;
    if (!AddEntriesToCompilation(&reason)) {
        BurnNotStarted(reason);
        return;
    }
    // (With an imported session a listed file may stand in for one of the
    // same name, which the count does not show.)
    if (!importing && e.GetFileCount() - e.GetFolderCount() == entriesBefore) {
        BurnNotStarted("the folders in the list hold no files.");
        return;
    }
    if (e.PrepareImage() <= 0) {
        BurnNotStarted(e.GetLastErrorText());
        return;
    }
    running_ = kBurning;
    if (!e.BurnToDisc(OnBurnDone, this)) {
        BurnNotStarted(e.GetLastErrorText());
        return;
    }
    AppendLog("Burning Data...", this);
}

// An erase the engine refused to start: no completion will come, so the
// controls come back here and the engine's reason goes to the log.
void CVRKTDlg::NoCompletionWillCome() {
    running_ = kIdle;
    EnableCommands(true);
    LockCompilation(false);
    AppendLog("Erase Operation Failed.", this);
    AppendLog(wxString("Reason: ") + TheEngine().GetLastErrorText(), this);
    AppendLog("", this);
}

void CVRKTDlg::OnErase() {
    CBurnEngine& e = TheEngine();
    AppendLog("Starting Erase Operation.", this);
    EnableCommands(false);
    if (!e.IsDiscRewritable()) {
        EnableCommands(true);
        return;
    }
    LockCompilation(true);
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
    ShowDiscKind();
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
    EndPhaseLine();
    EnableCommands(true);
    ShowDiscKind();
    LockCompilation(false);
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
    CBurnEngine& e = TheEngine();
    // Everything is written: the drive closes the session, which stopping
    // could only leave undone.
    const int phase = e.GetOperationProgress().phase;
    const bool closing =
        running_ == kBurning && (phase == kPhaseClosing || e.GetEngineState() == kStateFinished);
    const bool verifying = running_ == kBurning && phase == kPhaseVerifying;
    const wxString text =
        closing     ? "The drive is closing the session on the disc; this can take some minutes. "
                      "Close Korvath once it has finished?"
        : verifying ? "The disc is being read back to verify it. Stop the verify and close "
                      "Korvath?\n\nWhat was written stays on the disc, unverified."
        : running_ == kBurning ? "A recording is running. Stop it and close Korvath?\n\n"
                                 "The disc is closed with what was written so far; the drive "
                                 "may take some minutes for that."
                               : "An erase is running. Close Korvath once it has ended?";
    if (ShowMessageBox(text, "Korvath", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxYES)
        return false;
    closeWhenDone_ = true;
    if (closing) {
        AppendLog("Korvath closes once the drive has finished closing the session.", this);
        return false;
    }
    AppendLog(running_ == kBurning && !verifying
                  ? "Stopping: the drive closes the session with what was written; Korvath "
                    "closes once it has finished."
              : verifying ? "Stopping the verify; Korvath closes then."
                          : "Korvath closes once the erase has ended.",
              this);
    if (running_ == kBurning) e.Abort();
    return false;
}
