// Ctrl-C, Ctrl-Break and the console closing, caught while a snap runs: the run then stops the
// graph and lists the stills it wrote instead of dying between two of them.
#pragma once

class ConsoleInterrupt {
public:
    ConsoleInterrupt();   // installs the handler
    ~ConsoleInterrupt();  // releases a handler still waiting, removes it
    ConsoleInterrupt(const ConsoleInterrupt&) = delete;
    ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

    bool Raised() const;
    const wchar_t* What() const;  // "Ctrl-C", "Ctrl-Break", "the console closing"
    // The run has stopped and listed its stills. The system ends the process once a close
    // handler returns, so that handler waits for this (a few seconds at most).
    void Finished();
};
