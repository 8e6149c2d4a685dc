#pragma once
// A new, empty PlayStation memory card (131,072 bytes, 15 free blocks): the
// runtime's own card formatter under the launcher's name. The file is written
// whole or not at all (a failed write keeps any old file). 0 written, -1 failed.
int tovrelui_memcard_format_file(const char *path);
