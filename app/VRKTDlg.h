// CVRKTDlg: the main panel. Recorder selection, the compilation list and its
// buttons, the volume label and the options, the command buttons, the log,
// the status line and the links.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <atomic>

#include "SkinControl/BtnST.h"
#include "SkinControl/HyperLink.h"
#include "app/FileDropListCtrl.h"
#include "app/UiBridge.h"

class CVRKTDlg : public wxPanel {
public:
    explicit CVRKTDlg(wxWindow* parent);
    ~CVRKTDlg() override;

    // Creates the controls and sets them up; false when they could not be made.
    bool OnInitDialog();

    // ---- members, in the order they are made
    // The advertisement texts: first text, first address, second text, second address.
    wxString m_strAds1Text, m_strAds1Link, m_strAds2Text, m_strAds2Link;
    CHyperLink* m_linkAds1 = nullptr;
    CHyperLink* m_linkAds2 = nullptr;
    CButtonST* m_btnRemoveAll = nullptr;
    CButtonST* m_btnLoad = nullptr;
    CButtonST* m_btnHelp = nullptr;
    CButtonST* m_btnErase = nullptr;
    CButtonST* m_btnEject = nullptr;
    CButtonST* m_btnRemove = nullptr;
    CButtonST* m_btnBurn = nullptr;
    CButtonST* m_btnAdd = nullptr;
    wxTextCtrl* m_editLog = nullptr;
    wxGauge* m_progressDriveBuffer = nullptr;
    wxGauge* m_progressBuffer = nullptr;
    wxGauge* m_progressCD = nullptr;
    CFileDropListCtrl* m_listFiles = nullptr;
    wxChoice* m_comboDrives = nullptr;
    CHyperLink* m_linkDonate = nullptr;
    wxIcon m_hIcon;

    // ---- commands (also reached by their buttons)
    void OnBurn();
    void OnErase();
    void NoCompletionWillCome();
    void OnLoad();
    void OnEject();
    void OnAddFile();
    void OnAddFolder();
    void OnRemove();
    void OnRemoveAll();
    void OnHelp();
    void OnSelectDrive();
    // Says in the log when the selected drive writes no disc.
    void TellReadOnlyDrive();
    // The status line's label names the disc's family (CD, DVD, BD), its tip
    // the disc's kind and profile.
    void ShowDiscKind();
    // Timer 2000: the status line.
    void RefreshStatus();
    // Timer 32805: the advertisements. Starts their download, reads the file
    // and shows it in the two links at their places at the bottom.
    void OnAdsRefresh();
    // Reloads the four advertisement texts from the file (built-ins where it has none).
    void ReadAdsFile();

    // Enables or disables the command controls by ID.
    void EnableControl(int id, bool on);
    // A recording or an erase runs (started here, its completion not yet handled).
    bool OperationRunning() const { return running_ != kIdle; }
    // Asked before the window closes: true when it may close now. While an
    // operation runs the user is asked; on yes the operation is stopped and
    // the window closes once its completion has arrived.
    bool QueryClose();

    // The completions of a recording and an erase, on the user-interface thread.
    void BurnDone(int status);
    void EraseDone(int status);

    // The size text of the status line for an image and the part written.
    static wxString SizeText(uint32_t imageSectors, uint32_t sectorsWritten);

private:
    enum Running { kIdle, kBurning, kErasing };

    void CreateControls();
    void SetUpButtons();
    void OnButton(wxCommandEvent& e);
    void OnMenu(wxCommandEvent& e);
    void OnTimer(wxTimerEvent& e);
    void OnListDoubleClick(wxListEvent& e);
    // The command controls: all five, or all but the one running.
    void EnableCommands(bool on, int except = 0);
    // A completion's log lines and the reason of a failure.
    void Completed(const char* what, int status);
    void WriteFailureReason();
    // Adds the list's entries; false, with the reason, when one cannot be added.
    bool AddEntriesToCompilation(wxString* reason);
    bool ConfirmHidingSessions();
    void BurnNotStarted(const wxString& reason);
    // The list's buttons, the options and the label, and the list itself, while
    // a recording or an erase runs.
    void LockCompilation(bool locked);
    static wxString ReadOnlyDriveText();
    // The log line of the drive's long operation (closing, verifying), written
    // when it begins and rewritten in place with its progress.
    void ShowPhase();
    void EndPhaseLine();

    friend void OnBurnDone(int status, void* panel);
    friend void OnEraseDone(int status, void* panel);

    wxTimer m_statusTimer;
    wxTimer m_adsTimer;
    UiBridge bridge_;
    std::atomic<int> running_{kIdle};
    bool closeWhenDone_ = false;
    int shownPhase_ = 0;           // OperationPhase of the phase line; 0: none
    long phaseLineStart_ = -1;     // where the phase line starts in the log
    wxString phaseLineText_;       // its text as shown
    wxLongLong phaseStartMs_ = 0;  // when the phase began

    wxDECLARE_EVENT_TABLE();
};

// Writes one line to the panel's log.
void AppendLog(const wxString& text, CVRKTDlg* panel);
// The engine's completion calls; `panel` is the CVRKTDlg that started the operation.
void OnBurnDone(int status, void* panel);
void OnEraseDone(int status, void* panel);
