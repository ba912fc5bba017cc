#pragma once

// The user-mode CPU time the whole process has used so far, in seconds (every thread counted),
// or -1.0 when the system cannot tell.
double getProcessUserSeconds();
