// Interned instrument names: one id per name, whatever string carries it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tester/core/fixed_text.h"
#include "tester/core/instrument_state.h"

namespace vt {
namespace {

TEST(InstrumentNames, OneDenseIdPerName)
{
    InstrumentNames names;
    const NameId relay = names.intern("RL_5");
    const NameId channel = names.intern(std::string_view("PIN_OS"));
    EXPECT_EQ(relay.value, 0);
    EXPECT_EQ(channel.value, 1);
    EXPECT_EQ(names.intern(std::string("RL_5")), relay);
    EXPECT_EQ(names.find("PIN_OS"), channel);
    EXPECT_FALSE(names.find("RL_6").known());
    EXPECT_EQ(names.size(), 2) << "find adds nothing";
    EXPECT_EQ(names.name(channel), "PIN_OS");
    EXPECT_EQ(names.intern(static_cast<const char*>(nullptr)), names.intern(""));
}

char g_writableName[16] = "Trim_T1";  // in the image, but writable

// The program may hand over the same buffer with other text in it: the id
// must come from the text, never from the pointer alone, wherever the
// buffer lives (a writable array of the image's own too).
TEST(InstrumentNames, ReusedBufferGivesTheIdOfItsNewText)
{
    char onStack[16];
    auto onHeap = std::make_unique<char[]>(16);
    char* const buffers[] = {onStack, g_writableName, onHeap.get()};
    struct Case {
        const char* text;
        int id;
    } const cases[] = {{"Trim_T1", 0}, {"Trim_T2", 1}, {"Trim_T1", 0}, {"Trim_T", 2}, {"Trim_T2", 1}};
    for (char* buffer : buffers) {
        InstrumentNames names;
        for (const Case& c : cases) {
            std::strcpy(buffer, c.text);
            EXPECT_EQ(names.intern(buffer).value, c.id) << c.text;
            EXPECT_EQ(names.intern(buffer).value, c.id) << c.text << " a second time";
            EXPECT_EQ(names.find(static_cast<const char*>(buffer)).value, c.id) << c.text << " found";
        }
    }
}

// Only text that nothing can rewrite is trusted by its pointer alone.
TEST(InReadOnlyImage, OnlyALoadedImagesReadOnlyText)
{
    static const char literalArray[] = "PIN_OS";
    char onStack[8] = "PIN_OS";
    auto onHeap = std::make_unique<char[]>(8);
    std::strcpy(onHeap.get(), "PIN_OS");
    struct Case {
        const char* what;
        const void* text;
        std::size_t size;
        bool fixed;
    } const cases[] = {
        {"a string literal", "RL_BUSY", 8, true},
        {"a constant array", literalArray, sizeof literalArray, true},
        {"a writable array of the image", g_writableName, 8, false},
        {"the stack", onStack, sizeof onStack, false},
        {"the heap", onHeap.get(), 8, false},
        {"no text", nullptr, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InReadOnlyImage(c.text, c.size), c.fixed) << c.what;
}

TEST(InstrumentNames, ACopyIsAnotherTableWithTheSameIds)
{
    InstrumentNames names;
    names.intern("VCC");
    InstrumentNames copy = names;
    EXPECT_NE(copy.serial(), names.serial());
    EXPECT_EQ(copy.find("VCC"), names.find("VCC"));
    copy.intern("IOVDD");
    EXPECT_FALSE(names.find("IOVDD").known());
}

TEST(InstrumentState, ByNameHasOnlyWhatWasSet)
{
    InstrumentState st;
    const NameId open = st.id("RL_1");  // named, never set
    st.relays[st.id("RL_5")] = true;
    EXPECT_TRUE(st.relayClosed("RL_5"));
    EXPECT_FALSE(st.relayClosed(open));
    EXPECT_FALSE(st.relayClosed("RL_9")) << "a name never seen";
    int present = 0;
    st.relays.forEach([&](bool&) { ++present; });
    EXPECT_EQ(present, 1);
    EXPECT_EQ(st.channel("PIN_OS"), nullptr);
    EXPECT_EQ(st.selectedLevels(), nullptr);
}

}  // namespace
}  // namespace vt
