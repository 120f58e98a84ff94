// CButtonST: a flat button that paints itself with a picture pair, the hover
// picture while the mouse is over it or it is pressed, shifted by the pressed
// offset while pressed and greyed while disabled. It can carry a drop-down
// menu whose chosen command it posts to a receiving window.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/menu.h>

#include <memory>

class CButtonST : public wxControl {
public:
    enum { ST_ALIGN_HORIZ = 0, ST_ALIGN_VERT = 1, ST_ALIGN_HORIZ_RIGHT = 2, ST_ALIGN_OVERLAP = 3 };
    enum {
        BTNST_COLOR_BK_IN = 0,
        BTNST_COLOR_FG_IN,
        BTNST_COLOR_BK_OUT,
        BTNST_COLOR_FG_OUT,
        BTNST_COLOR_BK_FOCUS,
        BTNST_COLOR_FG_FOCUS,
        BTNST_MAX_COLORS
    };
    static constexpr int BTNST_OK = 0;
    static constexpr int BTNST_INVALIDINDEX = 1;
    static constexpr int BTNST_FAILEDMASK = 2;
    static constexpr int BTNST_INVALIDRESOURCE = 3;

    CButtonST() = default;
    // A button destroyed while held down gives the pointer back: a window
    // must not go while it holds the mouse capture.
    ~CButtonST() override;
    // `isDefault`: the button reports itself as the panel's default button.
    CButtonST(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
              bool isDefault = false);
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                bool isDefault = false);

    // Pictures: the hover one (shown while hovering or pressed) and the
    // normal one, loaded by picture number at their own size.
    int SetIcon(int hoverPicture, int normalPicture);
    void SetBitmaps(const wxBitmap& hover, const wxBitmap& normal);
    int DrawTransparent(bool repaint = true);
    int DrawBorder(bool enable = true, bool repaint = true);
    int SetAlign(int align, bool repaint = true);
    int SetColor(int index, const wxColour& colour, bool repaint = true);
    int SetFlat(bool flat = true, bool repaint = true);
    // Attaches a menu (by its number, see SetMenuSource) whose commands go to `receiver`.
    int SetMenu(int menuId, wxWindow* receiver, bool repaint = true);
    bool IsDefault() const { return isDefault_; }

    // Drawing states, for the panel and its tests.
    bool IsHovering() const { return hovering_; }
    bool IsPressed() const { return pressed_ || menuOpen_; }
    // Paints the button as it looks now into `dc` (client coordinates).
    void Draw(wxDC& dc);

    // Where menus come from: a function of the menu number. The application
    // sets it once; a number it does not know gives no menu.
    using MenuSource = wxMenu* (*)(int menuId);
    static void SetMenuSource(MenuSource source) { menuSource_ = source; }
    // Shows the menu below the button and returns the chosen command, or
    // wxID_NONE. Replaceable, so that the menu can be answered without a user.
    using MenuPopup = int (*)(CButtonST* button, wxMenu* menu, const wxPoint& where);
    static void SetMenuPopup(MenuPopup popup) { menuPopup_ = popup; }

    bool AcceptsFocus() const override { return true; }
    bool Enable(bool enable = true) override;

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent&);
    void OnMouseMove(wxMouseEvent&);
    void OnLeave(wxMouseEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnCaptureLost(wxMouseCaptureLostEvent&);
    void OnKillFocus(wxFocusEvent&);
    void OnSetFocus(wxFocusEvent&);
    void OnKey(wxKeyEvent&);
    void OnSysColourChanged(wxSysColourChangedEvent&);
    void SetDefaultColors();
    void SetHovering(bool on);
    void Click();
    void Repaint(bool repaint);

    wxBitmap normal_, hover_;
    bool flat_ = true;
    bool drawBorder_ = true;
    bool transparent_ = false;
    int align_ = ST_ALIGN_HORIZ;
    wxPoint pressedOffset_{1, 1};
    wxColour colors_[BTNST_MAX_COLORS];
    bool hovering_ = false;
    bool pressed_ = false;
    bool focused_ = false;
    bool isDefault_ = false;
    std::unique_ptr<wxMenu> menu_;
    wxWindow* menuReceiver_ = nullptr;
    bool menuOpen_ = false;

    static MenuSource menuSource_;
    static MenuPopup menuPopup_;

    wxDECLARE_EVENT_TABLE();
};
