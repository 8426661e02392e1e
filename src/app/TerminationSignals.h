#pragma once
// SIGTERM, SIGINT and SIGHUP end the event loop normally, as the quit command does, so
// the agent's shutdown runs (and leaves the core running) also at log-out.
void quitOnTerminationSignals();
