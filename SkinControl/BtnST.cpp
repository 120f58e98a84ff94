#include "SkinControl/BtnST.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include "res/Pictures.h"

CButtonST::MenuSource CButtonST::menuSource_ = nullptr;
CButtonST::MenuPopup CButtonST::menuPopup_ = nullptr;

wxBEGIN_EVENT_TABLE(CButtonST, wxControl)
    EVT_PAINT(CButtonST::OnPaint)
    EVT_MOTION(CButtonST::OnMouseMove)
    EVT_ENTER_WINDOW(CButtonST::OnMouseMove)
    EVT_LEAVE_WINDOW(CButtonST::OnLeave)
    EVT_LEFT_DOWN(CButtonST::OnLeftDown)
    // A double click is two single clicks.
    EVT_LEFT_DCLICK(CButtonST::OnLeftDown)
    EVT_LEFT_UP(CButtonST::OnLeftUp)
    EVT_MOUSE_CAPTURE_LOST(CButtonST::OnCaptureLost)
    EVT_KILL_FOCUS(CButtonST::OnKillFocus)
    EVT_SET_FOCUS(CButtonST::OnSetFocus)
    EVT_KEY_UP(CButtonST::OnKey)
    EVT_SYS_COLOUR_CHANGED(CButtonST::OnSysColourChanged)
wxEND_EVENT_TABLE()

CButtonST::CButtonST(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     bool isDefault) {
    Create(parent, id, pos, size, isDefault);
}

bool CButtonST::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       bool isDefault) {
    // The buffered DC in OnPaint requires this style. The system then erases nothing beforehand,
    // so Draw has to cover the whole client area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // wxWANTS_CHARS lets OnKey see keys such as Return, which a dialog may otherwise keep for
    // itself.
    if (!wxControl::Create(parent, id, pos, size, wxBORDER_NONE | wxWANTS_CHARS)) return false;
    isDefault_ = isDefault;
    SetDefaultColors();
    return true;
}

// Overwrites all six entries, including those given to SetColor. It runs in Create and again on
// each system colour change.
void CButtonST::SetDefaultColors() {
    colors_[BTNST_COLOR_BK_IN] = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    colors_[BTNST_COLOR_FG_IN] = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    colors_[BTNST_COLOR_BK_OUT] = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    colors_[BTNST_COLOR_FG_OUT] = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    colors_[BTNST_COLOR_BK_FOCUS] = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    colors_[BTNST_COLOR_FG_FOCUS] = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
}

void CButtonST::Repaint(bool repaint) {
    if (repaint) Refresh(false);
}

// The result does not tell whether the pictures loaded. Draw uses the other picture when one is
// invalid, and draws none when both are.
int CButtonST::SetIcon(int hoverPicture, int normalPicture) {
    SetBitmaps(LoadPicture(hoverPicture), LoadPicture(normalPicture));
    return BTNST_OK;
}

void CButtonST::SetBitmaps(const wxBitmap& hover, const wxBitmap& normal) {
    hover_ = hover;
    normal_ = normal;
    Refresh(false);
}

int CButtonST::DrawTransparent(bool repaint) {
    transparent_ = true;
    Repaint(repaint);
    return BTNST_OK;
}

int CButtonST::DrawBorder(bool enable, bool repaint) {
    drawBorder_ = enable;
    Repaint(repaint);
    return BTNST_OK;
}

int CButtonST::SetFlat(bool flat, bool repaint) {
    flat_ = flat;
    Repaint(repaint);
    return BTNST_OK;
}

int CButtonST::SetAlign(int align, bool repaint) {
    // An align outside 0 to 3 changes nothing and causes no repaint.
    if (align < ST_ALIGN_HORIZ || align > ST_ALIGN_OVERLAP) return BTNST_INVALIDINDEX;
    align_ = align;
    Repaint(repaint);
    return BTNST_OK;
}

int CButtonST::SetColor(int index, const wxColour& colour, bool repaint) {
    // The index goes straight into the array, so 0 to 5 pass and BTNST_MAX_COLORS itself is
    // refused.
    if (index < 0 || index >= BTNST_MAX_COLORS) return BTNST_INVALIDINDEX;
    colors_[index] = colour;
    Repaint(repaint);
    return BTNST_OK;
}

