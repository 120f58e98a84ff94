// CHyperLink: a text that looks and behaves like a web link. It opens its
// address in the user's browser when clicked and says so when it cannot.
#pragma once

#include <wx/control.h>
#include <wx/timer.h>

#include <string>

class CHyperLink : public wxControl {
public:
    static constexpr int kHoverTimer = 100;

    CHyperLink() = default;
    CHyperLink(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
               const wxSize& size);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                const wxSize& size);

    void SetLinkAddress(const wxString& address);
    const wxString& GetLinkAddress() const { return address_; }
    void SetColours(const wxColour& link, const wxColour& visited, const wxColour& hover);
    // -1 underline only while hovering, 0 never, 1 always.
    void SetUnderline(int mode);
    void SetVisited(bool visited = true);
    bool GetVisited() const { return visited_; }
    bool IsHovering() const { return hovering_; }
    void SetAutoSize(bool fit = true);
    // The colour the text is painted in now.
    wxColour TextColour() const;

    // What a click does: opens the address, and on failure beeps and says why.
    void Click();

    // Opens an address in the user's web browser; above 32 means success,
    // else one of the reasons of LinkErrorText. Replaceable, for tests.
    using Opener = int (*)(const std::string& address);
    static void SetOpener(Opener opener) { opener_ = opener; }
    static int OpenLink(const std::string& address);
    // OpenLink, or the opener that replaces it.
    static int Open(const std::string& address) { return (opener_ ? opener_ : OpenLink)(address); }
    // The reason text for a result of OpenLink.
    static wxString LinkErrorText(int result);

    void SetLabel(const wxString& text) override;

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent&);
    void OnEnter(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnTimer(wxTimerEvent&);
    void SetHovering(bool on);
    void Fit();

    wxColour link_{0, 0, 238}, visited_colour_{85, 26, 139}, hover_{255, 0, 0};
    bool hovering_ = false;
    bool visited_ = false;
    int underline_ = -1;
    bool adjustToFit_ = true;
    wxString address_;
    wxFont normal_, underlined_;
    wxTimer timer_;

    static Opener opener_;

    wxDECLARE_EVENT_TABLE();
};
