// Leaks the leak checker does not report for the window's tests.
#include "support/FontconfigLeaks.h"
