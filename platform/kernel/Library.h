// Dynamic loading of a library by its Windows DLL name, and the program's folder.
#pragma once

#include <string>

namespace kv::os {

// Loads "NAME.DLL" as libname.so (lower case), looked for in the program's
// folder first, then in the installed private library folder, then on the
// library path. Returns null when it cannot be loaded.
void* LoadLibraryByName(const char* dllName);
void* LibrarySymbol(void* lib, const char* name);
void FreeLibraryHandle(void* lib);
// The file name LoadLibraryByName looks for ("WNASPI32.DLL" -> "libwnaspi32.so").
std::string LibraryFileName(const char* dllName);

// A program that comes with Korvath (korvath-vdisc), beside the running program
// or in the installed private folder; empty when neither has it.
std::string CompanionProgram(const char* name);
// The folders CompanionProgram looks in, for a message that it found nothing.
std::string CompanionFolders();

// The folder of the running program, without a trailing '/'.
std::string ProgramFolder();

// The user's folders (XDG), created on demand with owner-only permissions.
// Return an empty string when no folder can be made.
std::string UserStateFolder();   // $XDG_STATE_HOME/korvath, else ~/.local/state/korvath
std::string UserDataFolder();    // $XDG_DATA_HOME/korvath, else ~/.local/share/korvath
std::string UserConfigFolder();  // $XDG_CONFIG_HOME/korvath, else ~/.config/korvath
// Where UserConfigFolder is, without making it (for watching a file in it);
// empty when there is no home folder.
std::string UserConfigFolderPath();

}  // namespace kv::os
