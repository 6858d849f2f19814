/*
 * Checks the syscall table through its lookups: argument counts and presence for each era, search
 * by id and by name, and agreement with the CSV file in the source tree. Expected values are
 * arrays with one slot per era, matched by position to the era list that the tests loop over. The
 * comparison with the data file needs the source directory at run time, while the other tests use
 * only the compiled table.
 */
#include "quibrel-script/syscall_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quibrel {
namespace {

using E = ScriptEra;
// The order matters, because slot i of each expected array belongs to era i here. The catalogue
// has four count columns for these five eras; Era3a and Era3b share the fourth, so "4/4/7/7" is
// expected as 4, 4, 7, 7, 7.
constexpr E kEras[] = {E::Era0, E::Era1, E::Era2, E::Era3a, E::Era3b};

// -1: no count.
void expect_counts(std::uint32_t group, std::uint32_t number, std::array<int, 5> expected) {
  // A failed ASSERT returns from this helper only, so the calling test goes on with its next row.
  const SyscallInfo* s = find_syscall(group, number);
  ASSERT_NE(s, nullptr) << group << ":" << number;
  for (int i = 0; i < 5; ++i) {
    const auto c = s->count_for(kEras[i]);
    // A count of 0 is a real answer, a call without arguments, and must stay distinct from no
    // count at all.
    const auto want = expected[i] < 0 ? std::nullopt
                                      : std::optional<std::uint8_t>(static_cast<std::uint8_t>(expected[i]));
    EXPECT_EQ(c, want) << s->name << " " << script_era_name(kEras[i]);
  }
}

TEST(SyscallCatalogue, SpotChecksAgainstTheCatalogueData) {
  expect_counts(0x04, 0x00, {4, 4, 7, 7, 7});     // sound 4/4/7/7
  expect_counts(0x0b, 0x01, {-1, 5, 8, 8, 8});    // msp_set -/5/8/8
  expect_counts(0x10, 0x05, {-1, -1, 4, 4, 4});   // raster -/-/4/4
  expect_counts(0x02, 0x3e, {-1, -1, -1, -1, 4}); // text_h, first era 3b
  expect_counts(0x02, 0x06, {0, 0, 0, 0, 0});     // a bare "0": every era
  expect_counts(0x08, 0x15, {3, 3, 4, 4, 4});     // "3 (eras 0, 1), 4 (eras 2, 3a, 3b)"
  expect_counts(0x03, 0x6d, {-1, -1, -1, -1, -1}); // a remark ("twelve") gives no count
  expect_counts(0x04, 0x15, {-1, -1, -1, -1, -1}); // "Era3 only" gives no count
  // The fourth column is absent: eras 3a/3b fall back to the third for the count...
  expect_counts(0x0a, 0x12, {1, 1, 1, 1, 1});
}

TEST(SyscallCatalogue, PresenceByEra) {
  struct Case {
    std::uint32_t group, number;
    std::array<bool, 5> exists;
  };
  // Presence and count are separate answers. 0a:12 reports a count of 1 for Era3a through the
  // fallback, yet does not exist there; 03:6d has no count in any era, yet exists in all five.
  // Presence can also have a gap, as 04:09 is missing in Era1 alone.
  const Case cases[] = {
      {0x0a, 0x12, {true, true, true, false, false}},   // autosave_enable 1/1/1/-
      {0x0b, 0x01, {false, true, true, true, true}},    // msp_set
      {0x02, 0x3e, {false, false, false, false, true}}, // text_h exists in Era3b only
      {0x04, 0x09, {true, false, true, true, true}},    // bgm_load 5/-/5/5
      {0x03, 0x6d, {true, true, true, true, true}},     // no counts: present, the site decides
  };
  for (const Case& c : cases) {
    const SyscallInfo* s = find_syscall(c.group, c.number);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s->exists_in(kEras[i]), c.exists[i]) << s->name << " " << i;
  }
}

