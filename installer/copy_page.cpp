// The copy page: the copy driver over the distribution file list, and the
// progress bar inside the percentage ruler.
#include <cstring>

#include "files/error.h"
#include "files/file.h"
#include "installer/kinstall.h"
#include "platform/dos/dos.h"
#include "platform/pc/console.h"
#include "platform/pc/program_state.h"
#include "platform/pc/text.h"
#include "screen/screen.h"

namespace {

constexpr int barWidth = 60;

struct CopyState {
    // Read by the progress callback while the copy runs.
    int barRow;
    uint32_t totalBytes;
    uint32_t bytesDone;
    // The length each record's installed file had just before that record was
    // copied.  A piece of a split file need not follow the piece before it, so
    // this, not the position in the list, is what a recopy goes back to.
    uint32_t pieceStart[FILE_LIST_MAX];
};
ProgramState<CopyState> progress;

bool appendsToEarlierPiece(const FileListEntry& entry) {
    return entry.isContinuation && entry.isCompressed;
}

// The installed sizes of the list are exact (the packer writes them so), so
// each piece adds exactly its installed size and a finished file has the sum
// of its pieces': a stream damaged in a way that still decodes shows here.  A
// distribution whose listed sizes are not exact sets KVSIZECHECK=OFF in the
// environment.
bool sizesChecked() {
    const char* value = dosGetEnv("KVSIZECHECK");
    return value == nullptr || upperAscii(std::string(value)) != "OFF";
}

// Whether record i left its file at the length the list gives it.
bool pieceHasItsSize(uint16_t i) {
    long length = fileSize(installation->settings.destination, distribution->fileList[i].destName);
    return length >= 0 &&
           static_cast<uint64_t>(length) == static_cast<uint64_t>(progress->pieceStart[i]) +
                                                distribution->fileList[i].installedSize;
}

// Cuts an installed file back to a length (DOS cuts a file at the position
// of a write of nothing).  0 when the file cannot be opened or cut.
int cutInstalledFile(const char* destName, uint32_t length) {
    int handle = dosOpen(joinPath(installation->settings.destination, destName), DOS_WRITE);
    if (handle < 0) {
        return 0;
    }
    int cut =
        dosSeek(handle, static_cast<long>(length), DOS_SEEK_SET) == static_cast<long>(length) &&
        dosWrite(handle, "", 0) == 0;
    return dosClose(handle) == 0 && cut;
}

// Puts the installed files back as they were before record `restart` was
// copied, `current` (not before `restart`) being the last record copied or
// begun, so that the copy can go on from `restart` again: every file that the
// records from `restart` to `current` appended to is cut back, and the bytes
// done count only the records before `restart`.  0 when a file cannot be cut
// back (the destination cannot be written).
int rollBackCopy(uint16_t restart, uint16_t current) {
    // From the last record down, so that a file with several pieces in the
    // stretch ends at the length before the first of them.  A record that is
    // not a continuation creates its file afresh when it is copied again.
    for (uint16_t i = current + 1; i-- > restart;) {
        if (appendsToEarlierPiece(distribution->fileList[i]) &&
            !cutInstalledFile(distribution->fileList[i].destName, progress->pieceStart[i])) {
            return 0;
        }
    }
    progress->bytesDone = 0;
    for (uint16_t i = 0; i < restart; ++i) {
        progress->bytesDone += distribution->fileList[i].sourceSize;
    }
    return 1;
}

}  // namespace

void drawProgressBar(int row, int width, int filled) {
    conTextAttr(activeScheme->barAttr);
    conGotoXY(static_cast<int>((static_cast<unsigned>(windowWidth()) - width) / 2 + 1), row);
    int i = 0;
    for (; i < filled; ++i) {
        conPutch(0xDB);
    }
    for (; i < width; ++i) {
        conPutch(0xB0);
    }
}

