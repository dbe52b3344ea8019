// The interactive session: a prompt with line editing, history saved in
// ~/.ratelimit-sim_history (the last 1000 lines), and completion (GNU
// readline), for a person at a terminal. Its messages name the "prompt".
#pragma once
#include "sim/script/session.h"

// Reads and runs lines until end of input; errors are shown and the
// session goes on. Ctrl-C at the prompt clears the line; during a command
// it asks the command to stop (see console_interrupted). Returns the exit
// status (0).
int run_console(sim::Session &s);

// True once after Ctrl-C during a command of the interactive session.
bool console_interrupted();
