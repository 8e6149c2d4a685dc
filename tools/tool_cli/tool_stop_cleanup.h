#pragma once
// A host tool stopped by SIGINT, SIGTERM or SIGHUP leaves nothing of its run
// behind: the child program it waits for is ended, the folders it registered
// here are removed with their contents, and then the signal ends the tool as
// it would have without a handler. The handler is installed with the first
// registration and uses async-signal-safe calls only.
#include <sys/types.h>
#include <filesystem>

// Registers a folder to remove on a stop; returns its ticket (-1 when every
// slot is taken: the folder is then left to the next run's cleanup).
int tool_stop_cleanup_add(const std::filesystem::path &folder);
// The folder is the run's to keep (or already removed): forget it.
void tool_stop_cleanup_drop(int ticket);
// The child process the tool waits for now (0: none). It is killed on a stop
// before the folders go, so it writes nothing into them afterwards.
void tool_stop_cleanup_set_child(pid_t child);
