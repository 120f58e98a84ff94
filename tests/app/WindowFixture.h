// The window as a user meets it: its own XDG folders, its own virtual
// recorders, the real frame and panel, and message boxes answered by the test.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SkinControl/MessageBox.h"
#include "app/Engine.h"
#include "app/MainDlg.h"
#include "app/Resource.h"
#include "tests/support/TestSupport.h"

namespace kvtest {

// Message boxes shown, and the answer the next ones get.
struct Boxes {
    static std::vector<wxString>& Shown() {
        static std::vector<wxString> shown;
        return shown;
    }
    static int& Answer() {
        static int answer = wxYES;
        return answer;
    }
    static int Record(const wxString& text, const wxString&, long, wxWindow*) {
        Shown().push_back(text);
        return Answer();
    }
};

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        SetMessageBoxFunction(Boxes::Record);
        Boxes::Shown().clear();
        Boxes::Answer() = wxYES;
    }
    void TearDown() override {
        if (frame_) {
            frame_->Destroy();
            frame_ = nullptr;
            Pump(50);
        }
        SetMessageBoxFunction(nullptr);
    }
    // The recorders of the machine for this test (no Linux devices).
    void Recorders(const std::string& lines) {
        recorders_ = std::make_unique<EnvGuard>("KORVATH_VRECORDERS",
                                                ("linux-devices off; none; " + lines).c_str());
        TheEngine().ScanDrives(0, nullptr, 0, nullptr);
    }
    void Open() {
        frame_ = new CMainDlg;
        frame_->OnInitDialog();
        frame_->Show();
        Pump(50);
    }
    CVRKTDlg& Panel() { return *frame_->m_dlgVRKT; }
    template <class T = wxWindow>
    T* Control(int id) {
        return static_cast<T*>(Panel().FindWindow(id));
    }
    void Check(int id, bool on) { Control<wxCheckBox>(id)->SetValue(on); }

    // Runs the main loop for `ms` milliseconds.
    static void Pump(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        } while (std::chrono::steady_clock::now() < end);
    }
    // Runs the main loop until `done` holds (false after the time-out).
    static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
        return true;
    }
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        std::string text(Panel().m_editLog->GetValue().utf8_str());
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }
    // The log lines the user sees: those whose middle lies inside the log's
    // window, as it is scrolled now.
    std::vector<std::string> VisibleLogLines() {
        Pump(50);  // the toolkit lays the text out and scrolls
        wxTextCtrl* log = Panel().m_editLog;
        const int height = log->GetClientSize().y, half = log->GetCharHeight() / 2;
        std::vector<std::string> lines;
        for (int row = 0; row < log->GetNumberOfLines(); ++row) {
            const wxPoint at = log->PositionToCoords(log->XYToPosition(0, row));
            if (at.y + half >= 0 && at.y + half < height)
                lines.emplace_back(log->GetLineText(row).utf8_str());
        }
        return lines;
    }
    // Whether the user sees `line` in the log now.
    bool SeesInLog(const std::string& line) {
        for (const std::string& l : VisibleLogLines())
            if (l == line) return true;
        return false;
    }
    // Clicks the control as the user does: the pointer onto its middle, the
    // left button pressed and released there, through the display server.
    void Click(int id) {
        wxWindow* w = Control(id);
        frame_->Raise();
        Pump(30);
        wxUIActionSimulator user;
        // On a loaded machine the window may still be placed or laid out when
        // the pointer first moves: it moves again until it is over the control.
        wxRect r;
        PumpUntil(
            [&] {
                r = w->GetScreenRect();
                user.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
                Pump(30);
                return wxFindWindowAtPoint(wxGetMousePosition()) == w;
            },
            5000);
        user.MouseClick();
        Pump(50);
        // The pointer leaves, so that the next click is one of its own.
        user.MouseMove(r.x + r.width / 2, r.y + r.height + 200);
        Pump(20);
    }

    // The log lines written since the first `from` lines.
    std::vector<std::string> LogFrom(size_t from) {
        std::vector<std::string> lines = LogLines();
        return std::vector<std::string>(lines.begin() + std::min(from, lines.size()), lines.end());
    }
    bool LogHas(const std::string& line) {
        for (const std::string& l : LogLines())
            if (l == line) return true;
        return false;
    }
    std::string Backing(char letter) const {
        return home_.path() + "/data/korvath/" + char(std::tolower(letter)) + ".img";
    }
    std::vector<std::string> ListPaths() {
        std::vector<std::string> paths;
        for (const wxString& p : Panel().m_listFiles->Paths()) paths.emplace_back(p.utf8_str());
        return paths;
    }
    // Burns the list and waits for the completion's empty line.
    bool BurnAndWait() {
        const size_t before = LogLines().size();
        Panel().OnBurn();
        return PumpUntil([&] {
            const auto lines = LogFrom(before);
            for (const std::string& l : lines)
                if (l.find("Operation Complete.") != std::string::npos)
                    return !Panel().OperationRunning();
            return lines.size() > 0 && !Panel().OperationRunning() &&
                   Control(IDC_ERASE)->IsEnabled();
        });
    }

    IsolatedHome home_;
    TempDir src_;
    std::unique_ptr<EnvGuard> recorders_;
    CMainDlg* frame_ = nullptr;
};

}  // namespace kvtest
