#pragma once

// The one way worker-thread code of the firmware procedures sleeps, so that every fixed pause
// comes from the timings and nothing else blocks a thread by its own means.

// Sleeps the calling thread for `ms` milliseconds; nothing for 0 or less.
void firmwarePause(int ms);
