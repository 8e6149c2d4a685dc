/*
 * Forwards to the runtime's card formatter and returns its result unchanged.
 */
#include "launcher/model/launcher_memcard_format.h"

#include "devices/sio/memcard.h"

int tovrelui_memcard_format_file(const char *path) { return memcard_format_file(path); }
