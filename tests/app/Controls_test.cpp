// The panel's smaller parts: the Add menu's commands and removing entries,
// Erase, the status line's size text, asking before earlier sessions are
// hidden, the picture buttons' pictures and the text links.
#include <wx/dcmemory.h>

#include "app/Choosers.h"
#include "tests/app/WindowFixture.h"

namespace {

using namespace kvtest;

// These stand outside the test so that the choosers, lambdas without captures, can return them.
std::vector<wxString> chosenFiles;
wxString chosenFolder;

TEST_F(Window, AddMenuCommandsAndTheThreeWaysOfRemoving) {
    Recorders("V dvd+rw");
    Open();
    const std::string a = src_.Write("a.txt", "a"), b = src_.Write("b.txt", "b");
    const std::string folder = src_.MakeDir("folder");
    // a.txt is chosen twice but must be listed once. New entries go on top: a, then b above a, the
    // repeated a changes nothing, and the folder lands above both.
    chosenFiles = {wxString(a), wxString(b), wxString(a)};
    chosenFolder = wxString(folder);
    SetChoosers([](wxWindow*) { return chosenFiles; }, [](wxWindow*) { return chosenFolder; });
    // The menu's commands as the Add button posts them.
    for (int command : {ID_ADD_FILE, ID_ADD_FOLDER}) {
        wxCommandEvent e(wxEVT_MENU, MenuItemId(command));
        // ProcessEvent runs the handler before it returns, so the choosers can be released right
        // after the loop.
        Panel().GetEventHandler()->ProcessEvent(e);
    }
    SetChoosers(nullptr, nullptr);
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{folder, b, a}));

    CFileDropListCtrl* list = Panel().m_listFiles;
    // Double click: the entry under the mouse; none there, nothing.
    wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, IDC_LIST_FILES);
    // Row 1 of folder, b, a is b.txt, which leaves folder and a.
    activated.m_itemIndex = 1;
    list->GetEventHandler()->ProcessEvent(activated);
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{folder, a}));
    // Remove: the entry selected last.
    list->SetItemState(1, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                       wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
    // Row 1 is a.txt by now, so only the folder remains.
    Panel().OnRemove();
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{folder}));
    Panel().OnRemoveAll();
    EXPECT_TRUE(ListPaths().empty());
    Panel().OnRemove();  // nothing left: nothing happens
}

// Erase on one recorder: the log lines it writes, the controls enabled after.
class Erase : public Window {
protected:
    // Runs one erase from start to finish. The log is counted after Open(), so lines from opening
    // the window are not compared.
    void Expect(const char* recorder, const std::vector<std::string>& lines) {
        Recorders(recorder);
        Open();
        const size_t before = LogLines().size();
        Panel().OnErase();
        EXPECT_TRUE(PumpUntil([&] { return !Panel().OperationRunning(); }));
        // Leaves time for the last log lines and the enabling of the controls after the operation
        // has ended.
        Pump(100);
        EXPECT_EQ(LogFrom(before), lines) << recorder;
        for (int id : {IDC_DRIVES, IDC_BURN, IDC_ERASE, IDC_EJECT, IDC_LOAD})
            EXPECT_TRUE(Control(id)->IsEnabled()) << recorder << " " << id;
    }
};

TEST_F(Erase, QuickErasesARewritableDisc) {
    Expect("W cd-rw", {"Starting Erase Operation.", "Quick Erasing Media...",
                       "Erase Operation Complete.", ""});
}

TEST_F(Erase, LeavesAWriteOnceDiscAlone) {
    // The log stops after the starting line, without a completion line, and the controls must
    // still come back enabled.
    Expect("W cd-r", {"Starting Erase Operation."});
}

TEST_F(Window, SizeTextShowsTheImageThenWhatIsWritten) {
    EXPECT_EQ(CVRKTDlg::SizeText(0, 0), "0.00/0.00 MB");
    // The arguments count sectors of 2048 bytes, 512 to the MB: 300000 / 512 = 585.94 and 150000 /
    // 512 = 292.97.
    EXPECT_EQ(CVRKTDlg::SizeText(300000, 150000), "585.94/292.97 MB");
    // The largest 32-bit count: 4294967295 / 512 rounds to 8388608.00. Multiplying by 2048 in 32
    // bits would overflow. A single sector, 0.002 MB, rounds down to 0.00.
    EXPECT_EQ(CVRKTDlg::SizeText(4294967295u, 1), "8388608.00/0.00 MB");
}