void copyProgress(uint32_t bytesRead) {
    // Nothing to copy is all copied.
    uint64_t filled = barWidth;
    if (progress->totalBytes != 0) {
        // In 64 bits: the 32-bit product wraps past 71,582,788 bytes, which
        // a distribution on folders or disk images passes.
        uint64_t done = static_cast<uint64_t>(progress->bytesDone) + bytesRead;
        filled = done * barWidth / progress->totalBytes;
    }
    // Listed sizes smaller than the real files must not push the bar past
    // its ruler.
    if (filled > barWidth) {
        filled = barWidth;
    }
    drawProgressBar(progress->barRow, barWidth, static_cast<int>(filled));
}

int copyAllFiles(int column, int row) {
    InstallSettings& settings = installation->settings;
    drawProgressBar(progress->barRow, barWidth, 0);
    dosSetCriticalHandler(floppyErrorHandler);
    if (!makeDirectoryPath(settings.destination)) {
        dosExit(1);
    }
    bool small = diskTotalBytes(settings.sourceRoot) < SMALL_SET_DISK_BYTES;
    settings.currentDisk = 1;
    progress->totalBytes = 0;
    for (uint16_t i = 0; i < distribution->fileCount; ++i) {
        progress->totalBytes += distribution->fileList[i].sourceSize;
    }
    progress->bytesDone = 0;
    bool checkSizes = sizesChecked();
    uint16_t i = 0;
    while (i < distribution->fileCount) {
        const FileListEntry& entry = distribution->fileList[i];
        conGotoXY(column, row);
        conTextAttr(activeScheme->fieldAttr);
        conPrintf("%-13.13s", entry.destName);
        int disk = small ? entry.diskSmallSet : entry.diskLargeSet;
        if (disk != settings.currentDisk) {
            insertDiskPrompt(disk);
            settings.currentDisk = static_cast<uint16_t>(disk);
        }
        progress->pieceStart[i] = 0;
        if (appendsToEarlierPiece(entry)) {
            long length = fileSize(settings.destination, entry.destName);
            progress->pieceStart[i] = length < 0 ? 0 : static_cast<uint32_t>(length);
        }
        int result;
        if (entry.isCompressed) {
            result = copyCompressedFile(settings.sourceRoot, entry.sourceName, settings.destination,
                                        entry.destName, entry.isContinuation, copyProgress);
        } else {
            result = copyPlainFile(settings.sourceRoot, entry.sourceName, settings.destination,
                                   entry.destName, copyProgress);
        }
        if (result == COPY_OK && checkSizes && !pieceHasItsSize(i)) {
            result = COPY_DAMAGED_SOURCE;
        }
        if (result == COPY_DAMAGED_SOURCE) {
            // A source that does not decode is a bad disk, not a full drive:
            // the user is asked for the disk, the file loses what the damaged
            // piece wrote, and that piece is copied again.  The pieces before
            // it decoded whole and stay.
            missingFilePrompt();
            if (!rollBackCopy(i, i)) {
                return COPY_WRITE_FAILED;
            }
            continue;
        }
        if (result != COPY_OK) {
            return result;
        }
        progress->bytesDone += entry.sourceSize;
        ++i;
    }
    if (settings.currentDisk != 1) {
        insertDiskPrompt(1);
        settings.currentDisk = 1;
    }
    return 0;
}

void copyPage() {
    showStatus(STATUS_F3_ESC_ENTER);
    openPageWindow();
    wrapText(
        "The installation program will now copy and decompress files from the distribution "
        "disk.");
    conPuts("\r\n\n");
    if (promptKey("Press Enter to copy files") == KEY_ESC) {
        installation->nextPage = modifyFilesPage;
        return;
    }
    // The label and the name field, 13 columns each, centred together.
    conGotoXY((windowWidth() - 26) / 2 + 1, conWhereY());
    conPuts("Now copying: ");
    int nameColumn = conWhereX();
    int nameRow = conWhereY();
    conPuts("\r\n\n");
    centreText("Percent completed:");
    conPuts("\r\n");
    centreText("  0%                                                              100%");
    progress->barRow = conWhereY();
    showStatus(STATUS_NONE);
    int result = copyAllFiles(nameColumn, nameRow);
    if (result == 1) {
        driveFullPrompt();
        installation->nextPage = destinationPage;
        return;
    }
    installation->nextPage = modifyingPage;
}
