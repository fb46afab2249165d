#pragma once

// Every fixed pause, time-out and retry bound of the serial-bridge firmware path in one value: the
// bridge setup dialogue, the pin sequence, the boot loader start, the flash protocol and the two
// waits for the bridge after a baud-rate change. The defaults are the product's values; the
// stages take a copy (constructor or setter), so tests run the same code with shortened waits.
// Times are in milliseconds.

struct SerialBridgeTimings {
    // ---- Bridge setup mode (xPortConfiguration) ----
    int setupConnectMs = 4000;
    int setupLoginPauseMs = 1; // between the password and the Enter for setup mode
    int setupAnswerPauseMs = 100; // before every answer
    int setupQuietMs = 1000; // a collection of the bridge's text ends after this much quiet
    int setupSavePauseMs = 1000; // after "9", while the bridge stores its configuration
    // Bounds of ours: a bridge that talks without pause cannot hold one collection longer than
    // this, and a prompt that never shows ends its step after this many Enter presses.
    int setupCollectLimitMs = 15000;
    int setupMaxEnterPresses = 30;

    // ---- Pin control (dspProgMode::setState) ----
    int pinConnectAttempts = 11;
    int pinConnectMs = 5000;
    int pinCommandPauseMs = 100; // before every command
    int pinReplyMs = 1000;

    // ---- Boot loader start (dspProgMode::loadBootloader) ----
    int bootConnectAttempts = 11; // our bound; the port is tried this often
    int bootConnectMs = 5000;
    int bootSettlePauseMs = 1000; // after the connection, before the autobaud byte
    int autobaudReplyMs = 3000;
    int bootFirstOutputMs = 1000; // after the image, for the boot program's first output
    int drainSeconds = 5; // quiet that ends the reading of the boot program's output...
    int drainSecondMs = 1000; // ...counted in seconds of this length
    int drainLimitMs = 60000; // our bound on a boot program that never stops printing

    // ---- Flash protocol (SendFirmware) ----
    int flashConnectMs = 5000;
    int flashSettlePauseMs = 1000; // after the connection, before the erase
    int replyFirstMs = 1000; // readReply: the first wait for data
    int replyStepMs = 100; // readReply: a factor of 1 waits this long for more
    int eraseReplyFactor = 200; // so the erase reply ends after 20 s of quiet
    int replyLimitMs = 120000; // our bound on a reply that never ends
    int segmentPauseMs = 1000; // after every program packet, while the DSP writes its flash

    // ---- Shared ----
    int writtenMs = 30000; // for the bytes of one write to leave
    int closeMs = 1000; // for a connection to close after its last bytes

    // ---- The worker, after each baud-rate change: the bridge restarts its serial channel ----
    int restartRounds = 10;
    int restartEventsMs = 100; // of pending events in the worker thread, per round
    int restartSleepMs = 1000; // per round
};
