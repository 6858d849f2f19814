// The library as a host sees it: dlopen, the export, the descriptor, slots called only
// through the descriptor's pointers with the host header's prototypes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "tn_plugin_host.h"

namespace {

// Checks return codes, error texts and record sizes at the plug-in's C boundary. The suite loads
// the library once and keeps the entry function; every slot call then fetches its pointer from the
// descriptor again. Failures are read back through slot 27 with a null handle, which gives a text
// held per thread, so a check must read it on the thread that made the failing call and before
// another call replaces it. No test here creates an instance: they cover null handles, save
// description and probing.
class HostAbi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lib_ = dlopen(QUIBREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    void* sym = dlsym(lib_, TN_PLUGIN_ENTRY);
    ASSERT_NE(sym, nullptr);
    // dlsym gives a void*, and copying its bytes yields a function pointer without a cast between
    // object and function pointers.
    std::memcpy(&entry_, &sym, sizeof entry_);
  }
  static void TearDownTestSuite() {
    if (lib_) dlclose(lib_);
  }
  // The caller must pair the index with the matching prototype, since nothing checks that Fn
  // belongs to slot i. An empty slot comes back as a null function pointer, which must not be
  // called.
  template <class Fn>
  static Fn slot(int i) {
    Fn fn;
    void* p = entry_()->slots[i];
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
  }
  static const char* last_error() { return slot<tn_slot27_error>(27)(nullptr); }

  static inline void* lib_ = nullptr;
  static inline tn_plugin_entry_fn entry_ = nullptr;
};

TEST_F(HostAbi, DescriptorRecord) {
  const tn_plugin_descriptor* d = entry_();
  // Both calls must give the same record, which slot() relies on when it asks for the descriptor
  // on every use.
  EXPECT_EQ(d, entry_());
  EXPECT_EQ(d->version, 2u);
  EXPECT_STREQ(d->name, "quibrel");
  EXPECT_STREQ(d->description, "Tornavell QuibREL 0.1.0");
  EXPECT_EQ(d->flags0, 1u);
  EXPECT_EQ(d->flags1, 1u);
  // Collecting the empty indices into a set checks both directions at once: a slot that loses its
  // function and one that gains one both change the set.
  std::set<int> empty;
  for (int i = 0; i < TN_PLUGIN_SLOTS; ++i) {
    if (d->slots[i] == nullptr) empty.insert(i);
  }
  EXPECT_EQ(empty, (std::set<int>{10, 11, 12, 19, 29, 30}));
  EXPECT_NE(dlsym(lib_, TN_TEXT_LAYOUT_ENTRY), nullptr);
  // These sizes are part of the binary contract, so a changed field in the host header stops the
  // build here instead of shifting data at run time.
  static_assert(sizeof(tn_plugin_descriptor) == 280 && sizeof(tn_launch_config) == 96 &&
                sizeof(tn_host_callbacks) == 48 && sizeof(tn_frame_info) == 48 && sizeof(tn_plugin_stats) == 72 &&
                sizeof(tn_input_event) == 32);
}

