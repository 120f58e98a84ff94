/*
 * Turns a picture number or icon size into a file name, searches the table of embedded PNG files
 * for it and decodes the match from memory.
 */
#include "res/Pictures.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstring>
#include <string>

struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    size_t size;
};
extern const EmbeddedFile kEmbeddedPictures[];

namespace {

wxBitmap Decode(const std::string& name) {
    // The table ends at the entry whose name is null.
    for (const EmbeddedFile* f = kEmbeddedPictures; f->name; ++f) {
        if (name != f->name) continue;
        // wxImage reads PNG only once a handler is registered; it then owns the handler.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        wxMemoryInputStream in(f->data, f->size);
        wxImage image(in, wxBITMAP_TYPE_PNG);
        return image.IsOk() ? wxBitmap(image) : wxBitmap();
    }
    return wxBitmap();
}

}  // namespace

wxBitmap LoadPicture(int number) {
    return Decode("picture" + std::to_string(number) + ".png");
}

wxBitmap LoadAppIcon(int size) {
    return Decode("korvath-" + std::to_string(size) + ".png");
}
