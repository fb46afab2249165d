#pragma once

// The one way firmware code on the worker thread pauses. Fixed pauses of the update protocols go
// through here so that there is a single place where the thread sleeps; the lengths themselves come
// from the procedures' timing values, which tests shorten.

// Sleeps the calling thread for `ms` milliseconds; nothing for 0 or less.
void firmwarePause(int ms);

// `rounds` times: processes the calling thread's pending events for up to `eventsMs`, then
// pauses `sleepMs`. For the waits in which the worker thread must stay responsive to its events.
void firmwareWait(int rounds, int eventsMs, int sleepMs);
