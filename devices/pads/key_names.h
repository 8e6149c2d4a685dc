#pragma once
// The key and mouse-button names of keybinds.ini, shared by the runtime that
// reads the file and the launcher that writes it, so both sides mean one
// thing by every name. Codes: 0 unbound, 1..511 an SDL scancode, 513..517
// mouse buttons 1..5 ("Mouse1".."Mouse5").
#include <string>

constexpr int kPsxKbMouseFirst = 513;
constexpr int kPsxKbMouseLast = 517;

// SDL's scancode name lookup (any case), then the names people write that
// SDL does not know ("Enter", "LShift", "Esc", "LMB", "Mouse1".."Mouse5",
// "None", ...); anything else is unbound (0).
int psx_kb_name_to_scancode(const char *name);
// The text a binding is written as: "Mouse1".."Mouse5", SDL's scancode name
// with a comma spelt "Comma" (a comma separates the two bindings of a line),
// or "None" for 0 and codes SDL has no name for.
std::string psx_kb_code_text(int code);
