// Must not compile: the program's-end room links only the core, so the
// console room's headers are out of its reach.
#include "devices/console/screen_model.h"