TEST_F(HostAbi, NullHandleTable) {
  // A failing probe plants a known text first, so a row that expects no new text can tell "left
  // alone" from "cleared".
  auto reset = [] { slot<tn_slot0_probe>(0)("", nullptr, nullptr, 0); };  // thread text := "game_root is NULL"
  struct Case {
    int slot;
    std::function<long long()> call;  // result (0 for void slots)
    long long want;
    const char* text;  // nullptr: the last error stays as it was
  };
  char buf[16];
  std::uint64_t id = 0;
  tn_frame_info fi{};
  tn_plugin_stats st{};
  st.size = 72;
  tn_input_event ev{};
  std::int16_t audio[8];
  std::uint8_t px[16];
  std::int32_t w = 0, h = 0;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Slot 18 has three rows because the order of its checks shows: with scale 1.0 the null handle
  // is reported as "runtime is NULL", while scale 0 or NaN returns -1 and leaves the planted text.
  // Slot 23 gets the two 8-byte halves of buf as its separate text buffers.
  const std::vector<Case> cases = {
      {2, [&] { return static_cast<long long>(slot<tn_slot2_create>(2)(nullptr, nullptr) != nullptr); }, 0,
       "android launch config is NULL"},
      {3, [&] { return slot<tn_slot3_start>(3)(nullptr); }, -1, "runtime is NULL"},
      {4, [&] { return slot<tn_slot4_tick>(4)(nullptr, 0.016); }, -1, nullptr},
      {5, [&] { slot<tn_slot5_lifecycle>(5)(nullptr, 1); return 0LL; }, 0, nullptr},
      {6, [&] { return slot<tn_slot6_save_system>(6)(nullptr); }, -1, nullptr},
      {7, [&] { slot<tn_slot7_stop>(7)(nullptr); return 0LL; }, 0, nullptr},
      {8, [&] { slot<tn_slot8_destroy>(8)(nullptr); return 0LL; }, 0, nullptr},
      {9, [&] { return slot<tn_slot9_frame_info>(9)(nullptr, &fi); }, -1, nullptr},
      {13, [&] { slot<tn_slot13_pull_audio>(13)(nullptr, audio, nullptr, 4); return 0LL; }, 0, nullptr},
      {14, [&] { slot<tn_slot14_input_event>(14)(nullptr, &ev); return 0LL; }, 0, nullptr},
      {15, [&] { slot<tn_slot15_text_input>(15)(nullptr, "x"); return 0LL; }, 0, nullptr},
      {16, [&] { slot<tn_slot16_reset_input>(16)(nullptr); return 0LL; }, 0, nullptr},
      {17, [&] { return slot<tn_slot17_command>(17)(nullptr, 1, 0); }, -1, nullptr},
      {18, [&] { return slot<tn_slot18_set_frame_rate>(18)(nullptr, nullptr, nullptr, 60, 1.0f); }, -1,
       "runtime is NULL"},
      {18, [&] { return slot<tn_slot18_set_frame_rate>(18)(nullptr, nullptr, nullptr, 60, 0.0f); }, -1, nullptr},
      {18, [&] { return slot<tn_slot18_set_frame_rate>(18)(nullptr, nullptr, nullptr, 60, nan); }, -1, nullptr},
      {20, [&] { return slot<tn_slot20_set_translation_mode>(20)(nullptr, 1, 0, 0); }, -1, nullptr},
      {21, [&] { return slot<tn_slot21_copy_translation_text>(21)(nullptr, buf, sizeof buf); }, -1, nullptr},
      {22, [&] { return slot<tn_slot22_submit_translation>(22)(nullptr, "{}"); }, -1, nullptr},
      {23, [&] { return slot<tn_slot23_take_translation_request>(23)(nullptr, &id, buf, 8, buf + 8, 8); }, -1,
       nullptr},
      {24, [&] { slot<tn_slot24_stats>(24)(nullptr, &st); return 0LL; }, 0, nullptr},
      {25, [&] { return slot<tn_slot25_diagnostics>(25)(nullptr, buf, sizeof buf); }, -1, nullptr},
      {26, [&] { return slot<tn_slot26_copy_frame>(26)(nullptr, px, sizeof px, &w, &h); }, -1, nullptr},
      {28, [&] { return slot<tn_slot28_set_setting>(28)(nullptr, "k", "v"); }, -1, nullptr},
  };
  for (const Case& c : cases) {
    // Needed before each row, as the text of an earlier row would otherwise still be there.
    reset();
    EXPECT_EQ(c.call(), c.want) << "slot " << c.slot;
    EXPECT_STREQ(last_error(), c.text ? c.text : "game_root is NULL") << "slot " << c.slot;
  }
  EXPECT_EQ(st.size, 72u);  // untouched
  // The text layout function is an export of its own, not a slot, so it is looked up by name.
  tn_copy_text_layout_fn layout;
  void* sym = dlsym(lib_, TN_TEXT_LAYOUT_ENTRY);
  std::memcpy(&layout, &sym, sizeof layout);
  EXPECT_EQ(layout(nullptr, nullptr, buf, sizeof buf), -1);
}

// Cases that start threads (the CTest label "threads").
class HostAbiThreads : public HostAbi {};

TEST_F(HostAbiThreads, LastErrorIsPerThread) {
  // Starts as "unset" so that an empty result proves the thread really stored something. The text
  // is copied into the string inside the thread, because a per-thread pointer may not outlive it.
  std::string seen_b = "unset";
  std::thread([&] { seen_b = last_error(); }).join();
  EXPECT_EQ(seen_b, "");
  EXPECT_EQ(slot<tn_slot0_probe>(0)("", nullptr, nullptr, 0), -1);
  // The main thread has just failed a probe, yet a new thread must still see an empty text.
  std::thread([&] { seen_b = last_error(); }).join();
  EXPECT_EQ(seen_b, "");
  EXPECT_STREQ(last_error(), "game_root is NULL");
}

// Null data with a size, data with size zero and three unrecognised bytes all count as "not a
// save": the result is 0, not an error, and buf keeps its "x".
TEST_F(HostAbi, DescribeSaveWithoutBytes) {
  char buf[64] = "x";
  const std::uint8_t junk[3] = {1, 2, 3};
  auto describe = slot<tn_slot1_describe_save>(1);
  EXPECT_EQ(describe(nullptr, 5, nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(describe(junk, 0, nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(describe(junk, sizeof junk, nullptr, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "x");
}

TEST_F(HostAbi, ProbeThroughTheSlot) {
  char buf[8192];
  EXPECT_EQ(slot<tn_slot0_probe>(0)(QUIBREL_SOURCE_DIR "/demo", nullptr, buf, sizeof buf), 1);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(buf).rfind("{\"engine\":\"quibrel\",", 0), 0u) << buf;
  // The same folder with room for 10 bytes gives -2, which sets a short buffer apart from 0, the
  // answer for a path that is no game.
  EXPECT_EQ(slot<tn_slot0_probe>(0)(QUIBREL_SOURCE_DIR "/demo", nullptr, buf, 10), -2);
  EXPECT_EQ(slot<tn_slot0_probe>(0)(QUIBREL_SOURCE_DIR "/README.md", nullptr, buf, sizeof buf), 0);
}

}  // namespace