int CButtonST::SetMenu(int menuId, wxWindow* receiver, bool repaint) {
    // The button owns the menu and deletes the previous one here, so the source must hand over a
    // menu that nobody else deletes. Without a source or a known number the button becomes a plain
    // one. The receiver is not owned.
    menu_.reset(menuSource_ ? menuSource_(menuId) : nullptr);
    menuReceiver_ = receiver;
    Repaint(repaint);
    return menu_ ? BTNST_OK : BTNST_INVALIDRESOURCE;
}

CButtonST::~CButtonST() {
    if (HasCapture()) ReleaseMouse();
}

wxSize CButtonST::DoGetBestSize() const {
    const wxBitmap& b = normal_.IsOk() ? normal_ : hover_;
    return b.IsOk() ? b.GetSize() : wxSize(20, 20);
}

bool CButtonST::Enable(bool enable) {
    if (!enable) {
        // A disabled button neither hovers nor keeps the focus.
        hovering_ = false;
        pressed_ = false;
        // Has to happen here: with pressed_ cleared, OnLeftUp returns before it would release the
        // mouse.
        if (HasCapture()) ReleaseMouse();
        if (HasFocus()) Navigate();
    }
    const bool changed = wxControl::Enable(enable);
    // Repaints even when the enabled state did not change, because the flags above may have.
    Refresh(false);
    return changed;
}

void CButtonST::Draw(wxDC& dc) {
    const wxSize size = GetClientSize();
    const bool pressed = IsPressed();
    // Looks at the button's own state only, so a disabled parent does not grey the picture.
    const bool disabled = !IsThisEnabled();
    // The background: the parent's own, so that the picture's transparent
    // parts show the panel.
    const wxColour ground = transparent_ && GetParent()
                                ? GetParent()->GetBackgroundColour()
                                : colors_[hovering_ || pressed ? BTNST_COLOR_BK_IN : BTNST_COLOR_BK_OUT];
    dc.SetBrush(wxBrush(ground));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);

    // Border: flat buttons without border have none.
    if (drawBorder_) {
        const wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
        const wxColour dark = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
        if (!flat_ || pressed || hovering_) {
            // Light edges at the top and left look raised; swapping the two colours looks sunken.
            const bool sunken = pressed;
            dc.SetPen(wxPen(sunken ? dark : light));
            dc.DrawLine(0, 0, size.x - 1, 0);
            dc.DrawLine(0, 0, 0, size.y - 1);
            dc.SetPen(wxPen(sunken ? light : dark));
            // DrawLine leaves out its end point. At 20 by 20 the top line covers x 0 to 18, while
            // this one runs to y 19 and so fills the corner.
            dc.DrawLine(size.x - 1, 0, size.x - 1, size.y);
            dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
        }
    }

    // The picture: hover one while hovering or pressed, centred (there is no
    // text), shifted while pressed, greyed while disabled.
    const wxBitmap& pick = (hovering_ || pressed || !normal_.IsOk()) && hover_.IsOk() ? hover_ : normal_;
    if (!pick.IsOk()) return;
    // A 16 pixel picture in a 32 pixel button starts at 8, or at 9 while pressed. A picture larger
    // than the button gets a negative start and is cropped on both sides. The alignment replaces x
    // only; y stays centred.
    wxPoint at((size.x - pick.GetWidth()) / 2, (size.y - pick.GetHeight()) / 2);
    if (align_ == ST_ALIGN_HORIZ_RIGHT) at.x = size.x - pick.GetWidth();
    if (align_ == ST_ALIGN_HORIZ) at.x = 0;
    if (pressed) at += pressedOffset_;
    if (disabled)
        dc.DrawBitmap(pick.ConvertToDisabled(), at, true);
    else
        dc.DrawBitmap(pick, at, true);
}

void CButtonST::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}

void CButtonST::SetHovering(bool on) {
    // Motion events come in quick succession; only a real change repaints.
    if (hovering_ == on) return;
    hovering_ = on;
    Refresh(false);
}