TEST_F(Window, BurnAsksBeforeHidingTheSessionsOnTheDisc) {
    Recorders("W cd-r");
    Open();
    Panel().m_listFiles->DropPaths({src_.Write("one.txt", "1")});
    // The first burn puts a session on the disc; with none there before, it must not ask.
    ASSERT_TRUE(BurnAndWait());
    ASSERT_TRUE(Boxes::Shown().empty());
    // A second session without Import Session: asked; No stops before anything happens.
    Boxes::Answer() = wxNO;
    size_t before = LogLines().size();
    Panel().OnBurn();
    // Checked without running the event loop, so the question has to come from within OnBurn()
    // itself.
    ASSERT_EQ(Boxes::Shown().size(), 1u);
    EXPECT_NE(Boxes::Shown()[0].Find("already holds 1 session"), wxNOT_FOUND);
    EXPECT_TRUE(LogFrom(before).empty());
    // With Import Session checked nothing is asked.
    Check(IDC_IMPORT_SESSION, true);
    // The answer is still No, so a question here would stop the burn as well as raise the count of
    // boxes.
    ASSERT_TRUE(BurnAndWait());
    EXPECT_EQ(Boxes::Shown().size(), 1u);
    EXPECT_TRUE(LogHas("Burn Operation Complete."));
}

// ---- picture buttons

