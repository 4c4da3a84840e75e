// What the algorithm object hands its stages and leaves behind, seen from
// inside: quantisation values by key, the platform flag, the runtime objects
// and shared buffers after uninit, and the profiler sections of init and of a
// frame.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "algo/sorv_handle.h"
#include "driver_support.h"
#include "profile_record.h"
#include "runtime/knrt_symbols.h"
#include "runtime/sharemem_symbols.h"
#include "sharebuf_standin_control.h"
#include "standin_control.h"

namespace {

using namespace driver_test;

// The handle is passed around as the void pointer that sorvCreate returned, so it is cast back to
// SorvHandle here. Use the reference only while the Handle lives.
SoravelAlgo& algoOf(const Handle& handle) { return *static_cast<SorvHandle*>(handle.get())->algo; }

// Quantisation values that all differ, each field of every record that must
// carry it.
struct QuantKey {
    const char* key;
    double value;
    // Getters return double so that fractional scales and whole-number zero points share one list.
    // The failure message names a getter by its index, so its place in the list identifies the
    // field.
    std::vector<std::function<double(const SoravelAlgo&)>> fields;
};

// The scales run from 1/30000 to 1/16000 and the zero points are 32768, 0, 30000 and 12345, so two
// swapped keys show up as a mismatch. The two arOutput keys have three getters instead of two,
// because iuAlgo carries those values as well as the object itself and arAlgo.
std::vector<QuantKey> distinctQuantisation() {
    return {
        {"arInputScale", 1.0 / 25000,
         {[](const SoravelAlgo& a) { return a.arInputScale; }, [](const SoravelAlgo& a) { return a.arAlgo.arInputScale; }}},
        {"arOutputScale", 1.0 / 20000,
         {[](const SoravelAlgo& a) { return a.arOutputScale; },
          [](const SoravelAlgo& a) { return a.arAlgo.arOutputScale; },
          [](const SoravelAlgo& a) { return a.iuAlgo.arOutputScale; }}},
        {"iuInputScale", 1.0 / 30000,
         {[](const SoravelAlgo& a) { return a.iuInputScale; }, [](const SoravelAlgo& a) { return a.iuAlgo.iuInputScale; }}},
        {"iuOutputScale", 1.0 / 16000,
         {[](const SoravelAlgo& a) { return a.iuOutputScale; },
          [](const SoravelAlgo& a) { return a.iuAlgo.iuOutputScale; }}},
        {"arInputZeroPt", 32768,
         {[](const SoravelAlgo& a) { return a.arInputZeroPt; }, [](const SoravelAlgo& a) { return a.arAlgo.arInputZeroPt; }}},
        {"arOutputZeroPt", 0,
         {[](const SoravelAlgo& a) { return a.arOutputZeroPt; },
          [](const SoravelAlgo& a) { return a.arAlgo.arOutputZeroPt; },
          [](const SoravelAlgo& a) { return a.iuAlgo.arOutputZeroPt; }}},
        {"iuInputZeroPt", 30000,
         {[](const SoravelAlgo& a) { return a.iuInputZeroPt; }, [](const SoravelAlgo& a) { return a.iuAlgo.iuInputZeroPt; }}},
        {"iuOutputZeroPt", 12345,
         {[](const SoravelAlgo& a) { return a.iuOutputZeroPt; },
          [](const SoravelAlgo& a) { return a.iuAlgo.iuOutputZeroPt; }}},
    };
}

TEST(AlgoStages, EachQuantisationKeyReachesItsFieldsOfBothStages) {
    for (const int platform : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "platform " << platform);
        const std::vector<QuantKey> keys = distinctQuantisation();
        ConfigCopy config(platform);
        for (const QuantKey& k : keys) {
            // Only "Soravel.json" changes here; the tensors in the model files keep their own
            // quantisation. That is enough because the test reads fields after init and never
            // processes a frame. A test that does needs setQuantisation, which edits both.
            config.setNumber(k.key, k.value);
        }
        // The edits exist only in the parsed document until they are saved, and init receives just
        // the folder path, so this must come first.
        config.save();
        Handle handle(1);
        ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK);
        const SoravelAlgo& algo = algoOf(handle);
        for (const QuantKey& k : keys) {
            for (size_t i = 0; i < k.fields.size(); ++i) {
                // The comparison is exact. A scale such as 1/25000 has no finite binary form, so a
                // field that narrowed it to float on the way would fail here.
                EXPECT_EQ(k.fields[i](algo), k.value) << k.key << ", field " << i;
            }
        }
    }
}

