// Process entry: start-up, readiness wait, server loop and shutdown.
// Thread: the entry thread; the termination watcher thread reaches the server
// only through the server mutex.
#pragma once

// Runs the service; returns the process exit status.
int runService();
