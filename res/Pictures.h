// The program's pictures, built into it: looked up by their numbers.
#pragma once

#include <wx/bitmap.h>

// The picture with that number, or an invalid bitmap when there is none.
wxBitmap LoadPicture(int number);
// The application icon at a desktop size (16, 32, 48, 64, 128 or 256 pixels).
wxBitmap LoadAppIcon(int size);
