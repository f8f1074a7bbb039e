#pragma once
// How our programs end once their work is done: at once, through the system, never through the
// C runtime's exit. Threads may still run then, ours or the system's own (WinINet's, the thread
// pool's). The runtime's exit stops them wherever they are, inside the heap for one, and then
// runs its own cleanup and every library's detach code, which frees memory too: it waits on the
// lock the stopped thread held, for ever under Wine (Windows ends the process there). Nothing is
// lost by skipping that code: standard output and error are flushed here (only they: a worker
// may be reading a stream of its own), and files written with WriteFile are on disk when the
// call returns.

#include <windows.h>

#include <cstdio>

[[noreturn]] inline void EndProcessNow(UINT exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), exitCode);
    ExitProcess(exitCode); // only if the system refused to end its own caller
}
