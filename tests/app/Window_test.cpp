// The window from start-up to a burn: title, frame, recorders, log, the list,
// the drive commands and their completions, closing during a burn.
#include <unistd.h>
#include <wx/choice.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/record/Waits.h"
#include "tests/app/WindowFixture.h"

namespace {

using namespace kvtest;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Judge() {
    return SourceDir() + "/tests/support/judge_image.py";
}

// ---- start-up

TEST_F(Window, TitleComesFromTheConfigurationStore) {
    struct Case {
        std::string file;  // korvath.conf, or "-" for none
        const char* title;
    };
    const std::string longValue(256, '9');
    const Case cases[] = {
        {"-", "Korvath V4.1.8"},
        {"[Other]\nVersion=1.0\n", "Korvath V4.1.8"},
        {"[General]\nOther=1\n", "Korvath V4.2.3"},
        {"[General]\nVersion=7.7.7\n", "Korvath V7.7.7"},
        {"[General]\nVersion=\n", "Korvath V"},
        {"[General]\nVersion=" + longValue + "\n", "Korvath V4.2.3"},
    };
    Recorders("V dvd+rw");
    const std::string folder = home_.path() + "/config/korvath";
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        std::filesystem::remove(folder + "/korvath.conf");
        if (c.file != "-") std::ofstream(folder + "/korvath.conf") << c.file;
        Open();
        EXPECT_EQ(std::string(frame_->GetTitle().utf8_str()), c.title) << c.file;
        frame_->Destroy();
        frame_ = nullptr;
        Pump(20);
    }
}

TEST_F(Window, FrameOpensAtTheTopLeftWithItsFixedSize) {
    Recorders("V dvd+rw");
    Open();
    EXPECT_EQ(frame_->GetSize(), wxSize(540, 560));
    EXPECT_EQ(frame_->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(Panel().GetPosition(), wxPoint(2, 2));
    EXPECT_FALSE(frame_->HasFlag(wxRESIZE_BORDER));
}

TEST_F(Window, StartsWithItsDefaultsAndFourLogLines) {
    Recorders("V dvd+rw");
    Open();
    const std::vector<std::string> expected = {
        "For further information/queries, please visit: https://korvath.org/", "",
        "- Drag files/directories from your file manager and drop into listbox.",
        "- Double click on an entry in listbox to delete it."};
    EXPECT_EQ(LogLines(), expected);
    EXPECT_TRUE(Panel().m_editLog->GetValue().EndsWith("\n"));
    EXPECT_TRUE(Control<wxCheckBox>(IDC_SAVE_PATH)->GetValue());
    EXPECT_FALSE(Control<wxCheckBox>(IDC_IMPORT_SESSION)->GetValue());
    EXPECT_FALSE(Control<wxCheckBox>(IDC_UDF_BRIDGE)->GetValue());
    EXPECT_EQ(Control<wxTextCtrl>(IDC_VOLUME_ID)->GetValue(), "Tarsk Software");
    EXPECT_EQ(Control(IDC_SIZE)->GetLabel(), "0.00/0.00 MB");
    EXPECT_EQ(Panel().m_progressCD->GetValue(), 0);
}

TEST_F(Window, RecorderBoxListsTheRecordersAndBurnFollowsThem) {
    Recorders("V dvd+rw; W cd-r");
    Open();
    ASSERT_EQ(Panel().m_comboDrives->GetCount(), 2u);
    EXPECT_EQ(Panel().m_comboDrives->GetSelection(), 0);
    EXPECT_TRUE(Has(std::string(Panel().m_comboDrives->GetString(0).utf8_str()), "V:"));
    EXPECT_TRUE(Has(std::string(Panel().m_comboDrives->GetString(1).utf8_str()), "W:"));
    EXPECT_TRUE(Control(IDC_BURN)->IsEnabled());
}

TEST_F(Window, ChoosingAReadOnlyDriveDisablesBurnAndSaysWhy) {
    // W answers as a CD-ROM drive does: it reads discs and writes none.
    Recorders("V dvd+rw; W cd-r readonly");
    Open();
    ASSERT_EQ(Panel().m_comboDrives->GetCount(), 2u);
    EXPECT_TRUE(Control(IDC_BURN)->IsEnabled());
    EXPECT_FALSE(LogHas("W: is a CD/DVD-ROM drive and cannot write discs."));
    wxChoice* box = Panel().m_comboDrives;
    for (int drive : {1, 0, 1}) {
        // As a choice of the user: the selection, then its event.
        box->SetSelection(drive);
        wxCommandEvent chosen(wxEVT_CHOICE, IDC_DRIVES);
        chosen.SetEventObject(box);
        chosen.SetInt(drive);
        box->GetEventHandler()->ProcessEvent(chosen);
        EXPECT_EQ(Control(IDC_BURN)->IsEnabled(), drive == 0) << drive;
    }
    EXPECT_TRUE(SeesInLog("W: is a CD/DVD-ROM drive and cannot write discs."));
    // Load and Eject give the controls back, Burn still only for a drive that writes.
    Click(IDC_LOAD);
    Click(IDC_EJECT);
    EXPECT_TRUE(LogHas("Eject Done."));
    EXPECT_FALSE(Control(IDC_BURN)->IsEnabled());
}

TEST_F(Window, WithoutRecordersTheBurnButtonIsDisabled) {
    Recorders("");
    Open();
    EXPECT_EQ(Panel().m_comboDrives->GetCount(), 0u);
    EXPECT_FALSE(Control(IDC_BURN)->IsEnabled());
}

// ---- the list

TEST_F(Window, DropsListNewestFirstRefuseDuplicatesAndExpandLinks) {
    Recorders("V dvd+rw");
    Open();
    const std::string a = src_.Write("A.txt", "a"), b = src_.Write("B.txt", "b");
    const std::string c = src_.MakeDir("C");
    const std::string folder = src_.MakeDir("folder");
    ASSERT_EQ(symlink(folder.c_str(), (src_ / "link").c_str()), 0);
    std::ofstream(src_ / "shortcut.desktop")
        << "[Desktop Entry]\nType=Link\nName=x\nURL=file://" << a << "\n";
    CFileDropListCtrl* list = Panel().m_listFiles;
    list->DropPaths({a, b, c});
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{c, b, a}));
    // The same paths again, a missing one and a device: nothing new.
    list->DropPaths({a, c, src_ / "missing", "/dev/null"});
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{c, b, a}));
    // A link and a desktop-entry link give their targets; a path differing in case is its own.
    list->DropPaths({src_ / "link", src_ / "shortcut.desktop", src_ / "a.TXT"});
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{folder, c, b, a}));
    EXPECT_TRUE(list->IsItemChecked(0));
}

