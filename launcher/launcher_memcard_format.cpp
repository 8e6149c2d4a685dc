/*
 * Passes the path to memcard_format_file and returns its result unchanged.
 */
#include "launcher/launcher_memcard_format.h"

#include "devices/memcard.h"

int tovrelui_memcard_format_file(const char *path) { return memcard_format_file(path); }
