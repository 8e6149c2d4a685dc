#pragma once
// The Mods view's rules and editors, shared by its two sub-pages (installed
// packages, features) and the lobby's mod picker. Everything goes through the
// provider table; the views keep no copy of the catalog.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/tovrel_launcher_c.h"

struct LauncherModel;
struct LauncherTheme;

// The search rule of the packages page: the folded query as one contiguous
// substring of "name id author description" (blanks literal, so a match may
// run across two fields). An empty query matches everything.
bool mod_text_matches(const char *query, const TovrelLauncherCModPackage &pkg);
// The same rule over an option of a package: "label id author description
// group" (the option's label, description and group; the package's id and
// author).
bool mod_option_matches(const char *query, const TovrelLauncherCModPackage &pkg, const TovrelLauncherCModOption &o);
// The same rule over a feature's fields (name, id, group, author,
// description, package name and id, diagnostic, and the channel's word).
bool mod_feature_matches(const char *query, const TovrelLauncherCModFeature &f);

// One piece of an author line: a byte range of the author text, drawn as the
// link `link` (an index into the links) or as plain text (-1).
struct ModAuthorPiece {
    size_t begin, length;
    int link;
};
// Splits the author text around the linked names in text order: the earliest
// occurrence at or after the current position wins, the earlier link on a
// tie; links with an empty name or URL are never used.
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const TovrelLauncherCModAuthorLink *links, int count);
// "by: " and the pieces on one line.
void draw_linkified_mod_author(const char *author, const TovrelLauncherCModAuthorLink *links, int count,
                               const LauncherTheme &th);

// Links from manifests open only for http and https (any case); the URL shows
// in the link's tooltip before the click. Anything else is plain text.
bool mod_url_openable(const char *url);
// Draws `label` as a link to `url`, or as plain muted text when the scheme is refused.
void draw_mod_link(const char *label, const char *url, const LauncherTheme &th);

// The provider's failure text, or "The mod operation failed.", into `mod_status`.
void mod_note_error(LauncherModel *m);
// The provider offers the feature operations (slots 14, 15, 16, 18 and 19).
bool mod_feature_mode(const TovrelLauncherCModProvider *p);
// The text of the provider's last failure, or "The mod operation failed.".
const char *mod_error_text(const TovrelLauncherCModProvider *p);

// One row of the feature list: the provider index and a copy of the record.
struct ModFeatureListItem {
    int index;
    TovrelLauncherCModFeature feature;
};
// Byte order of group, name, package id, then feature id.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);
// The rows the list shows for `search`: fetched ones, hidden ones only while
// enabled, stably sorted.
std::vector<ModFeatureListItem> mod_feature_rows(const TovrelLauncherCModProvider *p, const char *search);
// Switches every feature; a failure switches the ones already changed back
// and reports the provider's error.
void set_all_mod_features(LauncherModel *m, bool enable);

// The integer editor's rules: the value text parsed (empty: 0; not a whole
// number: `min`), and a committed value clamped to max then min and snapped
// down onto the grid of `step` (1 when not above 0) that starts at `min`.
int64_t mod_integer_parse(const char *text, int64_t min);
int64_t mod_integer_commit(int64_t value, const TovrelLauncherCModOption &o);
// The non-empty pieces of a comma-separated pattern list, unchanged.
std::vector<std::string> mod_pattern_pieces(const char *list);

// The option editors; they write the new value text and answer true on a change.
bool draw_mod_integer_option(const TovrelLauncherCModOption &o, char *value, size_t size);
bool draw_mod_text_option(const TovrelLauncherCModOption &o, char *value, size_t size);
// The editor of the option's kind (boolean, choice, text; anything else an
// integer); `choice` fetches choice i of the option.
using ModChoiceFetch = std::function<bool(int index, TovrelLauncherCModChoice &out)>;
bool draw_mod_option_editor(const TovrelLauncherCModOption &o, char *value, size_t size, const ModChoiceFetch &choice);
// One option of a feature, committed through `feature_set_option`.
void draw_mod_feature_option(LauncherModel *m, const TovrelLauncherCModFeature &f, const TovrelLauncherCModOption &o);

// "Install <extension>": the platform's file dialog (no built-in fallback),
// then `install`; the result or the installer's text in `mod_status`.
void draw_mod_install_button(LauncherModel *m, const char *label_format);
// The search box of both sub-pages, 300 wide.
void draw_mod_search(LauncherModel *m, const char *hint);
// Spacing, a group heading in `accent` and a separator.
void draw_mod_group_heading(const char *title, const LauncherTheme &th);
// The packages that could not be loaded, when the provider lists them.
void draw_mod_load_failures(LauncherModel *m, const LauncherTheme &th);
