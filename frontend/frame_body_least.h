#pragma once
// The VBlank frame body in its least form, until the full one (events,
// hotkeys, pad sampling, audio pump, presentation and pacing) is built: it
// counts the frame and ends the guest run when the user asked the process to
// stop (SIGINT, SIGTERM, SIGHUP). It never presents, so headless and windowed
// runs alike show nothing.
void frame_body_least();
