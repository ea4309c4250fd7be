// What a recording needs of the key-script syntax: comments, the machine's
// profile, any BIOS key word, the PC's characters in UTF-8, screenshots.
#include <gtest/gtest.h>

#include "platform/frontends/headless.h"

namespace {

std::vector<uint16_t> keysOf(const std::vector<ScriptToken>& tokens) {
    std::vector<uint16_t> keys;
    for (const ScriptToken& t : tokens) {
        if (t.kind == ScriptToken::Key) {
            keys.push_back(t.biosKey);
        }
    }
    return keys;
}

TEST(KeyScript, CommentsProfileHexKeysAndShots) {
    const std::string script =
        "# recorded by kinstall\n"
        "profile: demo-set=small mono   # the machine\n"
        "  profile: dos=3.30\n"
        "Enter # the first page\n"
        "snap key:0x3F00 key:0X8600 shot \"a#b\" # the end\n"
        "Esc";
    std::vector<ScriptToken> t;
    std::string err;
    std::string profile;
    ASSERT_TRUE(parseKeyScript(script, &t, &err, &profile)) << err;
    EXPECT_EQ(profile, "demo-set=small mono dos=3.30");
    ASSERT_EQ(t.size(), 9u);
    EXPECT_EQ(t[0].biosKey, 0x1C0D);
    EXPECT_EQ(t[1].kind, ScriptToken::Snap);
    EXPECT_EQ(t[2].biosKey, 0x3F00);
    EXPECT_EQ(t[3].biosKey, 0x8600);
    EXPECT_EQ(t[4].kind, ScriptToken::Shot);
    EXPECT_EQ(keysOf(t), (std::vector<uint16_t>{0x1C0D, 0x3F00, 0x8600, 'a', '#', 'b', 0x011B}));
    // Without a place for it, the profile is passed over.
    ASSERT_TRUE(parseKeyScript(script, &t, &err)) << err;
    EXPECT_EQ(t.size(), 9u);
}

TEST(KeyScript, BadRecordingTokensAreNamed) {
    const char* bad[] = {
        "Enter profile: mono",  // not at a line start
        "key:0x0000",           // no key
        "key:0x12345",          // more than a word
        "key:0xZZ",
        "\"price €5\"",  // not in the PC's set
        "€",
        "☺",         // the glyph of a control character: those have names or key:0xHHHH
        "\"\xC3\"",  // cut UTF-8
        "\xFF",
    };
    for (const char* script : bad) {
        std::vector<ScriptToken> t;
        std::string err;
        EXPECT_FALSE(parseKeyScript(script, &t, &err)) << script;
        EXPECT_NE(err.find("key script"), std::string::npos) << err;
    }
}

TEST(KeyScript, EveryKeyWordHasATokenThatReadsBack) {
    struct Case {
        uint16_t key;
        const char* token;
        uint16_t readBack;  // a character comes back without its scan code
    };
    const Case cases[] = {
        {0x1C0D, "Enter", 0x1C0D},      {0x3D00, "F3", 0x3D00},
        {0x3F00, "key:0x3F00", 0x3F00}, {0x4900, "key:0x4900", 0x4900},
        {0x1579, "y", 0x0079},          {0x0079, "y", 0x0079},
        {0x2B5C, "\\", 0x005C},         {0x0082, "é", 0x0082},
        {0x3920, "Space", 0x3920},      {0x0020, "key:0x0020", 0x0020},
        {0x0423, "key:0x0423", 0x0423}, {0x2822, "key:0x2822", 0x2822},
        {0x1E01, "key:0x1E01", 0x1E01}, {0x7400, "key:0x7400", 0x7400},
        {0x00FF, "key:0x00FF", 0x00FF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyScriptToken(c.key), c.token) << std::hex << c.key;
        std::vector<ScriptToken> t;
        std::string err;
        ASSERT_TRUE(parseKeyScript(keyScriptToken(c.key), &t, &err)) << err;
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].biosKey, c.readBack) << c.token;
    }
}

}  // namespace
