// dm_bootimage: writes the simulated lab's stand-in for the boot program that the firmware path
// sends to a DSP's ROM boot loader before programming its flash. The image is a boot table: 16-bit words, least
// significant byte first: the key 0x08AA, eight reserved words (0), the entry point as high and low word (0), then per
// block its size N in words, its destination address as high and low word and N data words, and a block size of 0 at
// the end. The layout below gives exactly 30,836 bytes in seven blocks.
//
// The data words are a stand-in of our own: a text tag at the start of the first block, then a
// fixed pseudo-random sequence. They have the size and shape of the boot program, so that every
// byte count, transfer time and check of the path is that of the real image; no DSP can run them.
// The tag begins with the marker that the device manager refuses to send unless the stand-in is
// accepted explicitly (see src/firmware/serialbridge/BootProgram.h); it is written so that it
// reads as text in the file's bytes.

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

struct Block {
    std::uint32_t destination; // word address
    std::uint16_t words;
};

// 11 header words, 7 x 3 block header words, 15,385 data words and the end word: 15,418 words.
constexpr Block blocks[] = {
    {0x008000, 4096}, {0x009000, 4096}, {0x00A000, 2048}, {0x00A800, 2048},
    {0x00B000, 1024}, {0x00B400, 1024}, {0x00B800, 1049},
};
constexpr std::uint16_t key = 0x08AA;
constexpr std::size_t imageBytes = 30836;
constexpr std::string_view tag = "DM-STAND-IN-BOOT-PROGRAM: simulated lab only, not for a real DSP";

void put(std::vector<unsigned char> &out, std::uint16_t word)
{
    out.push_back(static_cast<unsigned char>(word & 0xff));
    out.push_back(static_cast<unsigned char>(word >> 8));
}

std::vector<unsigned char> image()
{
    std::vector<unsigned char> out;
    put(out, key);
    for (int i = 0; i < 8; ++i)
        put(out, 0);
    put(out, 0); // entry point, high word
    put(out, 0); // entry point, low word
    std::uint32_t state = 0x51a7c0deu;
    for (std::size_t b = 0; b < std::size(blocks); ++b) {
        const Block &block = blocks[b];
        put(out, block.words);
        put(out, static_cast<std::uint16_t>(block.destination >> 16));
        put(out, static_cast<std::uint16_t>(block.destination & 0xffff));
        std::uint16_t written = 0;
        if (b == 0) {
            for (std::size_t i = 0; i < tag.size(); i += 2, ++written) {
                const auto low = static_cast<unsigned char>(tag[i]);
                const auto high = static_cast<unsigned char>(i + 1 < tag.size() ? tag[i + 1] : 0);
                put(out, static_cast<std::uint16_t>(high << 8 | low));
            }
        }
        for (; written < block.words; ++written) {
            // xorshift32: the same words on every run and every machine.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            put(out, static_cast<std::uint16_t>(state >> 8));
        }
    }
    put(out, 0);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const std::vector<unsigned char> bytes = image();
    if (bytes.size() != imageBytes) {
        std::fprintf(stderr, "dm_bootimage: the layout gives %zu bytes, not %zu\n", bytes.size(), imageBytes);
        return 1;
    }
    std::FILE *file = std::fopen(argv[1], "wb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !ok) {
        std::fprintf(stderr, "dm_bootimage: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
