#pragma once
// Writes a translated program as C++: one function per guest routine
// following the generated-code contract, spread over a fixed number of
// units, and the game dispatch table with the static constructor that marks
// the contract.
#include <cstdint>
#include <string>

#include "tools/psx_translate/translate_program.h"

namespace psx_translate {

// printf-style formatting for generated source lines (at most 511 characters).
std::string emit_fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

struct EmitOptions {
    std::string out_dir;
    // Empty: functions and tables are global and the table installs itself
    // before main (a generated folder for the product). Otherwise everything
    // lies in this namespace and the program installs the table by calling
    // <namespace>::psx_translated_install() (tests that hold several programs).
    std::string name_space;
    uint32_t units = 4;
};

// Writes functions.h, unit_0.cpp .. unit_<units-1>.cpp, table.cpp and
// CMakeLists.txt into out_dir; false with a message when a file cannot be written.
bool psx_translate_emit(const GuestProgram &program, const EmitOptions &options, std::string &error);

// Writes text to path unless the file already holds it (unchanged files keep
// their time stamps); false with a message when it cannot be written.
bool psx_translate_write_file(const std::string &path, const std::string &text, std::string &error);

// How generated functions are named and left: game functions are named by
// their entry (func_XXXXXXXX) and call the next function directly when they
// run off their end; BIOS functions are named by their dispatch key and hand
// a run off the end to the dispatcher.
struct FunctionStyle {
    std::string prefix = "func_";
    uint32_t (*name_address)(uint32_t entry) = nullptr;  // null: the entry itself
    bool call_next_on_run_off = true;
    // Game code leaves to the dispatcher at a block start once a store has
    // changed its own bytes. BIOS code is not watched: it runs from ROM, or
    // from kernel copies the dispatcher checks at every entry.
    bool leave_on_text_patch = true;
    // A compiled overlay shard (C, reaching the runtime only through the
    // callback table): entered at its resume labels only (any other address is
    // a bad entry), no precise-slicing flag or debug globals of its own, and
    // every counted cycle charged when it leaves.
    bool shard = false;

    std::string name(uint32_t entry) const;
};

// The C++ body of one function (for tests and the unit writer).
std::string psx_translate_function_source(const GuestProgram &program, const GuestFunction &function,
                                          const FunctionStyle &style = {});

}  // namespace psx_translate
