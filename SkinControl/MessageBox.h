// The one way the window asks or tells the user in a message box. Tests
// replace the box with a function that records the text and answers.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

// The answer is wxYES, wxNO, wxOK or wxCANCEL, as wxMessageBox gives them.
using MessageBoxFunction = int (*)(const wxString& text, const wxString& caption, long style,
                                   wxWindow* parent);
int ShowMessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent);
// Replaces the box (null: the real one again); returns the previous one.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction f);