TEST_F(Window, HelpAndVersionWorkWithoutADisplayAndWithoutOneTheWindowSaysSo) {
    // Run as the program: --help and --version need no display, and without
    // one the program says so.
    EnvGuard noDisplay("DISPLAY", nullptr);
    const std::string korvath = BinDir() + "/korvath";
    RunResult help = kvtest::Run({korvath, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Has(help.out, "Usage: korvath [PATH...]")) << help.out;
    RunResult version = kvtest::Run({korvath, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(Has(version.out, "korvath ")) << version.out;
    RunResult none = kvtest::Run({korvath, src_.path()});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Has(none.out, "no display")) << none.out;
}

// ---- drive commands

TEST_F(Window, LoadAndEjectWriteTheirLines) {
    Recorders("W cd-r");
    Open();
    const size_t before = LogLines().size();
    Panel().OnEject();
    Panel().OnLoad();
    const std::vector<std::string> expected = {"Ejecting...",          "Eject Done.", "",
                                               "Loading...",           "359847 free blocks on disc.",
                                               "Loading Done.",        ""};
    EXPECT_EQ(LogFrom(before), expected);
    for (int id : {IDC_DRIVES, IDC_BURN, IDC_ERASE, IDC_EJECT, IDC_LOAD})
        EXPECT_TRUE(Control(id)->IsEnabled()) << id;
}

TEST_F(Window, BurnRecordsTheListAndTheReadersAgree) {
    Recorders("V dvd+rw");
    Open();
    src_.Write("disc/docs/readme.txt", "read me\n");
    src_.Write("disc/docs/notes café.txt", "a name beyond ASCII\n");
    src_.WriteSized("disc/data.bin", 3'000'000);
    src_.Write("single.txt", "one file\n");
    Panel().m_listFiles->DropPaths({src_ / "disc"});
    Check(IDC_SAVE_PATH, false);
    Check(IDC_UDF_BRIDGE, true);
    Control<wxTextCtrl>(IDC_VOLUME_ID)->SetValue("WINDOW");
    const size_t before = LogLines().size();
    ASSERT_TRUE(BurnAndWait());
    const std::vector<std::string> expected = {"Starting Burn Operation.", "Burning Data...",
                                               "Burn Operation Complete.", ""};
    EXPECT_EQ(LogFrom(before), expected);
    for (int id : {IDC_DRIVES, IDC_BURN, IDC_ERASE, IDC_EJECT, IDC_LOAD})
        EXPECT_TRUE(Control(id)->IsEnabled()) << id;
    RunResult judged = kvtest::Run({"/usr/bin/python3", Judge(), Backing('V'), src_ / "disc", "--udf",
                            "--label", "WINDOW"});
    EXPECT_EQ(judged.status, 0) << judged.out;
    // After the recording the status line keeps its final figures.
    Pump(150);
    const int size = TheEngine().GetImageSize();
    EXPECT_GT(size, 0);
    EXPECT_EQ(Panel().m_progressCD->GetRange(), size);
    EXPECT_EQ(Panel().m_progressCD->GetValue(), size);
    EXPECT_EQ(Control(IDC_SIZE)->GetLabel(), CVRKTDlg::SizeText(size, size));
}

TEST_F(Window, AFailedWriteEndsWithTheFailedLineAndItsReason) {
    Recorders("W dvd+r mediumerror=100");
    Open();
    src_.WriteSized("data.bin", 3'000'000);
    Panel().m_listFiles->DropPaths({src_ / "data.bin"});
    const size_t before = LogLines().size();
    ASSERT_TRUE(BurnAndWait());
    const std::vector<std::string> lines = LogFrom(before);
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[2], "Burn Operation Complete.");
    EXPECT_EQ(lines[3], "Burn Operation Failed.");
    EXPECT_TRUE(Has(lines[4], "Reason: ")) << lines[4];
    EXPECT_TRUE(Has(lines[4], "stopped after 96 of")) << lines[4];
    EXPECT_EQ(lines[5], "");
}

// What a burn clicked on a list that cannot be recorded leaves in the log, as
// the user sees it: the failure and its reason, or the refusal; the controls
// come back and the disc stays blank.
TEST_F(Window, BurnsThatCannotRecordSayWhyInTheLog) {
    struct Case {
        const char* name;
        std::function<void()> list;      // fills the list (and spoils it)
        std::vector<std::string> lines;  // the lines the burn writes; "*" any
        const char* reason;              // part of the reason line, or ""
    };
    const Case cases[] = {
        {"a listed folder that vanished",
         [this] {
             src_.Write("x/sub/s.txt", "s");
             src_.Write("x/keep.txt", "k");
             Panel().m_listFiles->DropPaths({src_ / "x/sub", src_ / "x/keep.txt"});
             std::filesystem::remove_all(src_ / "x/sub");
         },
         {"Starting Burn Operation.", "Burn Operation Failed.", "*", ""},
         "/x/sub no longer exists."},
        {"a listed folder without files",
         [this] { Panel().m_listFiles->DropPaths({src_.MakeDir("empty/inner")}); },
         {"Starting Burn Operation.", "Burn Operation Failed.", "*", ""},
         "the folders in the list hold no files"},
        {"an empty list",
         [] {},
         {"Nothing to burn: the list is empty. Add files or folders first."},
         ""},
    };
    Recorders("W cd-r");
    for (const Case& c : cases) {
        Open();
        c.list();
        const size_t before = LogLines().size();
        Click(IDC_BURN);
        ASSERT_TRUE(PumpUntil([&] { return LogFrom(before).size() >= c.lines.size(); }, 20000))
            << c.name;
        Pump(200);
        const std::vector<std::string> lines = LogFrom(before);
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (c.lines[i] == "*") continue;
            EXPECT_EQ(lines[i], c.lines[i]) << c.name;
        }
        if (*c.reason) {
            EXPECT_EQ(lines[2].rfind("Reason: ", 0), 0u) << c.name << ": " << lines[2];
            EXPECT_TRUE(Has(lines[2], c.reason)) << c.name << ": " << lines[2];
        }
        // The user sees the outcome without scrolling.
        for (const std::string& line : lines)
            EXPECT_TRUE(SeesInLog(line)) << c.name << ": " << line << " is out of view";
        EXPECT_FALSE(Panel().OperationRunning()) << c.name;
        for (int id : {IDC_DRIVES, IDC_BURN, IDC_ERASE, IDC_EJECT, IDC_LOAD, IDC_ADD, IDC_REMOVE,
                       IDC_REMOVE_ALL, IDC_SAVE_PATH, IDC_VOLUME_ID})
            EXPECT_TRUE(Control(id)->IsEnabled()) << c.name << " " << id;
        const std::string show =
            kvtest::Run({BinDir() + "/korvath-cli", "--drive", "W", "vdisc", "show"}).out;
        EXPECT_TRUE(Has(show, "disc blank")) << c.name << ": " << show;
        frame_->Destroy();
        frame_ = nullptr;
        Pump(20);
    }
}

