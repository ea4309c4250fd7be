// A run as one page: PNG in memory, base64, the page's screens with what was
// typed on them, and the collector that follows a headless run.
#include "platform/frontends/html_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include "tests/page/page_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/machine_events.h"
#include "tests/support/test_machine.h"

namespace kvpage {
namespace {

// The tests' own decoder, so that base64() isn't checked against itself. Each character adds six
// bits at the low end, and a byte is taken off the top once eight are waiting. For "Zg==", Z is 25
// and g is 32: 25 << 6 | 32 is 1632 with 12 bits held, and 1632 >> 4 gives 102, which is 'f'. The
// four bits left over are dropped.
std::string decodeBase64(const std::string& text) {
    static const std::string ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        size_t v = ALPHABET.find(c);
        if (v == std::string::npos) {
            continue;  // the padding
        }
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Bits already used are never cleared from the accumulator. The mask hides them, and
            // being unsigned it sheds them harmlessly at the top.
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string stringOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A function that returns a value can't use ASSERT, so a font that fails to load is recorded as a
// failure and an empty one is handed back. That one is static because the caller receives a
// reference.
const CellFont& font() {
    std::string error;
    const CellFont* f = packagedCellFont(&error);
    EXPECT_NE(f, nullptr) << error;
    static CellFont empty;
    return f ? *f : empty;
}

// The picture of a snapshot as the renderer draws it.
Picture drawn(const std::string& snapshot) {
    ScreenState state;
    std::string error;
    EXPECT_TRUE(parseSnapshot(snapshot, &state, &error)) << error;
    return renderScreen(state, font());
}

// Each element marked data-screen, by its number, with its HTML.
std::vector<std::pair<std::string, std::string>> screensOf(const std::string& page) {
    std::vector<std::pair<std::string, std::string>> out;
    // [\s\S] is used because a dot doesn't match a newline in this regex grammar. The lazy *?
    // stops at the nearest closing tag; a greedy one would swallow all the sections as one. The
    // "re" delimiter is needed since the pattern itself contains )".
    std::regex section(R"re(<section[^>]*data-screen="(\d+)"[^>]*>([\s\S]*?)</section>)re");
    for (std::sregex_iterator it(page.begin(), page.end(), section), end; it != end; ++it) {
        out.emplace_back((*it)[1], (*it)[2]);
    }
    return out;
}

TEST(PageParts, Base64OfTheStandardsExamples) {
    // Inputs of zero to six bytes cover every remainder modulo three, and so each amount of
    // padding. The last row adds a zero byte, bytes above 0x7F and the characters + and /. Its
    // length is given because a plain literal would end at the leading zero.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\xFE\x3F", 4), "AP/+Pw=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64(std::vector<uint8_t>(bytes.begin(), bytes.end())), text) << text;
    }
}

TEST(PageParts, PngInMemoryReadsBackToThePicture) {
    Picture p = drawn(snapshotShowing("A picture in memory", 0x4E));
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(encodePng(p, &png, &error)) << error;
    Pixels back = decodePng(stringOf(png));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 720u);
    EXPECT_EQ(back.height, 400u);
    EXPECT_EQ(back.rgb, p.rgb);

