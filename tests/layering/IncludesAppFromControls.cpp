// A control that reaches for the main window: the build must refuse it.
#include "app/KorvaleDlg.h"
