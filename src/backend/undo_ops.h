#pragma once
// The desktop and system changes that session undo and redo replay: persistent
// environment variables, clipboard text, window focus, show state and geometry.
#include "backend/clipboard.h"  // clipboard_set, clipboard_clear
#include "backend/registry.h"   // env_set
#include "backend/windows.h"    // focus_window, set_window_state, set_window_geometry