TEST(SyscallCatalogue, LookupByIdAndByUniqueName) {
  ASSERT_NE(find_syscall(0x04, 0x00), nullptr);
  EXPECT_EQ(find_syscall(0x04, 0x00)->name, "sound");
  EXPECT_EQ(find_syscall(make_syscall_id(0x02, 0x02))->name, "text");
  EXPECT_EQ(find_syscall(0x15, 0x00), nullptr);  // the group has no rows
  EXPECT_EQ(find_syscall(0x07, 0x00)->name, "wait_time");  // the engine's own numbers
  EXPECT_EQ(find_syscall(0x07, 0x06), nullptr);
  EXPECT_EQ(find_syscall(0x04, 0x1d), nullptr);  // "0x1c and above" is the one entry 0x1c
  EXPECT_NE(find_syscall(0x04, 0x1c), nullptr);

  // The name lookups compare pointers, so both searches must return the same table entry, not just
  // equal data.
  EXPECT_EQ(find_syscall_by_name("sound"), find_syscall(0x04, 0x00));
  EXPECT_EQ(find_syscall_by_name("SELECT"), find_syscall(0x06, 0x03));
  EXPECT_EQ(find_syscall_by_name("history_skip"), find_syscall(0x09, 57));  // decimal 57
  EXPECT_EQ(find_syscall_by_name("load_font"), find_syscall(0x09, 15));
  EXPECT_EQ(find_syscall_by_name("sys_03_00"), find_syscall(0x03, 0x00));  // unnamed row
  for (const char* generic : {"action", "btn", "open", "initialize", "script", "sp_boxblur"}) {
    EXPECT_EQ(find_syscall_by_name(generic), nullptr) << generic;
  }
  EXPECT_EQ(find_syscall_by_name("no_such_call"), nullptr);
  EXPECT_EQ(find_syscall_by_name("favsave"), find_syscall(0x12, 0x10));
  EXPECT_EQ(find_syscall_by_name("auto_get_time"), find_syscall(0x09, 0x05));
}

TEST(SyscallCatalogue, ReturnsValueOnlyForTheTwoActionQueriesAndFavload) {
  std::vector<std::string> flagged;
  for (const SyscallInfo& s : SYSCALL_TABLE) {
    if (s.returns_value) flagged.emplace_back(s.name);
  }
  // The names are gathered in table order, which is ascending id, so a newly flagged call has to
  // be inserted here at its id position.
  EXPECT_EQ(flagged, (std::vector<std::string>{"get_active_action", "is_action_run", "favload"}));
  EXPECT_TRUE(find_syscall(0x11, 0x18)->returns_value);
  EXPECT_TRUE(find_syscall(0x11, 0x24)->returns_value);
}

TEST(SyscallCatalogue, TableIsSortedUniqueAndMatchesItsDataFile) {
  // A row added to or removed from the catalogue needs this number changed too.
  EXPECT_EQ(SYSCALL_TABLE.size(), 549u);
  for (std::size_t i = 1; i < SYSCALL_TABLE.size(); ++i) {
    // The strict comparison of neighbours proves both order and uniqueness, since two equal ids
    // would fail it.
    EXPECT_LT(SYSCALL_TABLE[i - 1].id(), SYSCALL_TABLE[i].id());
  }
  // Every data row of the catalogue file is an entry with that name.
  std::ifstream in(std::string(QUIBREL_SOURCE_DIR) + "/src/quibrel-script/syscall_catalogue.csv");
  ASSERT_TRUE(in);
  std::string line;
  std::size_t rows = 0;
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test; it skips the column heading line.
    if (line.empty() || line[0] == '#' || line.rfind("group,", 0) == 0) continue;
    // Only the first three columns are read, split at plain commas. Later columns may hold commas,
    // but a name may not. Group and number are parsed as hexadecimal.
    std::stringstream ss(line);
    std::string g, n, name;
    std::getline(ss, g, ',');
    std::getline(ss, n, ',');
    std::getline(ss, name, ',');
    const SyscallInfo* s = find_syscall(std::stoul(g, nullptr, 16), std::stoul(n, nullptr, 16));
    ASSERT_NE(s, nullptr) << line;
    EXPECT_EQ(s->name, name);
    ++rows;
  }
  // The loop only finds rows that lack an entry. Equal totals also reveal an entry without a row,
  // provided the file repeats no id.
  EXPECT_EQ(rows, SYSCALL_TABLE.size());
}

TEST(SyscallCatalogue, CountsAreCappedAtSixteen) {
  // Built by hand to reach the cap: 40 becomes 16, and 16 stays as it is. The fourth column is
  // absent, so Era3b falls back to the third and gets 3.
  const SyscallInfo big{"big", 0x02, 0x7f, E::Era0, {{{true, true, 40}, {true, true, 16}, {true, true, 3}, {false, false, 0}}}, false};
  EXPECT_EQ(big.count_for(E::Era0), std::optional<std::uint8_t>(16));
  EXPECT_EQ(big.count_for(E::Era1), std::optional<std::uint8_t>(16));
  EXPECT_EQ(big.count_for(E::Era3b), std::optional<std::uint8_t>(3));
}

}  // namespace
}  // namespace quibrel
