// The file and folder pickers of the Add menu. Tests replace them with
// functions that answer without a user.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <vector>

// The files the user chose (none when cancelled), in the dialog's order.
using FileChooser = std::vector<wxString> (*)(wxWindow* parent);
// The folder the user chose, or an empty text when cancelled.
using FolderChooser = wxString (*)(wxWindow* parent);
// Null gives back the real dialogs.
void SetChoosers(FileChooser files, FolderChooser folder);
