/*
 * Sends each message box through one replaceable function pointer; while it is null, wxMessageBox
 * is shown.
 */
#include "SkinControl/MessageBox.h"

#include <wx/msgdlg.h>

namespace {

MessageBoxFunction replacement = nullptr;

}  // namespace

int ShowMessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
    if (replacement) return replacement(text, caption, style, parent);
    return wxMessageBox(text, caption, style, parent);
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction f) {
    // Handed back so that the caller can restore it later.
    MessageBoxFunction old = replacement;
    replacement = f;
    return old;
}
