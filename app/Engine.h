// The one engine of the program, made on first use (before the window opens)
// and destroyed at exit, after the window.
#pragma once

#include "engine/facade/BurnEngine.h"

CBurnEngine& TheEngine();
