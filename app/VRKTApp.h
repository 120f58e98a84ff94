// CVRKTApp: the application. It starts the engine, opens the window with the
// paths of the command line already in its list, and runs until it closes.
#pragma once

#include <wx/app.h>

#include <string>
#include <vector>

class CVRKTApp : public wxApp {
public:
    bool OnInit() override;
    // Absolute forms of the command line's paths, taken before start-up
    // changes the current directory.
    std::vector<std::string> paths;
};

// The program's menus by number: 133 is the Add button's.
class wxMenu;
wxMenu* LoadMenuResource(int id);
