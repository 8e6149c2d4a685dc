#include <cstdlib>

#include "mods/text_xlate.h"

namespace {
std::string s_language;
}

// No translation tables are loaded yet; the language is kept for them.
void text_xlate_init(const std::filesystem::path &, const std::string &language) { text_xlate_set_language(language); }

void text_xlate_set_language(const std::string &language) {
    const char *forced = getenv("PSX_LANG");
    s_language = forced && forced[0] ? forced : language;
}

const std::string &text_xlate_language() { return s_language; }
