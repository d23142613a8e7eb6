// FRAMEKEEP_TRACE=1 in the environment: framekeep names each step of a snap on stderr with the
// time since its process was created, so that a benchmark can say where a still's time goes
// (scripts/bench-framekeep.sh). Nothing is written without it.
#pragma once

void TraceStep(const wchar_t* step);
