// psxtovrel: native PC build of one PlayStation game.
#include <cstdio>
#include <cstring>

static const char kUsage[] =
    "usage: psxtovrel [options]\n"
    "\n"
    "  --bios PATH          BIOS image (SCPH1001 dump) or the built-in translation\n"
    "  --game DIR           game folder holding game.toml\n"
    "  --disc PATH          disc image (.cue, .bin, .img, .iso, .chd)\n"
    "  --memcard-dir DIR    folder of card1.mcd and card2.mcd\n"
    "  --renderer NAME      software or opengl\n"
    "  --window-title TEXT  window title\n"
    "  --launcher           show the launcher before the game\n"
    "  --no-launcher        start the game at once\n"
    "  --headless           run without a window\n"
    "  --netplay            start a netplay session (with the --net-* options)\n"
    "  --debug-port N       debug server port\n"
    "  --help               show this text\n";

int main(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            fputs(kUsage, stdout);
            return 0;
        }
    }
    fputs("psxtovrel: the game front end is not available in this build yet; "
          "see --help\n", stderr);
    return 1;
}
