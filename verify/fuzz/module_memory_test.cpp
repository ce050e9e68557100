// The module's state as the fuzz targets keep it: the host's writes reach
// the module and a restore puts them back; two ends of a run differ where
// either the buffers or the rest differ; a write of the module into a
// result buffer, or into its state while that is read-only, stops there.
#include <gtest/gtest.h>

#include "module_memory.h"
#include "program/frame/frame.h"

using fuzz::ModuleMemory;

namespace {

class ModuleMemoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool kept = (ModuleMemory::KeepLoaded(), true);  // once a process, as a fuzz target does
        (void)kept;
    }
    void SetUp() override { ModuleMemory::RestoreLoaded(); }
};

TEST_F(ModuleMemoryTest, WhatTheHostWritesTheModuleReadsUntilTheRestore)
{
    ModuleMemory::ForHost(BUFFER_VUP)[3].value = 2.5;
    EXPECT_EQ(g_resultBuffers[BUFFER_VUP][3].value, 2.5);
    ModuleMemory::RestoreLoaded();
    EXPECT_EQ(g_resultBuffers[BUFFER_VUP][3].value, 0.0);
    EXPECT_EQ(g_resultBuffers[BUFFER_VUP][3].siteIndex, -1);
}

TEST_F(ModuleMemoryTest, TwoEndsDifferWhereTheirStatesDo)
{
    ModuleMemory::End end;
    ModuleMemory::ForHost(BUFFER_IOFF_VCC)[5].siteIndex = 1;
    g_sites.active[1] = 1;
    ModuleMemory::CaptureEnd(end);
    EXPECT_EQ(ModuleMemory::FirstDifference(end), -1);

    const struct {
        const char* what;
        void (*run)();  // the second run, from the state as loaded
        const char* differsAt;
    } cases[] = {
        {"the same", [] { ModuleMemory::ForHost(BUFFER_IOFF_VCC)[5].siteIndex = 1; g_sites.active[1] = 1; }, nullptr},
        {"another record", [] { ModuleMemory::ForHost(BUFFER_IOFF_VCC)[6].siteIndex = 1; g_sites.active[1] = 1; },
         "g_resultBuffers"},
        {"a buffer only one run wrote", [] {
             ModuleMemory::ForHost(BUFFER_IOFF_VCC)[5].siteIndex = 1;
             (void)ModuleMemory::ForHost(BUFFER_VDOWN);
             g_sites.active[1] = 1;
         }, "g_resultBuffers"},
        {"the site state", [] { ModuleMemory::ForHost(BUFFER_IOFF_VCC)[5].siteIndex = 1; }, "g_sites"},
    };
    for (const auto& c : cases) {
        ModuleMemory::RestoreLoaded();
        c.run();
        const long at = ModuleMemory::FirstDifference(end);
        if (!c.differsAt)
            EXPECT_EQ(at, -1) << c.what;
        else
            EXPECT_TRUE(at >= 0 && ModuleMemory::NameAt(at) == c.differsAt)
                << c.what << ": " << at << " " << (at >= 0 ? ModuleMemory::NameAt(at) : "");
    }
}

using ModuleMemoryDeathTest = ModuleMemoryTest;

TEST_F(ModuleMemoryDeathTest, AWriteOfTheModuleIntoAResultBufferStopsThere)
{
    EXPECT_DEATH(g_resultBuffers[BUFFER_VUP][3].value = 1.0,
                 "a result buffer changed although the host wrote nothing into it: buffer 1, record 3");
}

TEST_F(ModuleMemoryDeathTest, AWriteIntoTheStateWhileItIsReadOnlyStopsThere)
{
    EXPECT_DEATH(
        {
            const ModuleMemory::ReadOnly guard;
            g_sites.saved[0] = 3;
        },
        "changed module state: g_sites");
}

}  // namespace
