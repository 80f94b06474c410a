// Portable code that reaches for the window framework: the build must refuse it.
#include "framework/Wnd.h"
