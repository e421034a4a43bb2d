// The module object's life: made when the library loads, given up at Shutdown or unload.
#include "support/plugin_fixture.h"

#include "entry/handlers.h"
#include "module/process_state.h"

#include <VeskFoundation/VeskFoundation.h>
#include <hostsdk/records/format.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

// Declared here so that the ModuleReference tests can call the linked core library's DllMain as a
// plain function, with no load involved.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

namespace {

TEST(ModuleLifetime, ShutdownDestroysTheModuleObjectAndUnloadFindsNothing) {
    // The counters cover the whole process, so the tests compare against values taken before the
    // load instead of against fixed numbers.
    long before = Vesk::Module::LiveCount();
    long createdBefore = Vesk::Module::CreatedCount();
    hostsdk::Plugin plugin;
    ASSERT_TRUE(plugin.Load(SONDREL_PLUGIN_PATH));
    EXPECT_EQ(Vesk::Module::LiveCount(), before + 1);
    EXPECT_EQ(Vesk::Module::CreatedCount(), createdBefore + 1);
    EXPECT_EQ(plugin.Call(hostsdk::kShutdown, 0u, 0u), hostsdk::ResultDone);
    // Checked before the unload, which shows that Shutdown itself destroyed the object.
    EXPECT_EQ(Vesk::Module::LiveCount(), before);
    plugin.Unload();
    EXPECT_EQ(Vesk::Module::LiveCount(), before);
    // LiveCount alone would miss an object made and destroyed again during the unload;
    // CreatedCount does not go down, so it would show one.
    EXPECT_EQ(Vesk::Module::CreatedCount(), createdBefore + 1);
}

TEST(ModuleLifetime, UnloadWithoutShutdownDestroysTheModuleObject) {
    long before = Vesk::Module::LiveCount();
    long blocksBefore = Vesk::Allocator::OutstandingBlocks();
    {
        // The inner scope ends the plug-in's life without a Shutdown call, so the unload alone has
        // to destroy the object and its count.
        hostsdk::Plugin plugin;
        ASSERT_TRUE(plugin.Load(SONDREL_PLUGIN_PATH));
        EXPECT_EQ(Vesk::Module::LiveCount(), before + 1);
    }
    EXPECT_EQ(Vesk::Module::LiveCount(), before);
    EXPECT_EQ(Vesk::Allocator::OutstandingBlocks(), blocksBefore) << "the count's 4 bytes leaked";
}

TEST(ModuleLifetime, ReloadMakesANewModuleObject) {
    long created = Vesk::Module::CreatedCount();
    for (int i = 0; i < 3; ++i) {
        // Each round's plug-in is gone before the next load. If one stayed loaded, the next load
        // would only add a holder and make no object, and the total would fall short of 3.
        hostsdk::Plugin plugin;
        ASSERT_TRUE(plugin.Load(SONDREL_PLUGIN_PATH));
    }
    EXPECT_EQ(Vesk::Module::CreatedCount(), created + 3);
}

#if !defined(_WIN32)
// A host with a loader of its own: dlopen and dlclose, never LoadLibraryW. The load attaches
// the module (one module object, and a format description with its resources), our
// LoadLibraryW on top attaches nothing more, and dlclose detaches and destroys it.
TEST(ModuleLifetime, BareDlopenAttachesOnceAndDlcloseDetaches) {
    using R = hostsdk::FormatDescriptionRecord;
    const long live = Vesk::Module::LiveCount();
    const long created = Vesk::Module::CreatedCount();
    // The live count returns to the same level in both rounds while the created count grows: live
    // + 1 each time, but created + 1 and then created + 2.
    for (int round = 1; round <= 2; ++round) {
        void* library = dlopen(SONDREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        EXPECT_EQ(Vesk::Module::LiveCount(), live + 1) << "round " << round;
        EXPECT_EQ(Vesk::Module::CreatedCount(), created + round) << "round " << round;

        // Looked up again in each round, because an address from before dlclose may no longer be
        // mapped.
        auto entry = reinterpret_cast<hostsdk::ImportEntry>(dlsym(library, "xImportEntry"));
        ASSERT_NE(entry, nullptr);
        testing_support::GuardedRecord record(R::kSize);
        EXPECT_EQ(entry(hostsdk::kGetFormatDescription,
                        hostsdk::Host::Get().StandardParametersRecord(), 0, record.address()),
                  hostsdk::ResultNoError);
        const unsigned char* d = record.data();
        EXPECT_EQ(R::FourCC::Get(d), 0x57415645u);
        EXPECT_EQ(R::Flags::Get(d), 0xE604u);
        EXPECT_STREQ(reinterpret_cast<const char*>(d + 12), "Windows WAVE audio file");
        EXPECT_STREQ(reinterpret_cast<const char*>(d + 268), "Windows Waveform");
        const unsigned char extensions[] = {'w', 'a', 'v', 0, 'b', 'w', 'f', 0, 0};
        EXPECT_EQ(0, memcmp(d + 300, extensions, sizeof extensions)) << "round " << round;
        EXPECT_TRUE(record.UntouchedExcept({{0, 8}, {12, 24}, {268, 17}, {300, 9}}));

        {
            // A second holder of a library that is already loaded. Leaving the scope gives up this
            // hold only; the dlopen handle still keeps the module attached, so the object must
            // survive.
            hostsdk::Plugin plugin;
            ASSERT_TRUE(plugin.Load(SONDREL_PLUGIN_PATH));
            EXPECT_EQ(Vesk::Module::CreatedCount(), created + round) << "attached twice";
        }
        EXPECT_EQ(Vesk::Module::LiveCount(), live + 1) << "FreeLibrary of a module still held";

        // Gives up the last hold, which is what runs the detach.
        dlclose(library);
        EXPECT_EQ(Vesk::Module::LiveCount(), live) << "round " << round;
    }
}
#endif

// The core library linked into this test: its DllMain and ModuleReference, driven directly.
TEST(ModuleReference, ASecondHolderKeepsTheModuleObjectPastShutdown) {
    long before = Vesk::Module::LiveCount();
    // The test program's own module handle stands for the library's, since the code is linked in.
    ASSERT_TRUE(DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_ATTACH, nullptr));
    ASSERT_TRUE(sondrel::ModuleReference);
    EXPECT_EQ(sondrel::ModuleReference.UseCount(), 1);
    // The copy shares the object and its count, which goes from 1 to 2.
    sondrel::ModulePtr second = sondrel::ModuleReference;
    EXPECT_EQ(second.UseCount(), 2);

    // Shutdown empties ModuleReference and so takes away one of two references. The object lives
    // on through the other, with the count back at 1.
    EXPECT_EQ(sondrel::Shutdown(), hostsdk::ResultDone);
    EXPECT_FALSE(sondrel::ModuleReference);
    EXPECT_EQ(second.UseCount(), 1);
    EXPECT_EQ(Vesk::Module::LiveCount(), before + 1);

    EXPECT_EQ(sondrel::Shutdown(), hostsdk::ResultDone) << "a second Shutdown releases nothing";
    EXPECT_EQ(Vesk::Module::LiveCount(), before + 1);

    // Assigning an empty pointer drops the last reference and destroys the object, so the test
    // leaves no module behind for the next one.
    second = sondrel::ModulePtr();
    EXPECT_EQ(Vesk::Module::LiveCount(), before);
}

TEST(ModuleReference, SelfAssignmentKeepsTheObject) {
    long before = Vesk::Module::LiveCount();
    sondrel::ModulePtr ref;
    ASSERT_EQ(Vesk::Module::Create(GetModuleHandleW(nullptr), ref), 0);
    sondrel::ModulePtr& alias = ref;
    // The count is 1 here. An assignment that released the old object before taking the new one
    // would reach zero and destroy the very object it is about to keep.
    ref = alias;
    EXPECT_EQ(ref.UseCount(), 1);
    EXPECT_EQ(Vesk::Module::LiveCount(), before + 1);
}

TEST(ModuleReference, DetachAndOtherNotificationsDoNothing) {
    long before = Vesk::Module::LiveCount();
    // No attach precedes these calls, so even the process detach has no module object to give up.
    for (DWORD reason : {DLL_PROCESS_DETACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH})
        EXPECT_TRUE(DllMain(GetModuleHandleW(nullptr), reason, nullptr));
    EXPECT_EQ(Vesk::Module::LiveCount(), before);
}

} // namespace
