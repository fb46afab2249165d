#pragma once

// The defaults and accepted ranges of the application's options, without the store around them:
// what an engine or a worker that was never given the settings behaves by, and what the store
// falls back to and holds its values to.

namespace settingsDefaults {
inline constexpr int scanTime = 200;
inline constexpr bool sendUnicast = false;
inline constexpr char startIp[] = "192.168.0.1";
inline constexpr char endIp[] = "192.168.0.254";
inline constexpr int updateTimeout = 120000;
inline constexpr bool manualIp = false;
inline constexpr int nThreads = 10;
inline constexpr int waitWritten = 1000;
inline constexpr int waitRead = 1000;
inline constexpr int waitConnected = 1000;
// The serial bridge's factory setup password; the bridge expects the CR as part of it.
inline constexpr char setupPassword[] = "Pindrow\r";
// One device after another, and the first failure stops the rest.
inline constexpr int updateParallel = 1;
inline constexpr int updateMaxFailures = 1;
} // namespace settingsDefaults

// Accepted ranges of the integer keys, inclusive: what the write functions store and what the
// read functions give.
namespace settingsRanges {
inline constexpr int scanTimeMin = 1;
inline constexpr int scanTimeMax = 99000;
inline constexpr int updateTimeoutMin = 1;
inline constexpr int updateTimeoutMax = 999000;
inline constexpr int nThreadsMin = 1;
inline constexpr int nThreadsMax = 50;
inline constexpr int waitMin = 1;
inline constexpr int waitMax = 999000;
// The setup password goes to the bridge as 8-bit text; longer ones no bridge accepts.
inline constexpr int setupPasswordMaxLength = 64;
inline constexpr int updateParallelMin = 1;
inline constexpr int updateParallelMax = 16;
inline constexpr int updateMaxFailuresMin = 0; // no limit
inline constexpr int updateMaxFailuresMax = 10000;
} // namespace settingsRanges