// The flag follows the render network's inference type alone; each stage
// keeps the flag of its own network.
TEST(AlgoStages, PlatformFlagFollowsTheRenderNetworkOnly) {
    struct Case {
        int configPlatform;
        int32_t arType, iuType, flag, iuFlag;
    };
    // The first two rows cross the types. With ARNET 6 and IUNET 7 the object's flag must be 1
    // while iuAlgo holds 2; a flag taken from IUNET would give 2 for both. The last two rows use
    // one type for both networks, so the flags agree.
    const Case cases[] = {{1, 6, 7, 1, 2}, {2, 7, 6, 2, 1}, {1, 6, 6, 1, 1}, {2, 7, 7, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ARNET " << c.arType << ", IUNET " << c.iuType);
        ConfigCopy config(c.configPlatform);
        config.setNumber("ARNET.inferType", c.arType);
        config.setNumber("IUNET.inferType", c.iuType);
        config.save();
        Handle handle(1);
        LogCapture capture;
        ASSERT_EQ(handle.init(config.path()), SORV_STATUS_OK) << capture.text();
        EXPECT_EQ(algoOf(handle).platmFlag, c.flag);
        EXPECT_EQ(algoOf(handle).arAlgo.platmFlag, c.flag);
        EXPECT_EQ(algoOf(handle).iuAlgo.platmFlag, c.iuFlag);
    }
}

// Test controls of the stand-ins the library opened.
template <class Fn>
Fn standinEntry(void* library, const char* name) {
    // The lookup goes through the handle the library itself opened, so the controls act on the
    // same loaded instance that its calls reach. A missing name gives null, which the caller must
    // check before calling.
    return reinterpret_cast<Fn>(dlsym(library, name));
}

TEST(AlgoStages, UninitReleasesEveryRuntimeObjectAndSharedBuffer) {
    for (const int platform : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "platform " << platform);
        void* runtime = KnrtSymbols::instance().handle;
        void* allocator = ShareMemSymbols::instance().handle;
        ASSERT_NE(runtime, nullptr);
        ASSERT_NE(allocator, nullptr);
        const auto live = standinEntry<decltype(&knrtStandinLiveObjects)>(runtime, "knrtStandinLiveObjects");
        const auto calls = standinEntry<decltype(&knrtStandinCallCount)>(runtime, "knrtStandinCallCount");
        const auto reset = standinEntry<decltype(&knrtStandinReset)>(runtime, "knrtStandinReset");
        const auto liveBuffers = standinEntry<decltype(&yenoStandinLiveBuffers)>(allocator, "yenoStandinLiveBuffers");
        const auto liveHandlers =
            standinEntry<decltype(&yenoStandinLiveHandlers)>(allocator, "yenoStandinLiveHandlers");
        const auto allocatorCalls = standinEntry<decltype(&yenoStandinCallCount)>(allocator, "yenoStandinCallCount");
        const auto allocatorReset = standinEntry<decltype(&yenoStandinReset)>(allocator, "yenoStandinReset");
        ASSERT_TRUE(live && calls && reset && liveBuffers && liveHandlers && allocatorCalls && allocatorReset);
        const char* kinds[] = {"net", "session", "hostTensor"};
        for (const char* kind : kinds) {
            // The checks after init compare with absolute numbers, so objects left alive by an
            // earlier handle would distort them.
            ASSERT_EQ(live(kind), 0) << kind;
        }
        ASSERT_EQ(liveBuffers(), 0);
        // Call counts are absolute too: the second platform again expects 2 and 9, although the
        // first pass has already made as many calls.
        reset();
        allocatorReset();

        // A raw handle is used because the counts must be read between uninit and destroy, which
        // the destructor of Handle runs back to back.
        void* h = nullptr;
        {
            // The block ends the lifetime of both parameter structs and the folder string, so
            // uninit and destroy run without them.
            const SorvCreateParams create{1, false, nullptr};
            h = sorvCreate(&create);
            ASSERT_NE(h, nullptr);
            const std::string folder = shippedConfig(platform);
            const SorvInitParams init{folder.c_str()};
            ASSERT_EQ(sorvInit(h, &init), SORV_STATUS_OK);
        }
        // Two networks, 3 + 1 and 4 + 1 tensors, each on a shared buffer.
        EXPECT_EQ(live("net"), 2);
        EXPECT_EQ(live("session"), 2);
        EXPECT_EQ(live("hostTensor"), 9);
        EXPECT_EQ(liveBuffers(), 9);
        EXPECT_EQ(liveHandlers(), 2);
        // With no cooldown during init, the two counted later belong to uninit, one for each
        // session.
        EXPECT_EQ(calls("knrtSessionCooldown"), 0);

        EXPECT_EQ(sorvUninit(h), SORV_STATUS_OK);
        for (const char* kind : kinds) {
            EXPECT_EQ(live(kind), 0) << kind;
        }
        EXPECT_EQ(liveBuffers(), 0);
        EXPECT_EQ(liveHandlers(), 0);
        EXPECT_EQ(calls("knrtSessionCooldown"), 2);
        EXPECT_EQ(calls("knrtNetReleaseSession"), 2);
        EXPECT_EQ(calls("knrtNetDestroy"), 2);
        // Zero live objects show that nothing is left over; the exact call counts add that each
        // release function ran once per object, 9 times for 9 tensors.
        EXPECT_EQ(calls("knrtTensorDestroy"), 9);
        // Each buffer is given back on its own, not only with its allocator.
        EXPECT_EQ(allocatorCalls("yenoShareBufRelease"), 9);
        EXPECT_EQ(allocatorCalls("yenoReleaseShareBufAllocHandler"), 2);
        EXPECT_EQ(sorvDestory(h), SORV_STATUS_OK);
    }
}