TEST_F(Window, TheLogKeepsItsNewestLineInViewUnlessTheUserScrolledUp) {
    Recorders("W cd-r");
    Open();
    Panel().m_listFiles->DropPaths({src_.Write("one.txt", "1")});
    // A burn writes more lines than the log shows at once.
    Click(IDC_BURN);
    ASSERT_TRUE(PumpUntil([&] { return LogHas("Burn Operation Complete."); }));
    EXPECT_TRUE(SeesInLog("Burn Operation Complete."))
        << ::testing::PrintToString(VisibleLogLines());
    // A click into the log (to copy a line, say) neither moves nor replaces
    // what follows it.
    const std::vector<std::string> all = LogLines();
    wxTextCtrl* log = Panel().m_editLog;
    const wxRect r = log->GetScreenRect();
    wxUIActionSimulator user;
    user.MouseMove(r.x + 40, r.y + 8);
    Pump(30);
    user.MouseClick();
    Pump(50);
    AppendLog("next line", &Panel());
    std::vector<std::string> expected = all;
    expected.push_back("next line");
    EXPECT_EQ(LogLines(), expected);
    EXPECT_TRUE(SeesInLog("next line")) << ::testing::PrintToString(VisibleLogLines());
    // Scrolled up to the first line to read: a new line leaves the view there.
    user.Char(WXK_HOME, wxMOD_CONTROL);
    if (!PumpUntil([&] { return SeesInLog(all[0]); }, 5000)) {
        // On a display without a window manager the key may not reach the
        // log: scroll it up as its scroll bar would.
        log->ShowPosition(0);
        if (!PumpUntil([&] { return SeesInLog(all[0]); }, 5000))
            GTEST_SKIP() << "this display scrolls the log neither by key nor by position";
    }
    AppendLog("while reading", &Panel());
    EXPECT_TRUE(SeesInLog(all[0])) << ::testing::PrintToString(VisibleLogLines());
    EXPECT_FALSE(SeesInLog("while reading"));
}

