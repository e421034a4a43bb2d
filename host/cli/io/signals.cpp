// Stopping writing commands at the next frame boundary on SIGINT, SIGTERM and SIGHUP.
#include "commands.h"

#include <signal.h>
#include <string.h>

namespace cli {

// -- signals

namespace {

volatile sig_atomic_t gSignal = 0;

void OnSignal(int number) {
    gSignal = number;
}

} // namespace

void CatchInterrupts() {
#if defined(_WIN32)
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
#else
    // No SA_RESTART: a write blocked on a pipe returns, and the command stops.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &action, nullptr);
        sigaddset(&set, number);
    }
    // A command started with these blocked stops on them all the same.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

int InterruptSignal() {
    return gSignal;
}
} // namespace cli
