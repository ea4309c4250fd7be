// Buffered text and binary streams over DOS handles, as the C runtime of a
// DOS program gives them: every buffer fill or flush is one DOS read or write.
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/dos/dos_internal.h"

struct DosStream {
    int handle = -1;
    bool text = true;
    bool writing = false;
    bool append = false;
    bool error = false;
    bool atEnd = false;                    // end of file, or the Ctrl-Z that ends a text
    static constexpr size_t BUFFER = 512;  // the runtime's BUFSIZ
    char buf[BUFFER];
    size_t pos = 0;
    size_t len = 0;
};

namespace {

constexpr char CTRL_Z = 26;
std::set<DosStream*> openStreams;
// Streams a program still holds when the machine itself goes away.
struct ReleaseAtExit {
    ~ReleaseAtExit() { dosi::discardAllStreams(false); }
} releaseAtExit;

bool known(DosStream* s) {
    return s && openStreams.count(s) != 0;
}

bool flush(DosStream* s) {
    if (!s->writing || s->len == 0) {
        return !s->error;
    }
    if (s->append) {
        dosSeek(s->handle, 0, DOS_SEEK_END);
    }
    int n = dosWrite(s->handle, s->buf, static_cast<unsigned>(s->len));
    bool ok = n == static_cast<int>(s->len);
    s->len = 0;
    if (!ok) {
        s->error = true;
    }
    return ok;
}

bool put(DosStream* s, char c) {
    if (s->len == DosStream::BUFFER && !flush(s)) {
        return false;
    }
    s->buf[s->len++] = c;
    return true;
}

// Text as it stands; a text stream writes CR LF for each LF.
bool putText(DosStream* s, const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (s->text && text[i] == '\n' && !put(s, '\r')) {
            return false;
        }
        if (!put(s, text[i])) {
            return false;
        }
    }
    return true;
}

// Next byte of the stream, CR dropped and Ctrl-Z the end in text mode; -1 at the end.
int next(DosStream* s) {
    for (;;) {
        if (s->atEnd) {
            return -1;
        }
        if (s->pos == s->len) {
            int n = dosRead(s->handle, s->buf, DosStream::BUFFER);
            s->pos = 0;
            s->len = n > 0 ? static_cast<size_t>(n) : 0;
            if (n <= 0) {
                s->atEnd = true;
                s->error = s->error || n < 0;
                return -1;
            }
        }
        char c = s->buf[s->pos++];
        if (s->text && c == '\r') {
            continue;
        }
        if (s->text && c == CTRL_Z) {
            s->atEnd = true;
            return -1;
        }
        return static_cast<unsigned char>(c);
    }
}

// A text file to be appended to loses the Ctrl-Z that ends it, or what is
// appended would stand behind the end of the text.
void dropTrailingCtrlZ(int handle) {
    long size = dosSeek(handle, 0, DOS_SEEK_END);
    if (size <= 0) {
        return;
    }
    char last = 0;
    if (dosSeek(handle, size - 1, DOS_SEEK_SET) == size - 1 && dosRead(handle, &last, 1) == 1 &&
        last == CTRL_Z) {
        dosSeek(handle, size - 1, DOS_SEEK_SET);
        dosWrite(handle, &last, 0);
    }
    dosSeek(handle, 0, DOS_SEEK_END);
}

}  // namespace

namespace dosi {

void discardAllStreams(bool flushFirst) {
    for (DosStream* s : openStreams) {
        if (flushFirst) {
            flush(s);
        }
        delete s;
    }
    openStreams.clear();
}

}  // namespace dosi

DosStream* dosFopen(const char* path, const char* mode) {
    if (!path || !mode || mode[0] == '\0' || !std::strchr("rwa", mode[0])) {
        return nullptr;
    }
    bool text = true;
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == 'b') {
            text = false;
        } else if (*m != 't') {
            return nullptr;  // no update modes: nothing here reads and writes one stream
        }
    }
    int handle = -1;
    if (mode[0] == 'r') {
        handle = dosOpen(path, DOS_READ);
    } else if (mode[0] == 'w') {
        handle = dosCreate(path, DOS_ATTR_NORMAL);
    } else {
        handle = dosOpen(path, DOS_READWRITE);
        if (handle < 0 && dosLastError() == DOSERR_FILE_NOT_FOUND) {
            handle = dosCreate(path, DOS_ATTR_NORMAL);
        } else if (handle >= 0) {
            if (text) {
                dropTrailingCtrlZ(handle);
            } else {
                dosSeek(handle, 0, DOS_SEEK_END);
            }
        }
    }
    if (handle < 0) {
        return nullptr;
    }
    DosStream* s = new DosStream;
    s->handle = handle;
    s->text = text;
    s->writing = mode[0] != 'r';
    s->append = mode[0] == 'a';
    openStreams.insert(s);
    return s;
}

int dosFclose(DosStream* stream) {
    if (!known(stream)) {
        return -1;
    }
    // Data lost by an earlier failed write makes the close fail too.
    bool ok = flush(stream) && !stream->error;
    ok = dosClose(stream->handle) == 0 && ok;
    openStreams.erase(stream);
    delete stream;
    return ok ? 0 : -1;
}

char* dosFgets(char* buffer, int size, DosStream* stream) {
    if (!known(stream) || !buffer || size <= 0 || stream->writing) {
        return nullptr;
    }
    int n = 0;
    while (n < size - 1) {
        int c = next(stream);
        if (c < 0) {
            break;
        }
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[n] = '\0';
    if (n == 0 && size > 1) {
        return nullptr;
    }
    return buffer;
}

int dosFputs(const char* text, DosStream* stream) {
    if (!known(stream) || !text || !stream->writing) {
        return -1;
    }
    size_t count = std::strlen(text);
    if (!putText(stream, text, count)) {
        return -1;
    }
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

int dosVfprintf(DosStream* stream, const char* fmt, va_list args) {
    if (!known(stream) || !fmt || !stream->writing) {
        return -1;
    }
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        return -1;
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    // The text may hold NUL bytes (%c of 0); each goes out as it stands.
    return putText(stream, out.data(), out.size()) ? n : -1;
}

int dosFprintf(DosStream* stream, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = dosVfprintf(stream, fmt, args);
    va_end(args);
    return n;
}

void dosRewind(DosStream* stream) {
    if (!known(stream)) {
        return;
    }
    flush(stream);
    dosSeek(stream->handle, 0, DOS_SEEK_SET);
    stream->pos = 0;
    stream->len = 0;
    stream->atEnd = false;
    stream->error = false;
}

int dosFerror(DosStream* stream) {
    return known(stream) && stream->error ? 1 : 0;
}

int dosFileno(DosStream* stream) {
    return known(stream) ? stream->handle : -1;
}
