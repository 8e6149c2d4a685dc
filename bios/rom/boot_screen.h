/* The boot's error screen (see boot_screen.c). */
#ifndef OB_BOOT_SCREEN_H
#define OB_BOOT_SCREEN_H

/* Shows what could not be found (`subject`, may be null) and why. */
void ob_boot_screen(const char *subject, const char *reason);

#endif
