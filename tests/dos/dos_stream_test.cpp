// Text and binary streams: CR LF on writing, CR dropped and Ctrl-Z as the
// end on reading, fgets limits, append, rewind, errors.
#include <cstring>

#include "platform/pc/program_state.h"
#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

// Checks DOS streams against the bytes on the host: input files are mostly written there and read
// through dosFgets, and output from streams is compared there byte for byte. readLines collects
// lines until dosFgets gives nullptr and returns a marker line if the stream does not open, so a
// failed open cannot look like an empty file. Output sits in a buffer until the stream is closed
// or the program state is reset, so the host file is compared after that. The instantiation at the
// end runs the tests on a folder and on an image.
std::vector<std::string> readLines(const char* path, const char* mode, int size = 256) {
    std::vector<std::string> lines;
    DosStream* s = dosFopen(path, mode);
    if (!s) {
        return {"<no stream>"};
    }
    std::vector<char> buf(static_cast<size_t>(size));
    while (dosFgets(buf.data(), size, s)) {
        lines.emplace_back(buf.data());
    }
    dosFclose(s);
    return lines;
}

// The expected lines keep their "\n", because dosFgets leaves it in the buffer. A line without one
// was ended by the end of the text.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> textLines;
};

TEST_P(DosOnBothBackends, TextReadingTable) {
    const ReadCase cases[] = {
        {"crlf", "one\r\ntwo\r\n", {"one\n", "two\n"}},
        {"bare lf", "one\ntwo", {"one\n", "two"}},
        {"lone cr dropped", "a\rb\r\n", {"ab\n"}},
        {"ctrl-z ends the text", "one\r\n\x1atwo\r\n", {"one\n"}},
        {"ctrl-z mid-line",
         "ab\x1a"
         "cd\r\n",
         {"ab"}},
        {"ctrl-z only", "\x1a", {}},
        {"empty", "", {}},
        {"no line end", "last", {"last"}},
        {"blank lines", "\r\n\r\nx", {"\n", "\n", "x"}},
    };
    for (const ReadCase& c : cases) {
        // The same file is rewritten for each case, and then read as "r" and "rt", which must give
        // the same lines.
        writeHostFile(cDir + "/IN.TXT", c.bytes);
        EXPECT_EQ(readLines("C:\\IN.TXT", "r"), c.textLines) << c.name;
        EXPECT_EQ(readLines("C:\\IN.TXT", "rt"), c.textLines) << c.name;
    }
}

TEST_P(DosOnBothBackends, BinaryReadingKeepsEveryByte) {
    // The length 6 counts a, CR, LF, Ctrl-Z, b and LF. The literal is split because "\x1ab" would
    // take the b as another hex digit.
    writeHostFile(cDir + "/IN.BIN", std::string("a\r\n\x1a"
                                                "b\n",
                                                6));
    std::vector<std::string> lines = readLines("C:\\IN.BIN", "rb");
    // Lines still end at LF in binary mode, but CR stays and Ctrl-Z is a byte like the others.
    EXPECT_EQ(lines, (std::vector<std::string>{"a\r\n",
                                               "\x1a"
                                               "b\n"}));
}

TEST_P(DosOnBothBackends, FgetsStopsAtSizeLessOne) {
    writeHostFile(cDir + "/IN.TXT", "abcdefgh\r\nxy\r\n");
    // A size of 4 leaves three characters and the terminator. The third piece is g, h and LF: the
    // dropped CR takes up no room.
    EXPECT_EQ(readLines("C:\\IN.TXT", "r", 4),
              (std::vector<std::string>{"abc", "def", "gh\n", "xy\n"}));
    DosStream* s = dosFopen("C:\\IN.TXT", "r");
    char buf[4];
    // With size 0 there is no room even for the terminator, so the answer is nullptr. Size 1 gives
    // an empty string, which is not the end of the file.
    EXPECT_EQ(dosFgets(buf, 0, s), nullptr);
    EXPECT_EQ(dosFgets(buf, 1, s), buf);
    EXPECT_STREQ(buf, "");
    dosFclose(s);
}

TEST_P(DosOnBothBackends, TextWritingTurnsLfIntoCrLf) {
    DosStream* s = dosFopen("C:\\OUT.TXT", "w");
    ASSERT_NE(s, nullptr);
    EXPECT_GE(dosFputs("PATH C:\\DOS\n", s), 0);
    // "set KVNIMBRA=C:\KVNIMBRA" has 24 characters and the LF makes 25. The CR added on the way to
    // the file is not counted.
    EXPECT_EQ(dosFprintf(s, "set %s=%s\n", "KVNIMBRA", "C:\\KVNIMBRA"), 25);
    EXPECT_GE(dosFputs("no end", s), 0);
    EXPECT_EQ(dosFclose(s), 0);
    EXPECT_EQ(readHostFile(cDir + "/OUT.TXT"),
              "PATH C:\\DOS\r\nset KVNIMBRA=C:\\KVNIMBRA\r\nno end");

    s = dosFopen("C:\\OUT.BIN", "wb");
    dosFputs("a\nb\n", s);
    dosFclose(s);
    EXPECT_EQ(readHostFile(cDir + "/OUT.BIN"), "a\nb\n");
}