void CButtonST::OnMouseMove(wxMouseEvent& e) {
    if (!IsThisEnabled()) return;
    const bool inside = wxRect(GetClientSize()).Contains(e.GetPosition());
    // A drag that began elsewhere does not light the button up. After a press here the captured
    // mouse also reports positions outside, so the hover follows the pointer in and out.
    if (!e.LeftIsDown() || hovering_ || pressed_) SetHovering(inside);
    e.Skip();
}

void CButtonST::OnLeave(wxMouseEvent& e) {
    // During a press OnMouseMove decides about the hover.
    if (!pressed_) SetHovering(false);
    e.Skip();
}

void CButtonST::OnLeftDown(wxMouseEvent&) {
    if (!IsThisEnabled()) return;
    SetFocus();
    // The menu opens on the press, without capture or pressed_. The release that follows then
    // fails the first check of OnLeftUp, so one press gives one Click.
    if (menu_) {
        Click();
        return;
    }
    pressed_ = true;
    // Capture brings the release here even when it happens outside the button. Capturing twice is
    // not allowed, hence the check.
    if (!HasCapture()) CaptureMouse();
    Refresh(false);
}

void CButtonST::OnLeftUp(wxMouseEvent& e) {
    if (!pressed_) return;
    pressed_ = false;
    if (HasCapture()) ReleaseMouse();
    const bool inside = wxRect(GetClientSize()).Contains(e.GetPosition());
    SetHovering(inside);
    Refresh(false);
    // Comes last, so that handlers find the button already released and the mouse free.
    if (inside) Click();
}

// The capture is already gone here, so ReleaseMouse must not be called. The press ends without a
// Click.
void CButtonST::OnCaptureLost(wxMouseCaptureLostEvent&) {
    pressed_ = false;
    SetHovering(false);
    Refresh(false);
}

void CButtonST::OnKillFocus(wxFocusEvent& e) {
    focused_ = false;
    pressed_ = false;
    SetHovering(false);
    e.Skip();
}

void CButtonST::OnSetFocus(wxFocusEvent& e) {
    focused_ = true;
    e.Skip();
}

void CButtonST::OnKey(wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_SPACE || e.GetKeyCode() == WXK_RETURN ||
        e.GetKeyCode() == WXK_NUMPAD_ENTER)
        Click();
    else
        e.Skip();
}

void CButtonST::OnSysColourChanged(wxSysColourChangedEvent& e) {
    SetDefaultColors();
    Refresh(false);
    e.Skip();
}

namespace {

int PopupBelow(CButtonST* button, wxMenu* menu, const wxPoint& where) {
    // Blocks until the menu closes, and returns the chosen id instead of sending a menu event.
    return button->GetPopupMenuSelectionFromUser(*menu, where);
}

}  // namespace

void CButtonST::Click() {
    if (menu_) {
        // Drawn pressed while the menu is open; the menu's first popup drops
        // down from the button's bottom-left corner.
        menuOpen_ = true;
        Refresh(false);
        // Refresh only queues the paint; Update carries it out before the popup call blocks.
        Update();
        // A menu whose first item is a submenu acts as a wrapper, and that submenu is shown in its
        // place.
        wxMenu* popup = menu_.get();
        if (popup->GetMenuItemCount() > 0 && popup->FindItemByPosition(0)->IsSubMenu())
            popup = popup->FindItemByPosition(0)->GetSubMenu();
        const int chosen = (menuPopup_ ? menuPopup_ : PopupBelow)(this, popup,
                                                                  wxPoint(0, GetClientSize().y));
        menuOpen_ = false;
        // The pointer may have moved anywhere while the menu was open; the next motion event sets
        // the hover again.
        SetHovering(false);
        Refresh(false);
        if (chosen != wxID_NONE && menuReceiver_) {
            // The event carries the id of the menu item, not of the button.
            wxCommandEvent command(wxEVT_MENU, chosen);
            command.SetEventObject(this);
            // Posting queues the command, so the receiver handles it after Click has returned.
            wxPostEvent(menuReceiver_, command);
        }
        return;
    }
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    // Unlike the posted menu command, this runs the handlers before it returns.
    ProcessWindowEvent(click);
}
