// psx-translate: the translator's command line (psx_translate_cli.h).
#include "tools/psx_translate/psx_translate_cli.h"

int main(int argc, char **argv) { return psx_translate_cli(argc, argv); }