TEST_F(Window, ControlsThatChangeTheListWaitWhileABurnRuns) {
    // Writes answer "long write in progress" for a while: the burn runs on.
    Recorders("W dvd+r longwrite=2A:20");
    Open();
    src_.WriteSized("data.bin", 3'000'000);
    Panel().m_listFiles->DropPaths({src_ / "data.bin"});
    Click(IDC_BURN);
    ASSERT_TRUE(Panel().OperationRunning());
    const int list[] = {IDC_ADD,        IDC_REMOVE,         IDC_REMOVE_ALL, IDC_SAVE_PATH,
                        IDC_UDF_BRIDGE, IDC_IMPORT_SESSION, IDC_VOLUME_ID};
    for (int id : list) EXPECT_FALSE(Control(id)->IsEnabled()) << id;
    // A click on the cross and a drop change nothing.
    Click(IDC_REMOVE_ALL);
    Panel().m_listFiles->DropPaths({src_.Write("late.txt", "late")});
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{src_ / "data.bin"}));
    ASSERT_TRUE(PumpUntil([&] { return !Panel().OperationRunning(); }));
    Pump(100);
    for (int id : list) EXPECT_TRUE(Control(id)->IsEnabled()) << id;
}

TEST_F(Window, ClosingTheSessionShowsInTheLogWithItsProgress) {
    // The drive stays "not ready, closing" for eight polls after the session
    // is closed (a poll every 0.5 s here).
    SetRecordTimeScale(10);
    Recorders("W cd-r inprogress=5B:8");
    Open();
    Panel().m_listFiles->DropPaths({src_.Write("one.txt", "1")});
    Click(IDC_BURN);
    auto closingLines = [&] {
        std::vector<std::string> found;
        for (const std::string& l : VisibleLogLines())
            if (l.rfind("Closing the session...", 0) == 0) found.push_back(l);
        return found;
    };
    ASSERT_TRUE(PumpUntil([&] { return !closingLines().empty(); }, 30000));
    const std::string first = closingLines()[0];
    // Its progress is written over it in place: one line, changing.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto now = closingLines();
            return now.size() == 1 && now[0] != first && Has(now[0], "%");
        },
        30000))
        << first;
    // Closing the window now waits for the drive, and says so.
    Boxes::Answer() = wxYES;
    frame_->Close();
    ASSERT_EQ(Boxes::Shown().size(), 1u);
    EXPECT_TRUE(Has(std::string(Boxes::Shown()[0].utf8_str()), "closing the session"))
        << Boxes::Shown()[0];
    EXPECT_TRUE(SeesInLog("Korvath closes once the drive has finished closing the session."));
    CMainDlg* frame = frame_;
    const bool gone = PumpUntil([&] { return !wxTopLevelWindows.Find(frame); }, 60000);
    frame_ = gone ? nullptr : frame_;
    SetRecordTimeScale(100);
    ASSERT_TRUE(gone);
    // Nothing was stopped: the session holds everything.
    const std::string show =
        kvtest::Run({BinDir() + "/korvath-cli", "--drive", "W", "vdisc", "show"}).out;
    EXPECT_TRUE(Has(show, "disc appendable")) << show;
}

