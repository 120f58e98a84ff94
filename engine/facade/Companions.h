// The programs that come with Korvath (the virtual recorders' media tool),
// for front ends that start them.
#pragma once

#include <string>

// The path of the companion program `name`, beside the running program or in
// the installed private folder; empty when neither holds it.
std::string CompanionProgramPath(const char* name);
// The folders CompanionProgramPath looks in, for a message that it found none.
std::string CompanionSearchFolders();
// Whether the library that comes with Korvath under the name `dllName`
// ("WNASPI32.DLL") loads; *fileName is the file it is looked for as.
bool CompanionLibraryLoads(const char* dllName, std::string* fileName);
