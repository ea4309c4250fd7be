// Throughput of lzwDecode in expanded MB/s against giflib's decoder reading
// the identical code stream as the image data of a GIF, on four corpora, and
// beside it what a user runs: `kvpack expand`, a whole process from stream
// file to expanded file.
// Usage: bench_lzw [MIB [KVPACK]] (corpus size, 32 by default; the kvpack
// of this build by default).
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/lzw/lzw.h"
#include "run_timed.h"
#include "tools/lzw_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Rows of 8192 pixels divide a corpus of whole MiB evenly: 32 MiB gives 4096 rows. The height goes
// into a 16-bit GIF field, so a corpus has to stay below 65536 rows, which is 512 MiB.
constexpr unsigned IMAGE_WIDTH = 8192;

// Draws random words until the size is reached, with a comma or full stop after about one word in
// eleven. The fixed seed repeats the same draws in each run, so results stay comparable.
Bytes textLike(size_t size) {
    static const char* const words[] = {
        "the",          "of",      "and",           "to",       "a",         "in",
        "is",           "that",    "for",           "it",       "as",        "with",
        "be",           "on",      "not",           "this",     "file",      "disk",
        "copy",         "drive",   "install",       "memory",   "program",   "backup",
        "screen",       "press",   "Enter",         "continue", "directory", "system",
        "Kestrove",     "Nimbra",  "configuration", "expanded", "extended",  "destination",
        "installation", "hardware"};
    const size_t n = sizeof words / sizeof words[0];
    std::mt19937 rng(1);
    Bytes b;
    // One turn adds at most 16 bytes, 13 letters, a punctuation mark and CR LF, so the margin
    // spares a reallocation.
    b.reserve(size + 32);
    unsigned column = 0;
    while (b.size() < size) {
        // Zipf-like: the first words far more often than the last ones.
        size_t k = static_cast<size_t>(n * std::pow(std::generate_canonical<double, 32>(rng), 2.5));
        // The clamp covers a draw that rounds up to 1.0, which would make k equal n. A draw of 0.5
        // gives 38 * 0.177, so k is 6 and the word is "is".
        const char* w = words[k < n ? k : n - 1];
        size_t len = std::strlen(w);
        b.insert(b.end(), w, w + len);
        column += static_cast<unsigned>(len + 1);
        if (rng() % 11 == 0) {
            b.push_back(rng() % 2 ? '.' : ',');
        }
        if (column > 70) {
            b.push_back('\r');
            b.push_back('\n');
            column = 0;
        } else {
            b.push_back(' ');
        }
    }
    // Cuts the overshoot of the last word, since gifOf needs exactly size bytes to fill whole
    // rows.
    b.resize(size);
    return b;
}

// Machine-code-like records: little-endian counters, a few common opcodes,
// small operands and some noise.
Bytes binaryLike(size_t size) {
    static const uint8_t opcodes[][3] = {{0x8B, 0x46, 0xFE}, {0x89, 0x46, 0xFC}, {0xE8, 0, 0},
                                         {0x50, 0x53, 0x51}, {0xC3, 0x90, 0x90}, {0x55, 0x8B, 0xEC},
                                         {0x83, 0xC4, 0x04}, {0xFF, 0x76, 0x06}};
    std::mt19937 rng(2);
    Bytes b;
    b.reserve(size + 16);
    uint32_t counter = 0;
    while (b.size() < size) {
        const uint8_t* op = opcodes[rng() % 8];
        b.insert(b.end(), op, op + 3);
        // Four equally likely tails follow the three opcode bytes, so a record is 4 to 7 bytes
        // long.
        switch (rng() % 4) {
            case 0:
                for (int k = 0; k < 4; ++k) {
                    // Lowest byte first: a counter of 260 is stored as 04 01 00 00.
                    b.push_back(static_cast<uint8_t>(counter >> (8 * k)));
                }
                counter += 4;
                break;
            case 1:
                b.push_back(static_cast<uint8_t>(rng() % 16));
                b.push_back(0);
                break;
            case 2:
                b.push_back(static_cast<uint8_t>(rng()));
                break;
            default:
                // With two integers this is the insert of a count and a value: two bytes of 0.
                b.insert(b.end(), 2, 0);
                break;
        }
    }
    b.resize(size);
    return b;
}

// Full-range 64-bit draws leave hardly any repeated strings for the dictionary to use.
Bytes incompressible(size_t size) {
    std::mt19937_64 rng(3);
    Bytes b(size);
    for (size_t k = 0; k < size; k += 8) {
        uint64_t v = rng();
        // The copy is shortened at the end, so a size that is no multiple of 8 does not write past
        // the vector.
        std::memcpy(&b[k], &v, std::min<size_t>(8, size - k));
    }
    return b;
}

