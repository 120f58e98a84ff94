/*
 * Shows a text as a link, opens its address on a click and reports a failure in a message box.
 * Colour and font follow the hovering and visited flags, with SetHovering switching the hover font
 * and the timer together. Mouse movement starts the hover and a polling timer ends it; no leave
 * event is involved. The window's size follows its text through Fit, which measures with the fonts
 * prepared in Create.
 */
#include "SkinControl/HyperLink.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/tooltip.h>
#include <wx/utils.h>

#include "SkinControl/MessageBox.h"

CHyperLink::Opener CHyperLink::opener_ = nullptr;

wxBEGIN_EVENT_TABLE(CHyperLink, wxControl)
    EVT_PAINT(CHyperLink::OnPaint)
    EVT_ENTER_WINDOW(CHyperLink::OnEnter)
    EVT_MOTION(CHyperLink::OnEnter)
    EVT_LEFT_UP(CHyperLink::OnLeftUp)
    EVT_TIMER(CHyperLink::kHoverTimer, CHyperLink::OnTimer)
wxEND_EVENT_TABLE()

CHyperLink::CHyperLink(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                       const wxSize& size) {
    Create(parent, id, text, pos, size);
}

bool CHyperLink::Create(wxWindow* parent, wxWindowID id, const wxString& text,
                        const wxPoint& pos, const wxSize& size) {
    // Needed by the buffered DC in OnPaint, which clears the area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxControl::Create(parent, id, pos, size, wxBORDER_NONE)) return false;
    // The id has to match the timer entry of the event table, or OnTimer is never called.
    timer_.SetOwner(this, kHoverTimer);
    // The base version is called because the class's own SetLabel would resize the window before
    // the fonts below are ready.
    wxControl::SetLabel(text);
    // An address set before Create is kept; otherwise the text serves as the address too.
    if (address_.empty()) address_ = text;
    normal_ = GetFont().IsOk() ? GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    underlined_ = normal_.Underlined();
    SetFont(normal_);
    SetCursor(wxCursor(wxCURSOR_HAND));
    SetToolTip(address_);
    // Replaces the size passed in, unless fitting is off or the text is empty.
    Fit();
    return true;
}

void CHyperLink::SetLabel(const wxString& text) {
    wxControl::SetLabel(text);
    Fit();
    Refresh();
}

// The shown text and the visited state stay as they are.
void CHyperLink::SetLinkAddress(const wxString& address) {
    address_ = address;
    Fit();
    SetToolTip(address_);
}

void CHyperLink::SetColours(const wxColour& link, const wxColour& visited, const wxColour& hover) {
    link_ = link;
    visited_colour_ = visited;
    hover_ = hover;
    Refresh();
}

void CHyperLink::SetUnderline(int mode) {
    underline_ = mode;
    // Applied at once, because SetHovering changes the font in mode -1 only. Switching to -1
    // during a hover therefore underlines immediately.
    SetFont(mode == 1 || (mode == -1 && hovering_) ? underlined_ : normal_);
    Refresh();
}

void CHyperLink::SetVisited(bool visited) {
    visited_ = visited;
    Refresh();
}

void CHyperLink::SetAutoSize(bool fit) {
    adjustToFit_ = fit;
    Fit();
}

wxColour CHyperLink::TextColour() const {
    // Hovering wins over visited, so a visited link still shows the hover colour.
    return hovering_ ? hover_ : visited_ ? visited_colour_ : link_;
}

wxSize CHyperLink::DoGetBestSize() const {
    wxClientDC dc(const_cast<CHyperLink*>(this));
    // Measured with the underlined font whether or not it is showing, so the size does not depend
    // on the hover.
    dc.SetFont(underlined_.IsOk() ? underlined_ : GetFont());
    return dc.GetTextExtent(GetLabel());
}

// The window takes the size of its text, keeping its left edge.
void CHyperLink::Fit() {
    // An empty text would shrink the window to no width, leaving nothing to click.
    if (!adjustToFit_ || GetLabel().empty()) return;
    SetSize(DoGetBestSize());
}

void CHyperLink::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(TextColour());
    dc.DrawText(GetLabel(), 0, 0);
}

void CHyperLink::SetHovering(bool on) {
    // Without this check each motion event would start the 100 ms timer afresh and repaint the
    // text.
    if (hovering_ == on) return;
    hovering_ = on;
    if (underline_ == -1) SetFont(on ? underlined_ : normal_);
    Refresh();
    if (on)
        timer_.Start(100);
    else
        timer_.Stop();
}

void CHyperLink::OnEnter(wxMouseEvent& e) {
    if (wxRect(GetClientSize()).Contains(e.GetPosition())) SetHovering(true);
    e.Skip();
}

// The mouse left once it is no longer over the client area.
void CHyperLink::OnTimer(wxTimerEvent&) {
    // The pointer's position comes in screen coordinates and must be converted before the
    // comparison with the client area.
    const wxPoint mouse = ScreenToClient(wxGetMousePosition());
    if (!wxRect(GetClientSize()).Contains(mouse)) SetHovering(false);
}

void CHyperLink::OnLeftUp(wxMouseEvent&) {
    Click();
}

void CHyperLink::Click() {
    // Ends the hover and stops the timer first, since Open can hold this thread for several
    // seconds and the message box waits for an answer.
    SetHovering(false);
    const int result = Open(std::string(address_.utf8_str()));
    // OpenLink reports success as 33; 32 is still an error code. A failed link is not marked
    // visited.
    if (result > 32) {
        SetVisited(true);
        return;
    }
    wxBell();
    // An address that is neither http nor https gives 27 from OpenLink, so the box speaks of an
    // incomplete or invalid association.
    ShowMessageBox("Unable to open hyperlink:\n\n" + LinkErrorText(result), "Korvath",
                   wxOK | wxICON_EXCLAMATION, GetParent());
}

// The codes follow the Windows ShellExecute convention. OpenLink itself fails only with 2, 27 or
// 31; the other texts serve an opener set through SetOpener.
wxString CHyperLink::LinkErrorText(int result) {
    switch (result) {
        case 0:
            return "The operating system is out\nof memory or resources.";
        case 2:
            return "The specified file was not found.";
        case 3:
            return "The specified path was not found.";
        case 5:
            return "The operating system denied\naccess to the specified file.";
        case 8:
            return "There was not enough memory to complete the operation.";
        case 11:
            return "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
        case 26:
            return "A sharing violation occurred. ";
        case 27:
            return "The filename association is\nincomplete or invalid.";
        case 28:
            return "The DDE transaction could not\nbe completed because the request timed out.";
        case 29:
            return "The DDE transaction failed.";
        case 30:
            return "The DDE transaction could not\nbe completed because other DDE "
                   "transactions\nwere being processed.";
        case 31:
            return "There is no application associated\nwith the given filename extension.";
        case 32:
            return "The specified dynamic-link library was not found.";
        default:
            return wxString::Format("Unknown Error (%d) occurred.", result);
    }
}
