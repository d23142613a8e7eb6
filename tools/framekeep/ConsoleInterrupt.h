// Ctrl-C, Ctrl-Break and the console closing, caught while a snap runs: the run then stops the
// graph and lists the stills it wrote instead of dying between two of them. It is honoured
// within a second wherever the run is (within the grace AllowGrace sets while stills are
// written): where the run cannot get back to it that soon (a device that is slow to open, a Stop
// that hangs), the process ends then with exit 9, the stills listed so far being the ones
// written. A second Ctrl-C ends the process at once.
#pragma once

#include <atomic>
#include <thread>

class ConsoleInterrupt {
public:
    ConsoleInterrupt();   // installs the handler, starts the watch
    ~ConsoleInterrupt();  // releases a handler still waiting, removes it, ends the watch
    ConsoleInterrupt(const ConsoleInterrupt&) = delete;
    ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

    bool Raised() const;
    // The console is closing (or the session ending): the system ends the process 5 s after.
    bool Closing() const;
    const wchar_t* What() const;  // "Ctrl-C", "Ctrl-Break", "the console closing"
    // What the run is doing ("building the graph", ...), for the words of an interrupt that
    // ends the process. A string of static storage.
    void SetPhase(const wchar_t* phase);
    // How long an interrupted run has, from the interrupt, before the process is ended (1 s
    // unless said): a run that may be writing a still allows the time to finish or discard it.
    void AllowGrace(double seconds);
    // A step the run cannot time itself (building the graph: a system splitter or a device that
    // never answers): once it has taken longer than seconds, the process ends with exit 6,
    // naming the phase; byTimeout: seconds is the user's --timeout (which may simply be shorter
    // than the step takes), not the tool's own bound. ClearDeadline ends the watch over it.
    void SetDeadline(double seconds, bool byTimeout);
    void ClearDeadline();
    // The run has stopped and listed its stills. The system ends the process once a close
    // handler returns, so that handler waits for this (a few seconds at most).
    void Finished();

private:
    void Watch();
    std::thread m_Watch;
};
