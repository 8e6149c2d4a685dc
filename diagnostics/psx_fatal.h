#pragma once
// Fatal stop: records the message and ends the process with exit code 1.
[[noreturn]] void psx_fatal_halt(const char *message);
