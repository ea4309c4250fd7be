// The programs of the emulated PC and their load.  A program file is an
// ordinary-looking DOS executable whose stub names the program it stands for;
// the machine looks that name up among the registered programs.
#include "platform/dos/program.h"

#include <cctype>
#include <cstring>
#include <map>

#include "platform/dos/control.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/pc/events.h"
#include "platform/pc/machine.h"
#include "platform/pc/program_state.h"
#include "platform/pc/text.h"

namespace {

// The stub's text line: this tag, the marker, CR LF.
const char MARKER_TAG[] = "KV-PROGRAM ";
enum { MARKER_MAX = 8, IMAGE_SIZE = 512, HEADER_SIZE = 32, MARKER_OFFSET = 0x80 };

std::map<std::string, ProgramMain>& registry() {
    static std::map<std::string, ProgramMain> programs;
    return programs;
}

bool isMarkerChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void putWord(std::string& image, size_t offset, unsigned value) {
    image[offset] = static_cast<char>(value & 0xFF);
    image[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace

void registerProgram(const char* marker, ProgramMain entry) {
    registry()[marker] = entry;
}

ProgramMain registeredProgram(const std::string& marker) {
    auto it = registry().find(marker);
    return it == registry().end() ? nullptr : it->second;
}

std::string programFileImage(const char* marker) {
    std::string image(IMAGE_SIZE, '\0');
    // An EXE header of one full 512-byte page, two header paragraphs, no
    // relocations, entry at the start of the load module.
    image[0] = 'M';
    image[1] = 'Z';
    putWord(image, 2, 0);  // bytes in the last page: the page is full
    putWord(image, 4, 1);  // pages
    putWord(image, 6, 0);  // relocations
    putWord(image, 8, HEADER_SIZE / 16);
    putWord(image, 10, 0x10);  // minimum extra paragraphs
    putWord(image, 12, 0xFFFF);
    putWord(image, 14, 0);      // SS
    putWord(image, 16, 0x100);  // SP
    putWord(image, 20, 0);      // IP
    putWord(image, 22, 0);      // CS
    putWord(image, 24, 0x1C);   // relocation table
    // Run on a real PC, the stub says where it belongs and ends with code 1:
    // push cs; pop ds; mov dx,msg; mov ah,9; int 21h; mov ax,4C01h; int 21h
    static const unsigned char stub[] = {0x0E, 0x1F, 0xBA, 0x0F, 0x00, 0xB4, 0x09, 0xCD,
                                         0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21, 0x90};
    std::memcpy(&image[HEADER_SIZE], stub, sizeof stub);
    static const char message[] = "This program runs only on the emulated PC.\r\n$";
    std::memcpy(&image[HEADER_SIZE + sizeof stub], message, sizeof message - 1);
    std::string line = std::string(MARKER_TAG) + marker + "\r\n";
    image.replace(MARKER_OFFSET, line.size(), line);
    return image;
}

namespace {

// Where a stand-in's tag begins, or npos.
size_t standInTag(const std::string& contents) {
    if (contents.size() < HEADER_SIZE || contents[0] != 'M' || contents[1] != 'Z') {
        return std::string::npos;
    }
    size_t tag = contents.find(MARKER_TAG, 0, sizeof MARKER_TAG - 1);
    return tag < IMAGE_SIZE ? tag : std::string::npos;
}

unsigned wordAt(const std::string& bytes, size_t offset) {
    return static_cast<unsigned char>(bytes[offset]) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
}

// The fields DOS loads an EXE by agree with each other: the last page is a
// part of a page, the header lies inside the image and its relocation table
// inside the header.
bool mzHeaderHoldsTogether(const std::string& head) {
    enum { FIXED_HEADER = 0x1C };
    if (head.size() < FIXED_HEADER || head[0] != 'M' || head[1] != 'Z') {
        return false;
    }
    unsigned lastPage = wordAt(head, 2);
    unsigned pages = wordAt(head, 4);
    unsigned relocations = wordAt(head, 6);
    unsigned headerBytes = wordAt(head, 8) * 16u;
    unsigned tableAt = wordAt(head, 24);
    uint32_t image = pages == 0 ? 0 : (pages - 1) * 512u + (lastPage == 0 ? 512u : lastPage);
    return lastPage < 512 && pages > 0 && headerBytes >= FIXED_HEADER && headerBytes <= image &&
           (relocations == 0 || tableAt + relocations * 4u <= headerBytes);
}

ForeignProgramRunner foreignRunner = nullptr;

}  // namespace

bool isDosProgram(const std::string& head, uint32_t fileSize, bool comFile) {
    if (fileSize == 0 || head.empty() || standInTag(head) != std::string::npos) {
        return false;
    }
    // DOS loads by the header, not by the name: a .COM file may be an EXE.
    return comFile || mzHeaderHoldsTogether(head);
}

void setForeignProgramRunner(ForeignProgramRunner runner) {
    foreignRunner = runner;
}

ForeignRun runForeignProgram(const std::string& path, const std::string& tail) {
    if (foreignRunner == nullptr) {
        ForeignRun notRun;
        notRun.why = path + " is a DOS program, and this PC has nothing to run it with";
        return notRun;
    }
    return foreignRunner(path, tail);
}

std::string programMarkerOf(const std::string& contents) {
    size_t tag = standInTag(contents);
    if (tag == std::string::npos) {
        return "";
    }
    size_t start = tag + sizeof MARKER_TAG - 1;
    size_t end = start;
    while (end < contents.size() && end - start < MARKER_MAX && isMarkerChar(contents[end])) {
        ++end;
    }
    if (end == start || contents.compare(end, 2, "\r\n") != 0) {
        return "";
    }
    std::string marker = contents.substr(start, end - start);
    return registeredProgram(marker) ? marker : "";
}

int runProgram(ProgramMain entry, const std::string& path, const std::vector<std::string>& args) {
    // DOS keeps the critical-error vector of the parent in the child's PSP
    // and puts it back when the child ends.
    CriticalErrorHandler parentHandler = dosGetCriticalHandler();
    programStateResetAll();

    std::vector<std::string> strings;
    strings.reserve(args.size() + 1);
    strings.push_back(upperAscii(path));
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    MachineEvent start;
    start.kind = EventKind::ProgramStart;
    start.text = strings.front();
    for (size_t i = 1; i < strings.size(); ++i) {
        start.detail += (i > 1 ? " " : "") + strings[i];
    }
    eventRecord(start);

    int code = 0;
    try {
        code = entry(static_cast<int>(strings.size()), argv.data());
    } catch (const ProgramExit& exit) {
        code = exit.code;
    } catch (...) {
        dosProgramEnd();
        dosSetCriticalHandler(parentHandler);
        dosEndOfProgram();
        throw;
    }
    dosProgramEnd();
    dosSetCriticalHandler(parentHandler);
    dosEndOfProgram();
    dosi::recordSystemFileChanges();
    MachineEvent end;
    end.kind = EventKind::ProgramEnd;
    end.text = strings.front();
    end.code = code & 0xFF;
    eventRecord(std::move(end));
    return code & 0xFF;
}
