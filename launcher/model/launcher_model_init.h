#pragma once
// The model's start and end: `launcher_model_init` builds the whole model
// from the front end's block, the game descriptor and the game file to
// preselect (each may be null), repairing every stored value against what
// the game offers; `launcher_model_commit` (launcher_model.h) hands the
// block back at PLAY.
#include "launcher/model/launcher_model.h"

void launcher_model_init(LauncherModel *m, const TovrelLauncherCSettings *settings, const TovrelLauncherCGameInfo *game,
                         const char *initial_path);

// Two texts equal but for the case of ASCII letters.
bool lps_streq_ci(const char *a, const char *b);
