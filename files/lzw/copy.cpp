// The decompressing copy of one distribution file, or of one piece of a file
// split over two disks.
#include <cstring>

#include "files/error.h"
#include "files/file.h"
#include "files/lzw/lzw.h"
#include "platform/dos/dos.h"
#include "platform/pc/text.h"

// Opens the source, then the destination, runs the decoder between the two handles and turns its
// result into a COPY_ code. A failed create is returned to the caller, while a continuation that
// can't be opened or positioned ends the program.
int copyCompressedFile(const char* sourceRoot, const char* sourceName, const char* destDir,
                       const char* destName, uint8_t isContinuation, ProgressCallback progress) {
    uint8_t inputBuffer[LZW_INPUT_SIZE];
    uint8_t outputBuffer[LZW_OUTPUT_SIZE];

    int source;
    // Tries again after each prompt, so the code below always has an open source.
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
        // The earlier piece is already in the file, so this one must start at its end.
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

    // lzwDecode takes no arguments, so the streams must be set first.
    lzwSetStreams(source, destination, inputBuffer, outputBuffer, progress);
    int decoded = lzwDecode();
    // Needs both handles still open.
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
