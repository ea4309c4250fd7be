// The program's side of DOS that is not about drives: environment, version,
// heap and paragraph memory, the critical-error hook and program start.
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "platform/dos/control.h"
#include "platform/dos/dos_internal.h"
#include "platform/pc/console.h"
#include "platform/pc/program_state.h"

namespace dosi {

namespace {

// Sorted by name, which gives dosEnvironmentStrings its order. Names are compared exactly, so
// upper and lower case make different variables.
std::map<std::string, std::string> environment;
// Size asked for, by block: dosHeapFree takes the same amount off heapInUse that dosHeapAlloc
// added.
std::unordered_map<void*, size_t> heapBlocks;
uint64_t heapInUse = 0;
std::unordered_map<void*, unsigned> paragraphBlocks;
uint64_t paragraphsInUse = 0;
// Blocks a program still holds when the machine itself goes away.
struct ReleaseAtExit {
    // Static objects are destroyed in reverse order, so this runs while the two block maps
    // declared above still exist.
    ~ReleaseAtExit() { resetMemory(); }
} releaseAtExit;
// Never null, as dosSetCriticalHandler swaps null for the default; it can be called without a
// check.
CriticalErrorHandler criticalHandler = dosDefaultCriticalHandler;

}  // namespace

void resetMemory() {
    for (auto& [block, size] : heapBlocks) {
        std::free(block);
    }
    heapBlocks.clear();
    heapInUse = 0;
    for (auto& [block, paragraphs] : paragraphBlocks) {
        std::free(block);
    }
    paragraphBlocks.clear();
    paragraphsInUse = 0;
}

// Called when the machine boots; dosProgramStart leaves the environment alone, so variables last
// from one program to the next.
void resetEnvironment() {
    environment.clear();
}

}  // namespace dosi

using namespace dosi;

const char* dosGetEnv(const char* name) {
    if (!name) {
        return nullptr;
    }
    auto it = environment.find(name);
    // The pointer leads into the map and holds only until the variable is set again, removed or
    // reset.
    return it == environment.end() ? nullptr : it->second.c_str();
}

std::vector<std::string> dosEnvironmentStrings() {
    std::vector<std::string> strings;
    for (const auto& [name, value] : environment) {
        strings.push_back(name + "=" + value);
    }
    return strings;
}

void dosSetEnv(const char* name, const char* value) {
    if (!name || !*name) {
        return;
    }
    // An empty value still makes an entry: dosGetEnv then returns an empty string, not null.
    if (value) {
        environment[name] = value;
    } else {
        environment.erase(name);
    }
}

void dosGetVersion(int* major, int* minor) {
    *major = machineProfile().dosMajor;
    *minor = machineProfile().dosMinor;
}

void* dosHeapAlloc(size_t bytes) {
    uint64_t limit = machineProfile().heapLimit;
    // Subtracting from the limit avoids overflow in a sum, and the first test keeps the
    // subtraction from wrapping. With a limit of 1000 and 600 in use, 400 bytes pass and 401 fail.
    // A limit of 0 means none.
    if (limit != 0 && (bytes > limit || heapInUse > limit - bytes)) {
        return nullptr;
    }
    // malloc(0) may return null, which would look like exhaustion; the block still counts as 0
    // bytes.
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block) {
        return nullptr;
    }
    heapBlocks[block] = bytes;
    heapInUse += bytes;
    return block;
}

void dosHeapFree(void* block) {
    auto it = heapBlocks.find(block);
    if (it == heapBlocks.end()) {
        return;  // not ours, or given back already
    }
    heapInUse -= it->second;
    heapBlocks.erase(it);
    std::free(block);
}

void* dosAllocParagraphs(unsigned paragraphs) {
    uint64_t limit = machineProfile().dosMemoryLimit;
    if (limit != 0 && (paragraphs > limit || paragraphsInUse > limit - paragraphs)) {
        setError(DOSERR_NO_MEMORY);
        return nullptr;
    }
    void* block = std::calloc(paragraphs ? paragraphs : 1, 16);
    if (!block) {
        setError(DOSERR_NO_MEMORY);
        return nullptr;
    }
    paragraphBlocks[block] = paragraphs;
    paragraphsInUse += paragraphs;
    return block;
}

void dosFreeParagraphs(void* block) {
    auto it = paragraphBlocks.find(block);
    if (it == paragraphBlocks.end()) {
        // Null, a foreign block or a second free ends here with an error, where dosHeapFree stays
        // silent.
        setError(DOSERR_BAD_MEMORY_BLOCK);
        return;
    }
    paragraphsInUse -= it->second;
    paragraphBlocks.erase(it);
    std::free(block);
}

size_t dosParagraphBlocksInUse() {
    return paragraphBlocks.size();
}

CriticalErrorHandler dosGetCriticalHandler() {
    return criticalHandler;
}

void dosSetCriticalHandler(CriticalErrorHandler handler) {
    criticalHandler = handler ? handler : dosDefaultCriticalHandler;
}

int dosDefaultCriticalHandler(int errorCode, int ax) {
    const char* what = "General failure";
    switch (errorCode & 0xFF) {
        case CRIT_ERR_WRITE_PROTECT:
            what = "Write protect error";
            break;
        case CRIT_ERR_NOT_READY:
            what = "Not ready";
            break;
        case CRIT_ERR_READ_FAULT:
            what = "Read fault error";
            break;
        default:
            break;
    }
    std::string text = std::string("\r\n") + what;
    if (ax & 0x8000) {
        text += " error on device";
    } else {
        text += (ax & 0x100) ? " writing drive " : " reading drive ";
        // The remainder keeps the letter within A to Z: an ax of 0x102 gives "writing drive C".
        text += static_cast<char>('A' + (ax & 0xFF) % 26);
    }
    text += "\r\nAbort, Retry, Fail?";
    dosStdWrite(1, text.data(), text.size());
    for (;;) {
        int key = conGetch();
        // Left unread, the second code could pass for an answer: Insert sends 0x52, the letter R.
        if (key == 0) {
            conGetch();  // the scan code of an extended key
            continue;
        }
        int answer = -1;
        switch (key) {
            case 'a':
            case 'A':
                answer = CRIT_ABORT;
                break;
            case 'r':
            case 'R':
                answer = CRIT_RETRY;
                break;
            case 'f':
            case 'F':
                answer = CRIT_FAIL;
                break;
            default:
                break;
        }
        if (answer >= 0) {
            char echo[3] = {static_cast<char>(key), '\r', '\n'};
            dosStdWrite(1, echo, sizeof echo);
            return answer;
        }
    }
}

static void dosProgramStart() {
    // What the ended program's runtime would have flushed on its way out.
    discardAllStreams(true);
    // After the streams, whose last output needs their handles open.
    closeAllHandles();
    resetMemory();
    criticalHandler = dosDefaultCriticalHandler;
}

static const ProgramStartHook programStartHook(dosProgramStart);

// Only writes held data out; handles and memory stay for dosProgramStart to clear.
void dosProgramEnd() {
    flushDisks(-1);
}
