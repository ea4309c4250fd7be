// Any bytes as a key script and as a screen snapshot: the parsers end with
// an answer, never read or write outside the input, and what they accept
// holds together (a key's own token reads back as that key's character, a
// snapshot read in draws within its picture).
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "platform/frontends/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ScriptToken> tokens;
    std::string error;
    std::string profile;
    if (parseKeyScript(text, &tokens, &error, &profile)) {
        for (const ScriptToken& t : tokens) {
            if (t.kind != ScriptToken::Key) {
                continue;
            }
            std::vector<ScriptToken> again;
            if (!parseKeyScript(keyScriptToken(t.biosKey), &again, &error) || again.size() != 1 ||
                (again[0].biosKey & 0xFF) != (t.biosKey & 0xFF)) {
                std::abort();
            }
        }
    } else if (error.empty()) {
        std::abort();  // a refusal says why
    }
    ScreenState screen;
    if (parseSnapshot(text, &screen, &error)) {
        static CellFont font;  // empty glyphs: only the drawing's bounds are checked
        Picture p = renderScreen(screen, font);
        if (p.rgb.size() != static_cast<size_t>(PICTURE_WIDTH) * PICTURE_HEIGHT * 3) {
            std::abort();
        }
    }
    return 0;
}
