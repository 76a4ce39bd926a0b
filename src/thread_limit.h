// The thread library ends the process when it cannot start a thread it was
// asked for (under a tight process or memory limit, say).
#pragma once

// Sees how many of the threads OpenMP would use can start now, asks for no
// more, and starts them, so that a run completes on fewer threads instead.
void use_only_threads_that_can_start();