TEST_F(Window, ReadmeSaysTheWindowsSizeTextCountsBinaryMegabytes) {
    std::ifstream in(SourceDir() + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(Has(readme, "1 MB = 1,048,576 bytes")) << "README: the window's size text";
    EXPECT_EQ(CVRKTDlg::SizeText(512, 0), "1.00/0.00 MB");
}

TEST_F(Window, ClosingDuringABurnAsksAndOnYesWaitsForTheDiscToClose) {
    // Writes answer "long write in progress" for a while: the burn is still
    // running when the window is asked to close.
    Recorders("W dvd+r longwrite=2A:40");
    Open();
    src_.WriteSized("data.bin", 3'000'000);
    Panel().m_listFiles->DropPaths({src_ / "data.bin"});
    Panel().OnBurn();
    ASSERT_TRUE(Panel().OperationRunning());
    // No: the burn goes on and the window stays.
    Boxes::Answer() = wxNO;
    EXPECT_FALSE(frame_->Close());
    ASSERT_EQ(Boxes::Shown().size(), 1u);
    EXPECT_TRUE(Has(std::string(Boxes::Shown()[0].utf8_str()), "A recording is running"));
    EXPECT_TRUE(Panel().OperationRunning());
    // Yes, once something is on the disc (an abort reaches the retries of the
    // first write at once and would leave the disc blank): stopped, and the
    // window goes once the completion has come.
    ASSERT_TRUE(PumpUntil([] { return TheEngine().GetSectorsWritten() > 0; }));
    Boxes::Answer() = wxYES;
    frame_->Close();
    CMainDlg* frame = frame_;
    bool gone = PumpUntil([&] { return !wxTopLevelWindows.Find(frame); }, 60000);
    frame_ = nullptr;
    ASSERT_TRUE(gone);
    RunResult show = kvtest::Run({BinDir() + "/korvath-cli", "--drive", "W", "vdisc", "show"});
    // The disc was closed with what had been written.
    EXPECT_TRUE(Has(show.out, "disc appendable")) << show.out;
    EXPECT_TRUE(Has(show.out, "closed")) << show.out;
}

}  // namespace