    // A picture with nothing in it is refused with a message, not encoded as an empty file.
    Picture none;
    EXPECT_FALSE(encodePng(none, &png, &error));
    EXPECT_EQ(error, "no picture to encode");
}

TEST(PageParts, HtmlEscapes) {
    // The apostrophe passes through unchanged, so escaped text belongs in double-quoted
    // attributes, not single-quoted ones.
    EXPECT_EQ(htmlEscape("a<b>&\"c\"'"), "a&lt;b&gt;&amp;&quot;c&quot;'");
}

class Page : public ::testing::Test {
   protected:
    // Built afresh for each test, so a test may alter its copy. The second screen carries
    // characters that need escaping and several tokens; the last has nothing typed and the name
    // that gets a caption of its own.
    std::vector<PageScreen> screens = {
        {"01.txt", snapshotShowing("The first screen", 0x1F), {"Enter"}},
        {"02.txt", snapshotShowing("The second screen", 0x4E), {"\"<b>&\"", "disk:A=2", "Esc"}},
        {"exit.txt", snapshotShowing("C:\\>", 0x07), {}},
    };
};

TEST_F(Page, EachScreenIsItsPictureWithWhatWasTypedBeneath) {
    std::string page = htmlPage("kinstall: <a test>", screens, {}, font());
    // Searching backwards from position 0 can only match there, which makes this a "starts with"
    // check.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<title>kinstall: &lt;a test&gt;</title>"), std::string::npos);
    auto found = screensOf(page);
    // Has to stop the test on a mismatch, since the loop indexes both lists with the same k.
    ASSERT_EQ(found.size(), screens.size());
    for (size_t k = 0; k < found.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string& html = found[k].second;
        EXPECT_EQ(found[k].first, std::to_string(k + 1));
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(html, m, std::regex(R"re(src="data:image/png;base64,([^"]*)")re")));
        // Undoes the page's steps in reverse, base64 then PNG, and compares the pixels with a
        // fresh drawing of the same snapshot.
        Pixels pixels = decodePng(decodeBase64(m[1]));
        ASSERT_TRUE(pixels.ok);
        EXPECT_EQ(pixels.rgb, drawn(screens[k].snapshot).rgb);
        // What was typed comes after the picture.
        size_t picture = html.find("<img");
        for (const std::string& token : screens[k].typed) {
            size_t at = html.find("<kbd>" + htmlEscape(token) + "</kbd>");
            // Both checks are needed: npos is larger than any position, so a missing token would
            // pass the second one alone.
            EXPECT_NE(at, std::string::npos) << token;
            EXPECT_GT(at, picture) << token;
        }
    }
    EXPECT_NE(found[0].second.find("Screen 1 of 3 (01.txt)"), std::string::npos);
    // Tokens follow each other with nothing between their elements, in the order they were typed.
    EXPECT_NE(found[1].second.find("<kbd>&quot;&lt;b&gt;&amp;&quot;</kbd><kbd>disk:A=2</kbd>"),
              std::string::npos);
    EXPECT_NE(found[2].second.find("at the end of the run (exit.txt)"), std::string::npos);
    // The text of each screen goes with its picture.
    EXPECT_NE(found[1].second.find("alt=\"The second screen\n\""), std::string::npos);
}

// Nothing outside the page is reached: every source and link is in the page.
TEST_F(Page, StandsAlone) {
    std::string page = htmlPage("kinstall", screens, {"Tab"}, font());
    // The equals sign must follow the name directly or after spaces, so data-screen="1" isn't
    // taken for a data attribute.
    std::regex reference(R"re(\b(src|href|action|poster|data)\s*=\s*"([^"]*)")re");
    int sources = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) {
        std::string target = (*it)[2];
        EXPECT_TRUE(target.rfind("data:", 0) == 0 || target.rfind("#", 0) == 0) << target;
        ++sources;
    }
    // One picture for each of the three screens. Without the count, a page in which the pattern
    // matched nothing would pass the loop above.
    EXPECT_EQ(sources, 3);
    // Ways to load something that the attribute pattern doesn't see, such as a style sheet's url(
    // or a script's fetch(.
    for (const char* outside :
         {"http:", "https:", "<link", "@import", "url(", "fetch(", "XMLHttpRequest", "<iframe"}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    EXPECT_NE(page.find("Typed before the first screen: <kbd>Tab</kbd>"), std::string::npos);
}

TEST_F(Page, AScreenThatCannotBeDrawnSaysSo) {
    // Text that doesn't parse as a snapshot. The screen keeps its section and number with a
    // message in place of the picture, and the one after it is still drawn.
    screens[1].snapshot = "cursor nowhere\n";
    auto found = screensOf(htmlPage("kinstall", screens, {}, font()));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].second.find("<img"), std::string::npos);
    EXPECT_NE(found[1].second.find("This screen cannot be drawn: "), std::string::npos);
    EXPECT_NE(found[2].second.find("<img"), std::string::npos);
}

// A sink that answers as it is told, to see the collector pass each snapshot on.
class Answering : public SnapshotSink {
   public:
    // Tests change this between calls to see that the collector returns the sink's answer and not
    // one of its own.
    bool answer = true;
    std::vector<std::string> names;
    bool snapshot(const std::string& name, const std::string&) override {
        names.push_back(name);
        return answer;
    }
};

using kvtest::diskEvent;
using kvtest::keyEvent;

// Input is filed under the latest snapshot, and what comes before the first one goes to
// typedBefore().
TEST(PageCollector, KeysAndDisksGoWithTheScreenTheyWereTypedOn) {
    Answering next;
    PageCollector c(&next);
    c.event(keyEvent(kvtest::TAB));
    EXPECT_TRUE(c.snapshot("01.txt", "one"));
    // Printable keys in a row are gathered into one quoted token, which Enter closes. The lone y
    // after it stays a bare y, while a lone space further down is quoted so that it can be seen.
    for (char ch : std::string("C:\\KVN")) {
        c.event(keyEvent(kvtest::key(ch)));
    }
    c.event(keyEvent(kvtest::ENTER));
    c.event(keyEvent(kvtest::key('y')));
    next.answer = false;
    // A refusal by the next sink doesn't drop the screen: three are still held at the end.
    EXPECT_FALSE(c.snapshot("02.txt", "two"));  // the answer of the next sink
    // Disk numbers count from 0 in the event and from 1 in the token, so 1 reads as A=2, and -1 is
    // an eject.
    c.event(diskEvent('A', 1));
    c.event(diskEvent('A', -1));
    c.event(keyEvent(0x3F00));
    c.event(keyEvent(kvtest::key(' ')));
    // Waiting isn't typing, so it must leave no token.
    c.event(kvtest::waitEvent());
    c.snapshot("exit.txt", "end");

    EXPECT_EQ(next.names, (std::vector<std::string>{"01.txt", "02.txt", "exit.txt"}));
    EXPECT_EQ(c.typedBefore(), std::vector<std::string>{"Tab"});
    ASSERT_EQ(c.screens().size(), 3u);
    EXPECT_EQ(c.screens()[0].snapshot, "one");
    EXPECT_EQ(c.screens()[0].typed, (std::vector<std::string>{"\"C:\\KVN\"", "Enter", "y"}));
    EXPECT_EQ(c.screens()[1].typed,
              (std::vector<std::string>{"disk:A=2", "eject:A", "key:0x3F00", "\" \""}));
    EXPECT_TRUE(c.screens()[2].typed.empty());
}

TEST(PageCollector, WritesThePageWholeOrSaysWhyNot) {
    kvtest::TempDir tmp;
    std::string path = tmp.path() + "/run.html";
    {
        // Made without a next sink, so the collector also has to work alone.
        PageCollector c;
        std::string error;
        ASSERT_TRUE(c.start(path, &error)) << error;
        c.snapshot("01.txt", snapshotShowing("Written", 0x1F));
        ASSERT_TRUE(c.write("kinstall: a test", &error)) << error;
    }
    std::string page = kvtest::readHostFile(path);
    EXPECT_EQ(screensOf(page).size(), 1u);
    EXPECT_NE(page.find("</html>\n"), std::string::npos);
    // Exactly one entry in the folder: the page itself, with no working file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                            std::filesystem::directory_iterator()),
              1);

    PageCollector c;
    std::string error;
    // Missing folders aren't created. The refusal comes from start(), before a run would have been
    // spent on a page that can't be written.
    EXPECT_FALSE(c.start(tmp.path() + "/no/such/folder/run.html", &error));
    EXPECT_NE(error.find("cannot write the page"), std::string::npos) << error;

    // A name a folder has is refused at the start; one a folder takes while
    // the run goes leaves nothing half written.
    std::filesystem::create_directories(tmp.path() + "/folder.html");
    EXPECT_FALSE(c.start(tmp.path() + "/folder.html", &error));
    EXPECT_NE(error.find("cannot write the page " + tmp.path() + "/folder.html: it is a folder"),
              std::string::npos)
        << error;
    ASSERT_TRUE(c.start(tmp.path() + "/taken.html", &error)) << error;
    // The folder can only take this name if start() left no file there. The file put inside means
    // it can't be removed as an empty folder to make way for the page.
    std::filesystem::create_directories(tmp.path() + "/taken.html");
    kvtest::writeHostFile(tmp.path() + "/taken.html/x", "x");
    EXPECT_FALSE(c.write("kinstall", &error));
    EXPECT_NE(error.find("taken.html"), std::string::npos) << error;
    // A set, because a directory is listed in no particular order. Neither the refused starts nor
    // the failed write may add a name to it.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"folder.html", "run.html", "taken.html"}));
}

}  // namespace
}  // namespace kvpage
