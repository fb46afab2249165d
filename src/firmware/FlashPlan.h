#pragma once

// The erase plan of a beamline flash image: a Motorola S-record text file, one record per line.
// A record's type is its second character; types '1', '2' and '3' carry an address of 4, 6 or 8
// hexadecimal digits from character 4 on, and the 64 KiB flash sector it falls in must be erased
// before the image is written. The plan lists each sector once, in the order in which the image
// first touches it. Records of other types (S0 header, S5 count, S7 to S9 start addresses) are
// written but erase nothing.
//
// The device's sector numbers are single bytes, so only the first 8 MiB (sectors 0 to 127) can
// be erased. An image that reaches beyond, has a line longer than a record can be, or an address
// that is not hexadecimal, is refused before anything is erased: erasing a sector the image does
// not rewrite would destroy what it holds.

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

inline constexpr int flashSectorBytes = 65536;
// Sector numbers travel as one signed byte.
inline constexpr int flashSectorLimit = 128;
// Record lines are at most this long, line end included.
inline constexpr int flashMaxLineBytes = 99;
// One progress step per this many parts of the image.
inline constexpr int flashProgressParts = 70;

struct FlashPlan {
    enum class Problem {
        None,
        LineTooLong, // a line longer than `flashMaxLineBytes`
        BadAddress, // address digits missing or not hexadecimal
        BeyondSectorLimit, // an address from 8 MiB up
    };

    QList<int> sectors; // in order of first use
    int lines = 0; // every line, records without address included
    Problem problem = Problem::None;
    int problemLine = 0; // 1-based line of the problem

    // Lines per progress step: a seventieth of the image, at least one line, so that a small
    // image still moves the bar.
    int progressStep() const { return qMax(1, lines / flashProgressParts); }
    bool ok() const { return problem == Problem::None; }
};

// Reads `image` from its current position to its end.
FlashPlan planFlash(QIODevice &image);

// The 64 KiB sector of one record line: -1 for a record type without an address; -2 for address
// digits that are missing or not hexadecimal; otherwise the address / 65536 (which may be 128 or
// more).
qint64 flashSectorOf(const QByteArray &line);

// The log line that explains a refused plan.
QString flashPlanProblemText(const FlashPlan &plan);
