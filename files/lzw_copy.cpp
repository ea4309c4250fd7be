// The decompressing copy of one distribution file, or of one piece of a file
// split over two disks: the decoder run from one DOS file into another, its
// dictionary taken from DOS memory for the decode.
#include <cstring>

#include "files/error.h"
#include "files/file.h"
#include "files/lzw/lzw.h"
#include "platform/dos/dos.h"
#include "platform/pc/text.h"
#include "screen/hooks.h"
#include "screen/screen.h"

namespace {

class HandleReader final : public LzwReader {
   public:
    explicit HandleReader(int handle) : handle_(handle) {}
    int read(void* buffer, unsigned count) override { return dosRead(handle_, buffer, count); }

   private:
    int handle_;
};

class HandleWriter final : public LzwWriter {
   public:
    explicit HandleWriter(int handle) : handle_(handle) {}
    int write(const void* buffer, unsigned count) override {
        return dosWrite(handle_, buffer, count);
    }

   private:
    int handle_;
};

// The dictionary lives in a block of its own outside the program's data,
// only while the decode runs.  Without it the installation cannot go on.
int decodeWithDictionary(int source, int destination, ProgressCallback progress) {
    uint8_t inputBuffer[LZW_INPUT_SIZE];
    uint8_t outputBuffer[LZW_OUTPUT_SIZE];
    auto* dictionary = static_cast<uint8_t*>(dosAllocParagraphs(LZW_DICTIONARY_PARAGRAPHS));
    if (dictionary == nullptr) {
        installerHooks.lowMemoryPage();
        restoreFullScreen();
        dosExit(0);
    }
    HandleReader reader(source);
    HandleWriter writer(destination);
    // One decoder serves every file: a decode sets it up afresh, and its
    // 2 MB history, taken anew for each file, would be paged in again.
    static LzwDecoder decoder;
    int decoded =
        lzwDecode(decoder, {reader, writer, inputBuffer, outputBuffer, dictionary, progress});
    dosFreeParagraphs(dictionary);
    return decoded;
}

}  // namespace

int copyCompressedFile(const char* sourceRoot, const char* sourceName, const char* destDir,
                       const char* destName, uint8_t isContinuation, ProgressCallback progress) {
    int source;
    while ((source = dosOpen(joinPath(sourceRoot, sourceName), DOS_READ)) < 0) {
        missingFilePrompt();
    }
    char destPath[JOINED_PATH_SIZE];
    copyBounded(destPath, sizeof destPath, joinPath(destDir, destName));

    int destination;
    if (isContinuation) {
        destination = dosOpen(destPath, DOS_WRITE);
        if (destination < 0) {
            dosClose(source);
            dosExit(0);
        }
        if (dosSeek(destination, 0, DOS_SEEK_END) < 0) {
            dosClose(destination);
            dosClose(source);
            dosExit(0);
        }
    } else {
        destination = dosCreate(destPath, DOS_ATTR_NORMAL);
        if (destination < 0) {
            dosClose(source);
            return COPY_WRITE_FAILED;
        }
    }

    int decoded = decodeWithDictionary(source, destination, progress);
    if (decoded == LZW_DONE) {
        copyFileTime(source, destination);
    }
    dosClose(destination);
    dosClose(source);
    if (decoded == LZW_DONE) {
        return COPY_OK;
    }
    return decoded == LZW_DAMAGED ? COPY_DAMAGED_SOURCE : COPY_WRITE_FAILED;
}