TEST_P(DosOnBothBackends, AppendAddsAtTheEndAndDropsAClosingCtrlZ) {
    writeHostFile(cDir + "/CONFIG.SYS", "FILES=8\r\n\x1a");
    DosStream* s = dosFopen("C:\\CONFIG.SYS", "a");
    ASSERT_NE(s, nullptr);
    dosFputs("files=10\n", s);
    dosFclose(s);
    // The closing Ctrl-Z has to go: a line added behind it would lie past the end of the text for
    // a reader in text mode.
    EXPECT_EQ(readHostFile(cDir + "/CONFIG.SYS"), "FILES=8\r\nfiles=10\r\n");

    s = dosFopen("C:\\NEW.SYS", "at");  // appending to nothing creates the file
    ASSERT_NE(s, nullptr);
    dosFputs("x\n", s);
    dosFclose(s);
    EXPECT_EQ(readHostFile(cDir + "/NEW.SYS"), "x\r\n");

    writeHostFile(cDir + "/B.BIN", "z\x1a");
    s = dosFopen("C:\\B.BIN", "ab");
    dosFputs("q", s);
    dosFclose(s);
    // In binary mode the Ctrl-Z is data, so it stays and the new byte follows it.
    EXPECT_EQ(readHostFile(cDir + "/B.BIN"), "z\x1aq");
}

TEST_P(DosOnBothBackends, RewindReadsAgainFromTheStart) {
    writeHostFile(cDir + "/IN.TXT", "first\r\nsecond\r\n\x1a");
    DosStream* s = dosFopen("C:\\IN.TXT", "r");
    char buf[32];
    // Reads on until the Ctrl-Z has ended the text, so the rewind has to clear that end as well as
    // move back.
    while (dosFgets(buf, sizeof buf, s)) {
    }
    dosRewind(s);
    ASSERT_NE(dosFgets(buf, sizeof buf, s), nullptr);
    EXPECT_STREQ(buf, "first\n");
    EXPECT_EQ(dosFerror(s), 0);
    // Handles 0 to 4 are the standard ones of a DOS program, so a file that it opens gets 5 or
    // more.
    EXPECT_GE(dosFileno(s), 5);
    dosFclose(s);

    s = dosFopen("C:\\W.TXT", "w");
    dosFputs("gone\n", s);
    // The next text goes to the start of the file. Both lines are six bytes long with their CR LF,
    // so nothing of the first one is left over.
    dosRewind(s);
    dosFputs("kept\n", s);
    dosFclose(s);
    EXPECT_EQ(readHostFile(cDir + "/W.TXT"), "kept\r\n");
}

TEST_P(DosOnBothBackends, StreamModesAndMisuse) {
    writeHostFile(cDir + "/IN.TXT", "x");
    EXPECT_EQ(dosFopen("C:\\IN.TXT", "r+"), nullptr);
    EXPECT_EQ(dosFopen("C:\\IN.TXT", "q"), nullptr);
    EXPECT_EQ(dosFopen("C:\\IN.TXT", ""), nullptr);
    EXPECT_EQ(dosFopen("C:\\MISSING.TXT", "r"), nullptr);
    DosStream* s = dosFopen("C:\\IN.TXT", "r");
    EXPECT_EQ(dosFputs("no", s), -1);  // opened for reading
    EXPECT_EQ(dosFprintf(s, "%d", 1), -1);
    char line[8];
    // The two refused writes must not have disturbed the stream: it still reads from the start.
    ASSERT_NE(dosFgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "x");
    EXPECT_EQ(dosFclose(s), 0);
    EXPECT_EQ(dosFclose(nullptr), -1);
    EXPECT_EQ(readHostFile(cDir + "/IN.TXT"), "x");
}

TEST_P(DosOnBothBackends, LongTextStreamsThroughTheBuffer) {
    std::string content;
    for (int i = 0; i < 100000; ++i) {
        content += "line " + std::to_string(i) + "\r\n";
    }
    writeHostFile(cDir + "/BIG.TXT", content);
    dosClearFaults();
    DosStream* in = dosFopen("C:\\BIG.TXT", "r");
    DosStream* out = dosFopen("C:\\COPY.TXT", "w");
    char line[128];
    int count = 0;
    while (dosFgets(line, sizeof line, in)) {
        ++count;
        dosFputs(line, out);
    }
    EXPECT_EQ(dosFclose(in), 0);
    EXPECT_EQ(dosFclose(out), 0);
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(readHostFile(cDir + "/COPY.TXT"), content);
    // Buffered: one DOS read per buffer, not per line.
    int reads = dosOpCount('C', DosOp::Read);
    // The file has 1,188,890 bytes, so fewer than 10,000 reads means well over 100 bytes for each.
    // More than one read shows that it is not taken in as a whole.
    EXPECT_LT(reads, 100000 / 10);
    EXPECT_GT(reads, 1);
}

}  // namespace
}  // namespace dostest

namespace dostest {
namespace {

TEST_P(DosOnBothBackends, ProgramStartFlushesAndClosesWhatTheLastProgramLeftOpen) {
    DosStream* s = dosFopen("C:\\LEFT.TXT", "w");
    ASSERT_NE(s, nullptr);
    dosFputs("unflushed\n", s);
    EXPECT_EQ(readHostFile(cDir + "/LEFT.TXT"), "");  // still in the buffer
    programStateResetAll();
    EXPECT_EQ(readHostFile(cDir + "/LEFT.TXT"), "unflushed\r\n");
    // The pointer is left over from before the reset. Closing it must fail and not touch the file
    // again.
    EXPECT_EQ(dosFclose(s), -1);  // no longer a stream of this program
    // 5 is the first handle after the standard ones, so getting it here shows that the reset
    // released the handle along with the stream.
    EXPECT_EQ(dosOpen("C:\\LEFT.TXT", DOS_READ), 5);
}

// Gives the parameterised tests above their two values. Each of them runs once for each backend.
INSTANTIATE_TEST_SUITE_P(Streams, DosOnBothBackends,
                         ::testing::Values(Backend::Folder, Backend::Image), backendName);

}  // namespace
}  // namespace dostest