// Long runs and a short block repeated: strings of hundreds to thousands of bytes.
Bytes repetitive(size_t size) {
    Bytes block(200);
    for (size_t k = 0; k < block.size(); ++k) {
        // The modulus stops before the literal's terminating zero: the ten letters repeat 20 times
        // in the 200-byte block.
        block[k] = static_cast<uint8_t>("repetitive"[k % 10]);
    }
    Bytes b;
    // The longest single addition is a run of 59999 bytes, so the vector does not grow again.
    b.reserve(size + 70000);
    std::mt19937 rng(4);
    while (b.size() < size) {
        if (rng() % 2) {
            b.insert(b.end(), 20000 + rng() % 40000, static_cast<uint8_t>(rng() % 4));
        } else {
            for (int k = 0; k < 100; ++k) {
                b.insert(b.end(), block.begin(), block.end());
            }
        }
    }
    b.resize(size);
    return b;
}

// ---- lzwDecode on memory streams -------------------------------------------
class MemoryWriter final : public LzwWriter {
   public:
    // The target must have room for the whole expansion, since write moves on without knowing an
    // end. decodeOurs passes a vector already sized to the corpus.
    explicit MemoryWriter(uint8_t* to) : at_(to) {}
    int write(const void* buffer, unsigned count) override {
        std::memcpy(at_, buffer, count);
        at_ += count;
        return static_cast<int>(count);
    }

   private:
    uint8_t* at_;
};

// The buffers and the decoder are static, which keeps their allocation out of the timing but
// allows only one call at a time. Reader and writer are new in each call, so every round starts at
// the beginning of both streams.
bool decodeOurs(const Bytes& stream, Bytes& out) {
    static uint8_t input[LZW_INPUT_SIZE];
    static uint8_t output[LZW_OUTPUT_SIZE];
    static uint8_t dictionary[LZW_DICTIONARY_BYTES];
    static LzwDecoder decoder;
    LzwMemoryReader reader(stream.data(), stream.size());
    MemoryWriter writer(out.data());
    return lzwDecode(decoder, {reader, writer, input, output, dictionary, nullptr}) == LZW_DONE;
}

// ---- giflib on the same stream ------------------------------------------------
Bytes gifOf(const Bytes& stream, size_t pixels) {
    unsigned width = IMAGE_WIDTH;
    unsigned height = static_cast<unsigned>(pixels / width);
    Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
    // GIF stores its 16-bit fields low byte first: 8192 becomes 00 20.
    auto word = [&g](unsigned v) {
        g.push_back(static_cast<uint8_t>(v));
        g.push_back(static_cast<uint8_t>(v >> 8));
    };
    word(width);
    word(height);
    g.push_back(0xF7);  // a global colour table of 256 entries
    g.push_back(0);
    g.push_back(0);
    for (unsigned c = 0; c < 256; ++c) {
        g.insert(g.end(), 3, static_cast<uint8_t>(c));
    }
    g.push_back(0x2C);
    word(0);
    word(0);
    word(width);
    word(height);
    // Zero flags mean no local colour table and no interlacing, so the pixels come out in corpus
    // order.
    g.push_back(0);
    g.push_back(8);  // 9-bit codes first, clear 256, end 257
    // GIF image data travels in sub-blocks with a one-byte length, hence at most 255 bytes each: a
    // 600-byte stream becomes blocks of 255, 255 and 90.
    for (size_t at = 0; at < stream.size(); at += 255) {
        size_t n = std::min<size_t>(255, stream.size() - at);
        g.push_back(static_cast<uint8_t>(n));
        g.insert(g.end(), stream.begin() + static_cast<long>(at),
                 stream.begin() + static_cast<long>(at + n));
    }
    // An empty sub-block ends the image data; the trailer byte after it ends the GIF.
    g.push_back(0);
    g.push_back(0x3B);
    return g;
}

struct GifReader {
    const Bytes* data;
    size_t at;
};

