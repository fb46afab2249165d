// DSP firmware files: any bytes as the content of a file given to the HEX parser, and the check
// of the parsed image that decides whether the bridge is touched at all. The file path reads its
// chunks through the same line splitter as loadHexData.

#include "firmware/serialbridge/DspImage.h"
#include "firmware/serialbridge/ParseHex.h"
#include "model/PeerServices.h"

#include <QByteArrayView>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ParseHex parser;
    const int result = parser.loadHexData(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (result != 0 && result != 1)
        __builtin_trap();
    const qsizetype records = parser.getRecordCount();
    if (parser.getRecordData().size() != records || parser.getRecordAddresses().size() != records)
        __builtin_trap();

    const memoryBlocks_t memory = parser.memoryBlocks();
    if (memory.blocks.size() != memory.startAddresses.size() || memory.blocks.size() > records)
        __builtin_trap();
    qsizetype recordBytes = 0;
    for (const QByteArray &record : parser.getRecordData())
        recordBytes += record.size();
    qsizetype blockBytes = 0;
    for (const QByteArray &block : memory.blocks)
        blockBytes += block.size();
    if (blockBytes > recordBytes || (records > 0 && memory.blocks.isEmpty()))
        __builtin_trap();

    // An image that passes the check has data, and the writer will refuse none of its blocks.
    if (dspImageProblem(parser).isEmpty()) {
        if (blockBytes == 0)
            __builtin_trap();
        for (qsizetype i = 0; i < memory.blocks.size(); ++i) {
            const std::uint32_t start = memory.startAddresses.at(i);
            if (!memory.blocks.at(i).isEmpty()
                && (start < wire::flashFirstSegmentAddress || start > wire::flashLastSegmentAddress))
                __builtin_trap();
        }
    }
    return 0;
}
