#pragma once

// Helpers shared by the tests: fixture files, a device record, and readable QCOMPARE output for project types.

#include "model/Device.h"
#include "settings/ScanOptions.h"

#include <QByteArray>
#include <QString>
#include <QtTest/QTest>

// How long a test waits for something it needs (an answer, a signal, a state) before it fails. Only
// the failure path: a test that passes goes on as soon as the thing comes, so the bound is made
// generous for a loaded machine.
inline constexpr int eventWaitMs = 60000;

// The bytes of tests/fixtures/<name>; fails the calling test (empty result) when it is missing.
QByteArray fixture(const QString &name);

// Bytes from a hex string; blanks and line breaks in `hex` are ignored.
QByteArray hexBytes(const char *hex);

// The bytes written in tests/fixtures/<name>: pairs of hex digits and "quoted" ASCII text (with
// the escapes \r, \n, \0, \\ and \"), separated by blanks; "#" starts a comment to the end
// of the line. Fails the calling test (empty result) on a syntax error.
QByteArray hexFixture(const QString &name);

// A power supply (code 1100, group "FPS", firmware "1.2.1100") at 10.0.0.<host> in a /24 with the
// gateway 10.0.0.1 and DHCP off. Its MAC ends in <host> as a hex byte, its serial number is
// "SN-<host>", and its module id is `moduleId`, or "PS-<host>" when that is empty.
Device_t supply(int host, const QString &moduleId = QString());

// A one-line description of a record, field by field.
QString describe(const Device_t &device);
QString describe(const ScanOptions &options);

namespace QTest {
template<> inline char *toString(const Device_t &device)
{
    return qstrdup(describe(device).toUtf8().constData());
}
template<> inline char *toString(const ScanOptions &options)
{
    return qstrdup(describe(options).toUtf8().constData());
}
} // namespace QTest

// The simulated lab's stand-in DSP boot program (tools/bootimage), and its bytes.
QString standInBootProgramPath();
QByteArray standInBootProgram();