// The button drawn as it looks now.
wxImage Paint(CButtonST* button) {
    wxBitmap bitmap(button->GetClientSize());
    wxMemoryDC dc(bitmap);
    button->Draw(dc);
    // The bitmap has to be released from the drawing context before its pixels are read.
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

bool SameImage(const wxImage& a, const wxImage& b) {
    // Sizes are compared first, so that memcmp reads equally long buffers: three bytes per pixel,
    // without alpha.
    return a.GetSize() == b.GetSize() &&
           memcmp(a.GetData(), b.GetData(), a.GetWidth() * a.GetHeight() * 3) == 0;
}

TEST_F(Window, PictureButtonsShowHoverPressedAndGreyedPictures) {
    Recorders("V dvd+rw");
    Open();
    CButtonST* burn = Panel().m_btnBurn;
    const wxImage normal = Paint(burn);
    // Hovering: the hover picture (orange where the normal one is blue).
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    enter.SetPosition(wxPoint(25, 26));
    burn->GetEventHandler()->ProcessEvent(enter);
    ASSERT_TRUE(burn->IsHovering());
    const wxImage hover = Paint(burn);
    // Orange holds far more red than blue does, so the red channel alone tells the two pictures
    // apart.
    EXPECT_GT(hover.GetRed(25, 8), normal.GetRed(25, 8) + 80);
    // Pressed: the hover picture one pixel right and down.
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(wxPoint(25, 26));
    burn->GetEventHandler()->ProcessEvent(down);
    ASSERT_TRUE(burn->IsPressed());
    const wxImage pressed = Paint(burn);
    // Compares 25 sample points, x and y each 10, 17, 24, 31 and 38, with the point one pixel
    // further right and down.
    for (int y = 10; y < 40; y += 7)
        for (int x = 10; x < 40; x += 7)
            EXPECT_EQ(pressed.GetRed(x + 1, y + 1), hover.GetRed(x, y)) << x << "," << y;
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetPosition(wxPoint(200, 200));  // released outside: no click
    burn->GetEventHandler()->ProcessEvent(up);
    EXPECT_FALSE(burn->IsPressed());
    // Leaving: the normal picture again.
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    burn->GetEventHandler()->ProcessEvent(leave);
    // The whole picture is compared, so no trace of the hover or the press may remain.
    EXPECT_TRUE(SameImage(Paint(burn), normal));
    // Disabled: the normal picture greyed (its colour mostly gone).
    burn->Enable(false);
    const wxImage grey = Paint(burn);
    EXPECT_FALSE(burn->IsHovering());
    // The spread between the strongest and weakest channel: 0 for a pure grey, 150 for a colour
    // such as (200, 100, 50).
    auto colourfulness = [](const wxImage& i) {
        const int r = i.GetRed(25, 8), g = i.GetGreen(25, 8), b = i.GetBlue(25, 8);
        return std::max({r, g, b}) - std::min({r, g, b});
    };
    // The normal picture needs clear colour at this pixel, or the comparison below would prove
    // little. With a spread of 100, the greyed one must stay under 50.
    EXPECT_GT(colourfulness(normal), 60);
    EXPECT_LT(colourfulness(grey) * 2, colourfulness(normal));
}

TEST_F(Window, AddButtonIsDrawnPressedWhileItsMenuIsOpenAndEscapeChoosesNothing) {
    Recorders("V dvd+rw");
    Open();
    static bool pressedWhileOpen;
    static int answer;
    static int commandsSeen;
    // Statics keep their values when the test is repeated in one process, so the count starts
    // afresh here.
    commandsSeen = 0;
    CButtonST::SetMenuPopup([](CButtonST* b, wxMenu* menu, const wxPoint& where) {
        // Looks at the button while the menu counts as open. The menu belongs directly below it: x
        // = 0, y = the button's height.
        pressedWhileOpen = b->IsPressed() && menu->FindItem(MenuItemId(ID_ADD_FILE)) &&
                           where == wxPoint(0, b->GetClientSize().y);
        return answer;
    });
    // Skip() passes the event on after counting, so the panel's own handler still gets it.
    Panel().Bind(wxEVT_MENU, [](wxCommandEvent& e) { ++commandsSeen, e.Skip(); });
    // A chooser returning no files lets the chosen command run without opening a dialog or adding
    // an entry.
    SetChoosers([](wxWindow*) { return std::vector<wxString>{}; }, nullptr);
    // The first round chooses nothing and the second chooses Add File, so one command in total is
    // expected.
    for (int chosen : {static_cast<int>(wxID_NONE), MenuItemId(ID_ADD_FILE)}) {
        answer = chosen;
        pressedWhileOpen = false;
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        Panel().m_btnAdd->GetEventHandler()->ProcessEvent(down);
        // Posted commands arrive only when the event loop runs.
        Pump(50);
        EXPECT_TRUE(pressedWhileOpen);
        EXPECT_FALSE(Panel().m_btnAdd->IsPressed());
    }
    CButtonST::SetMenuPopup(nullptr);
    SetChoosers(nullptr, nullptr);
    EXPECT_EQ(commandsSeen, 1);  // Escape (none chosen) posted nothing
}

// A window closed while one of its buttons is held down (the mouse captured)
// gives the capture back first.
TEST_F(Window, AWindowClosedWhileAButtonIsHeldDownReleasesThePointer) {
    Recorders("V dvd+rw");
    Open();
    wxWindow* burn = Control(IDC_BURN);
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    burn->GetEventHandler()->ProcessEvent(down);
    ASSERT_TRUE(burn->HasCapture());
    frame_->Destroy();
    frame_ = nullptr;
    Pump(50);
    EXPECT_EQ(wxWindow::GetCapture(), nullptr);
}

// ---- text links

int openResult = 0;
std::string opened;

TEST_F(Window, LinksChangeColourAndSayWhyTheyCannotOpen) {
    Recorders("V dvd+rw");
    Open();
    CHyperLink::SetOpener([](const std::string& a) {
        opened = a;
        return openResult;
    });
    CHyperLink* link = Panel().m_linkDonate;
    EXPECT_EQ(link->TextColour(), wxColour(0, 0, 238));
    EXPECT_EQ(link->GetLinkAddress(), "https://korvath.org/donate/");
    EXPECT_EQ(link->GetToolTipText(), "https://korvath.org/donate/");
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    link->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(link->TextColour(), wxColour(255, 0, 0));
    // Underlining comes and goes with the hover state, just as the red does.
    EXPECT_TRUE(link->GetFont().GetUnderlined());
    // The hover timer finds the mouse elsewhere.
    EXPECT_TRUE(PumpUntil([&] { return !link->IsHovering(); }, 2000));
    EXPECT_FALSE(link->GetFont().GetUnderlined());

    // Code 12 has no text of its own and gets the general message with its number; 26 and 31 have
    // fixed texts.
    const struct {
        int result;
        const char* reason;
    } failures[] = {
        {12, "Unknown Error (12) occurred."},
        {26, "A sharing violation occurred. "},
        {31, "There is no application associated\nwith the given filename extension."},
    };
    for (const auto& f : failures) {
        openResult = f.result;
        // Emptied for each code, so that the single box counted is the one from this click.
        Boxes::Shown().clear();
        link->Click();
        ASSERT_EQ(Boxes::Shown().size(), 1u);
        EXPECT_EQ(Boxes::Shown()[0], wxString("Unable to open hyperlink:\n\n") + f.reason);
        // A failed open must not mark the link as visited: it returns to its first blue.
        EXPECT_EQ(link->TextColour(), wxColour(0, 0, 238));
    }
    openResult = 42;
    link->Click();
    EXPECT_EQ(opened, "https://korvath.org/donate/");
    // Only the successful open turns the link to the visited purple.
    EXPECT_EQ(link->TextColour(), wxColour(85, 26, 139));
    // The opener is shared by all links of the process, so it must not outlast this test.
    CHyperLink::SetOpener(nullptr);
}

}  // namespace