// The input callback for giflib, which hands back the GifReader through UserData. At the end of
// the data it gives fewer bytes than asked for, then 0.
int gifRead(GifFileType* gif, GifByteType* buffer, int count) {
    GifReader* r = static_cast<GifReader*>(gif->UserData);
    size_t n = std::min<size_t>(static_cast<size_t>(count), r->data->size() - r->at);
    std::memcpy(buffer, r->data->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

bool decodeGiflib(const Bytes& gifImage, Bytes& out) {
    GifReader reader{&gifImage, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gifRead, &error);
    if (!gif) {
        return false;
    }
    GifRecordType type;
    // The order is fixed by the format: record type, image descriptor, then pixels. giflib counts
    // the pixels left in the image and not in the row, so one DGifGetLine call may fetch all rows
    // at once.
    bool ok = DGifGetRecordType(gif, &type) == GIF_OK && type == IMAGE_DESC_RECORD_TYPE &&
              DGifGetImageDesc(gif) == GIF_OK &&
              DGifGetLine(gif, out.data(), static_cast<int>(out.size())) == GIF_OK;
    DGifCloseFile(gif, &error);
    return ok;
}

// Takes the minimum because other load on the host can only lengthen a run. A failed decode ends
// the whole program with status 1.
double bestSeconds(int rounds, const std::function<bool()>& run) {
    double best = 1e30;
    for (int k = 0; k < rounds; ++k) {
        auto start = std::chrono::steady_clock::now();
        if (!run()) {
            std::fprintf(stderr, "decode failed\n");
            std::exit(1);
        }
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        best = std::min(best, d.count());
    }
    return best;
}

}  // namespace

// kvpack expand of the stream in a file: the fastest of five runs, after
// one that warms the cache; 0 when it fails or gives other bytes.
double expandSeconds(const std::string& kvpack, const Bytes& stream, const Bytes& data) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("bench-lzw-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path in = dir / "stream.lzw";
    fs::path out = dir / "expanded.bin";
    {
        // The inner scope closes the file, so the stream is completely written before another
        // process opens it.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()),
                static_cast<std::streamsize>(stream.size()));
    }
    double best = 1e30;
    bool ok = true;
    for (int k = 0; k < 6 && ok; ++k) {
        int status;
        double t = bench::runTimed({kvpack, "expand", in.string(), out.string()}, &status);
        ok = status == 0;
        if (k > 0) {
            best = std::min(best, t);
        }
    }
    std::ifstream f(out, std::ios::binary);
    // Checks the output of the last run only, and skips reading it when a run has already failed.
    ok = ok && Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()) == data;
    fs::remove_all(dir);
    return ok ? best : 0;
}

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    // An argument of 0, or one that is no number, gives 1 MiB.
    size_t size = (mib ? mib : 1) << 20;
    std::string kvpack =
        argc > 2
            ? argv[2]
            : (std::filesystem::absolute(argv[0]).parent_path().parent_path() / "kvpack").string();
    struct Corpus {
        const char* name;
        Bytes (*make)(size_t);
        // Least accepted ratio of lzwDecode's speed to giflib's.
        double target;
    } corpora[] = {{"text-like", textLike, 2},
                   {"binary-like", binaryLike, 2},
                   {"incompressible", incompressible, 2},
                   {"highly repetitive", repetitive, 8}};
    std::printf("%-18s %9s %9s %11s %11s %7s %7s %15s\n", "corpus", "MiB", "stream", "lzwDecode",
                "giflib", "ratio", "target", "kvpack expand");
    int missed = 0;
    for (const Corpus& c : corpora) {
        Bytes data = c.make(size);
        // Here kvpack is the namespace, although a local string has the same name: a lookup before
        // :: ignores variables.
        Bytes stream = kvpack::lzwEncode(data.data(), data.size());
        Bytes gif = gifOf(stream, data.size());
        // Both vectors are sized and zeroed here, so the timed decoders do not pay for allocation
        // or first page touches.
        Bytes ours(data.size()), theirs(data.size());
        double tOurs = bestSeconds(5, [&] { return decodeOurs(stream, ours); });
        double tGif = bestSeconds(5, [&] { return decodeGiflib(gif, theirs); });
        if (ours != data || theirs != data) {
            std::fprintf(stderr, "%s: a decoder gave other bytes\n", c.name);
            return 1;
        }
        double mbOurs = data.size() / 1e6 / tOurs;
        double mbGif = data.size() / 1e6 / tGif;
        double ratio = mbOurs / mbGif;
        // Adds 1 when the corpus falls short of its target; the remaining corpora still run.
        missed += ratio < c.target;
        double tExpand = expandSeconds(kvpack, stream, data);
        // Stays in the table when expandSeconds returns 0; such a failure does not change the exit
        // status.
        char whole[32] = "failed";
        if (tExpand > 0) {
            std::snprintf(whole, sizeof whole, "%.0f MB/s", data.size() / 1e6 / tExpand);
        }
        std::printf("%-18s %9zu %9zu %8.0f MB/s %6.0f MB/s %6.2fx %6.0fx %15s\n", c.name,
                    size >> 20, stream.size(), mbOurs, mbGif, ratio, c.target, whole);
    }
    // Status 3 tells a missed speed target from 1, a decoder that failed or gave wrong bytes.
    return missed ? 3 : 0;
}
