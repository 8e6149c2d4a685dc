/* What the demo shows when it cannot read its disc: a red screen saying
   "DISC ERROR" in block letters drawn from the built-in glyphs (the font
   file may be the one that failed). */
#pragma once

/* Shows the screen for good; never returns. */
void error_screen_show(void);