struct Expected {
    std::string name;
    int32_t depth;
};

// Sections are compared by position, so their order matters. The size check comes first because
// the loop indexes both lists. A failed ASSERT leaves only this function and the calling test goes
// on, so callers must guard their own indexing.
void expectSections(const std::vector<ProfileSection>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << "section " << i;
        EXPECT_EQ(got[i].depth, want[i].depth) << "section " << i << " " << want[i].name;
        EXPECT_TRUE(got[i].closed) << want[i].name;
    }
}

// These sections open both a complete frame and an aborted one, for which they are the entire
// list.
std::vector<Expected> frameStart() {
    return {{"SoravelProcess", 0}, {"init", 1}, {"arAlgo.process", 1}, {"scatterDilImg", 2}};
}

TEST(AlgoStages, ProfilerSectionsOfInitAndOfAFrame) {
    for (const int platform : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "platform " << platform);
        Handle handle(1);
        {
            // Each step gets a record of its own, so the expected list holds that step's sections
            // alone.
            ProfileRecordFile record;
            ASSERT_EQ(handle.init(shippedConfig(platform)), SORV_STATUS_OK);
            expectSections(record.sections(), {{"SoravelInit", 0}, {"init", 1}, {"arAlgo", 1}, {"iuAlgo", 1}});
        }
        HostFrame frame(96, 64, kNV21);
        {
            ProfileRecordFile record;
            ASSERT_EQ(handle.process(frame), SORV_STATUS_OK);
            std::vector<Expected> want = frameStart();
            want.push_back({"iuAlgo.process", 1});
            // Three levels of five steps give 15 sections inside iuAlgo.process. With the four
            // from frameStart, iuAlgo.process itself and "ext", a complete frame has 21.
            for (int level = 0; level < 3; ++level) {
                for (const char* step : {"allocate", "resize", "FusionMask", "process", "merge"}) {
                    want.push_back({step, 2});
                }
            }
            // The result stays in the stage: "ext" resizes it into the host's rows.
            want.push_back({"ext", 1});
            expectSections(record.sections(), want);
            // The frame's threads are attached to its outermost section.
            const std::vector<ProfileSection> sections = record.sections();
            ASSERT_FALSE(sections.empty());
            EXPECT_EQ(sections[0].threads.size(), static_cast<size_t>(algoOf(handle).poolHolder.threadNum));
        }
        {
            ProfileRecordFile record;
            // The abort is requested while no frame is running and still stops the next one.
            ASSERT_EQ(sorvAbort(handle.get()), SORV_STATUS_OK);
            EXPECT_EQ(handle.process(frame), SORV_STATUS_ABORTED);
            // The aborted frame ends after scatterDilImg and never enters iuAlgo.process, yet
            // every section it opened must be closed despite the early return.
            expectSections(record.sections(), frameStart());
        }
    }
}

}  // namespace
