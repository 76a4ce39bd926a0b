// The reader's speed-ups against its plain path and the reference reader:
// numbers looked up by value, lists built in place, and the limit on
// distinct names.
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph_unweighted.h"
#include "number_index.h"
#include "number_line.h"
#include "random_graphs.h"
#include "read_in_memory.h"
#include "reference_reader.h"

namespace {

// Names that are numbers written the one way, and many that only look like
// them: leading zeros, signs, blanks, 20 digits, values past 2^64, a digit
// and a letter. Only the first kind may be looked up by value.
std::string random_name(random_graphs::Rng& rng) {
  using random_graphs::below;
  static const std::vector<std::string> kLookalikes = {
      "0",  "00", "007", "+7", "-7", "7.0", "7e3", "1_000", "٣", "9999999999999999999",
      "10000000000000000000", "18446744073709551615", "18446744073709551616", "99999999999999999999",
      "0x1f", "7a", std::string("7\0", 2), "7\r", "12345678901234567890123"};
  switch (below(rng, 4)) {
    case 0: return kLookalikes[below(rng, kLookalikes.size())];
    case 1: return std::to_string(below(rng, 50));
    case 2: return std::to_string(below(rng, 3) * 1000000007ull + below(rng, 3));
    default: return "0" + std::to_string(below(rng, 50));
  }
}

std::string random_numeric_edge_list(random_graphs::Rng& rng) {
  using random_graphs::below;
  static const char* const kSeparators[] = {",", " ", "\t", " \t"};
  std::string text;
  const std::uint64_t lines = 1 + below(rng, 40);
  const char* separator = kSeparators[below(rng, std::size(kSeparators))];
  for (std::uint64_t i = 0; i < lines; ++i) {
    text += random_name(rng) + separator + random_name(rng);
    if (below(rng, 10) == 0) text += std::string(separator) + "1";
    text += below(rng, 4) == 0 ? "\r\n" : "\n";
  }
  return text;
}

// Mostly lines of two numbers, which the quick path takes, among the lines
// it must leave to the general one: names that only look like numbers, 19
// and 20 digits, a number of a thousand digits, a third field, blanks at the
// end, a comma line in blank mode and the other way round, bytes just
// below and above the digits, comments, blank lines, "\r\r\n", and a last
// line with or without its end.
std::string random_quick_edge_list(random_graphs::Rng& rng) {
  using random_graphs::below;
  using random_graphs::chance;
  static const char* const kSeparators[] = {",", " ", "\t", " \t  "};
  static const std::vector<std::string> kOthers = {
      "# 1 2", "%1,2", "1 2 3", "1,2,3", "1 2 ", "1,2\t", "1\t2\r\r", "", " 1 2", "1", "1,", "1 ", "3 3",
      "1, 2", "1 ,2", "12,3 4", "9999999999999999999 1", "10000000000000000000 1", std::string(1000, '7') + " 1",
      "01 1", "-1 1", "+1,1", "0 00", "1\0 2", "1/2 3", "1:2 3", "12345678/ 1", "\xba" "1 2", "1\xff 2",
      "123456789012 1234567", "12345678 87654321"};
  std::string text;
  const char* separator = kSeparators[below(rng, std::size(kSeparators))];
  const std::uint64_t lines = 1 + below(rng, 40);
  for (std::uint64_t i = 0; i < lines; ++i) {
    if (chance(rng, 0.12)) {
      text += kOthers[below(rng, kOthers.size())];
    } else {
      text += random_name(rng) + separator + std::to_string(below(rng, chance(rng, 0.5) ? 30 : 1u << 30));
    }
    if (i + 1 < lines || chance(rng, 0.7)) text += chance(rng, 0.25) ? "\r\n" : "\n";
  }
  return text;
}

// Lines of two numbers taken in one pass read as the general path reads
// them, text and descriptor alike, with blocks that cut names and line ends
// in two, under every option that changes which lines are cut.
TEST(ReaderSpeedups, QuickNumberLinesReadLikeTheReference) {
  ReadTuning general, quick_as_general_lines;
  general.quick_number_lines = false;
  quick_as_general_lines.compact_number_batches = false;
  std::vector<ReadTuning> tunings = {ReadTuning{}, general, quick_as_general_lines};
  for (const std::size_t block : {1, 2, 3, 5, 8, 13, 64}) {
    ReadTuning t;
    t.block_size = block;
    tunings.push_back(t);
  }
  const ReadOptions option_sets[] = {read_options(std::nullopt, false, 0), read_options("#%", false, 0),
                                     read_options("1", false, 0),           read_options(std::nullopt, true, 0),
                                     read_options("0#", true, 2),           read_options(std::nullopt, false, 3)};
  random_graphs::Rng rng(2027);
  for (int i = 0; i < 150; ++i) {
    const std::string text = random_quick_edge_list(rng);
    for (const ReadOptions& options : option_sets) {
      SCOPED_TRACE(::testing::PrintToString(text));
      const ReferenceRead expected = reference_read(text, options);
      for (const ReadTuning& tuning : tunings) {
        SCOPED_TRACE("block " + std::to_string(tuning.block_size) + ", quick " +
                     std::to_string(tuning.quick_number_lines) + ", compact " +
                     std::to_string(tuning.compact_number_batches));
        const Read direct = read_text(text, tuning, options);
        EXPECT_EQ(reference_difference(expected, direct.graph, direct.outcome, direct.warnings), "") << "text";
        const Read through_fd = read_through_memfd(text, tuning, options);
        EXPECT_EQ(reference_difference(expected, through_fd.graph, through_fd.outcome, through_fd.warnings), "")
            << "descriptor";
      }
    }
  }
}

// The quick path's number, eight bytes at a time or one, is the digits up
// to the first other byte when canonical_number() takes them, for every
// byte value at every place of the first nine, and for 1 to 20 digits.
TEST(ReaderSpeedups, QuickNumbersAreTheCanonicalOnes) {
  std::vector<std::string> names;
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 10; ++at) {
      std::string name = std::string("9081726354").substr(0, 9);
      name.insert(at, 1, static_cast<char>(byte));
      names.push_back(name);
    }
  }
  for (std::size_t digits = 1; digits <= 20; ++digits) {
    names.push_back(std::string(digits, '9'));
    names.push_back("1" + std::string(digits - 1, '0'));
  }
  for (const std::string& name : names) {
    for (const std::size_t room : {name.size(), name.size() + 8}) {
      const std::string text = (name + " 5\n" + std::string(8, 'x')).substr(0, room);
      number_line::Number number{};
      const char* const after = number_line::take_number(text.data(), text.data() + text.size(), number);
      std::size_t digits = 0;
      while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
      std::uint64_t value = 0;
      const bool canonical = canonical_number(std::string_view(text.data(), digits), value);
      ASSERT_EQ(after != nullptr, canonical) << ::testing::PrintToString(text);
      if (canonical) {
        EXPECT_EQ(number.value, value) << ::testing::PrintToString(text);
        EXPECT_EQ(number.size, digits) << ::testing::PrintToString(text);
      }
    }
  }
}

// Every combination of the switches reads like the reference reader, on
// names that are and are not numbers, in every mode and with the options.
TEST(ReaderSpeedups, NumbersReadLikeTheReference) {
  // Two lanes take the paths of many, without waiting for more threads on a
  // loaded machine.
  const int threads_before = omp_get_max_threads();
  omp_set_num_threads(std::min(threads_before, 2));
  ReadTuning small_chunks;
  small_chunks.edge_chunk = 3;
  const ReadTuning tunings[] = {ReadTuning::plain(), ReadTuning{}, small_chunks};
  ReadOptions two_fields;
  two_fields.two_fields = true;
  ReadOptions header;
  header.header_lines = 1;
  header.comment_chars = "0";
  const ReadOptions option_sets[] = {ReadOptions{}, two_fields, header};
  random_graphs::Rng rng(31337);
  for (int i = 0; i < 200; ++i) {
    const std::string text = random_numeric_edge_list(rng);
    for (const ReadOptions& options : option_sets) {
      SCOPED_TRACE(::testing::PrintToString(text));
      const ReferenceRead expected = reference_read(text, options);
      for (const ReadTuning& tuning : tunings) {
        const Read r = read_text(text, tuning, options);
        EXPECT_EQ(reference_difference(expected, r.graph, r.outcome, r.warnings), "")
            << "numeric names " << tuning.numeric_names;
      }
    }
  }
  omp_set_num_threads(threads_before);
}

// Values from every range, so that the plain array widens, takes numbers over
// from the table of values, and large values stay in the table: the ids are
// always those of first insertion.
TEST(ReaderSpeedups, NumberIndexGivesIdsInOrderOfFirstInsertion) {
  random_graphs::Rng rng(7);
  NumberIndex index;
  NameTable names;
  std::map<std::uint64_t, NodeId> model;
  std::vector<std::uint64_t> inserted;
  for (int i = 0; i < 600000; ++i) {
    const std::uint64_t range = std::uint64_t{1} << (10 + 3 * random_graphs::below(rng, 7));
    const std::uint64_t value = i % 5 == 0 && !inserted.empty() ? inserted[random_graphs::below(rng, inserted.size())]
                                                                 : random_graphs::below(rng, range);
    const std::string name = std::to_string(value);
    const auto [at, is_new] = model.emplace(value, static_cast<NodeId>(model.size()));
    if (is_new) inserted.push_back(value);
    index.prefetch(value);
    const auto id = index.find_or_insert(value, name, names, UINT32_MAX);
    ASSERT_TRUE(id);
    ASSERT_EQ(*id, at->second) << value;
  }
  ASSERT_EQ(names.size(), model.size());
  for (const auto& [value, id] : model) {
    ASSERT_EQ(names[id], std::to_string(value));
    ASSERT_EQ(index.find_or_insert(value, std::to_string(value), names, UINT32_MAX), id);
  }
  EXPECT_EQ(names.size(), model.size());
}

// Sealing narrows the offsets and trims the buffers, names added after it
// widen them again: every name, empty and long ones too, stays where it was.
TEST(ReaderSpeedups, SealedNamesStayTheNames) {
  NameTable names;
  std::vector<std::string> model;
  auto add = [&](const std::string& name) {
    names.push_back(name);
    model.push_back(name);
  };
  auto check = [&] {
    ASSERT_EQ(names.size(), model.size());
    for (std::size_t id = 0; id < model.size(); ++id) ASSERT_EQ(names[static_cast<NodeId>(id)], model[id]) << id;
  };
  for (int i = 0; i < 5000; ++i) {
    add(i % 97 == 0 ? std::string() : i % 31 == 0 ? std::string(300, static_cast<char>('a' + i % 26)) : std::to_string(i));
  }
  names.seal();
  check();
  add("after");
  add("");
  check();
  names.seal();
  names.seal();
  check();
}

// The lists built in place, the edges' pages moved or copied there, the
// rooms filled on one lane or two, are those scattered into new room, on
// graphs from a few nodes to many blocks of them, with repeats in both
// directions, hubs, and nodes whose ends all come from smaller or all from
// larger ones. Chunks of 2^18 edges are whole 2 MB mappings, whose pages
// move; the last, partial one is copied. From two chunks on the build is
// parallel, and the rooms are filled on two lanes.
TEST(ReaderSpeedups, ListsBuiltInPlaceAreTheScatteredOnes) {
  random_graphs::Rng rng(4242);
  for (const std::uint64_t nodes : {2, 3, 17, 4095, 4096, 4097, 70000}) {
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1} << 18, std::size_t{512}, std::size_t{7}}) {
      SCOPED_TRACE(std::to_string(nodes) + " names, chunk " + std::to_string(chunk));
      std::string text;
      for (std::uint64_t i = 0; i < 5 * nodes; ++i) {
        const std::uint64_t a = random_graphs::below(rng, nodes);
        const std::uint64_t b = i % 7 == 0 ? 0 : random_graphs::below(rng, nodes);
        text += std::to_string(a) + " " + std::to_string(b) + "\n";
        if (i % 5 == 0) text += std::to_string(b) + " " + std::to_string(a) + "\n";
      }
      ReadTuning moved, copied, one_lane, scattered;
      moved.edge_chunk = copied.edge_chunk = one_lane.edge_chunk = scattered.edge_chunk = chunk;
      copied.move_edge_pages = false;
      one_lane.fill_on_two_lanes = false;
      scattered.build_in_place = false;
      const Read b = read_text(text, scattered);
      ASSERT_EQ(b.outcome.error, ReadError::none);
      for (const ReadTuning& in_place : {moved, copied, one_lane}) {
        SCOPED_TRACE(std::string(in_place.move_edge_pages ? "pages moved" : "copied") +
                     (in_place.fill_on_two_lanes ? ", two lanes" : ", one lane"));
        const Read a = read_text(text, in_place);
        ASSERT_EQ(a.outcome.error, ReadError::none);
        EXPECT_EQ(a.graph.node_count, b.graph.node_count);
        EXPECT_EQ(a.graph.edge_count, b.graph.edge_count);
        EXPECT_TRUE(a.graph.adjacency.offsets == b.graph.adjacency.offsets);
        EXPECT_TRUE(a.graph.adjacency.targets == b.graph.adjacency.targets);
      }
    }
  }
}

// More distinct names than the ids allow end with the reader's error on the
// line of the first name too many, whichever index holds the names; the
// limit is lowered here, the message names the real one.
TEST(ReaderSpeedups, TooManyNamesEndWithTheError) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t most;
    std::string message;  // empty: reads
  };
  const Case cases[] = {
      {"numbers at the limit", "1 2\n2 3\n3 1\n", 3, ""},
      {"numbers past it", "1 2\n2 3\n3 4\n", 3, "Data error, line 3 more distinct node names than 4294967295"},
      {"names past it", "a b\nb c\nc a\nd a\n", 3, "Data error, line 4 more distinct node names than 4294967295"},
      {"both kinds", "1 a\n1 b\n", 2, "Data error, line 2 more distinct node names than 4294967295"},
      {"the first name of a line", "1 2\n3 1\n", 2, "Data error, line 2 more distinct node names than 4294967295"},
      {"large numbers", "100000000000 200000000000\n300000000000 1\n", 3,
       "Data error, line 2 more distinct node names than 4294967295"},
      {"no names allowed", "a b\n", 0, "Data error, line 1 more distinct node names than 4294967295"},
  };
  for (const Case& c : cases) {
    for (const bool numbers : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (numbers ? ", numbers by value" : ", plain"));
      ReadTuning tuning = numbers ? ReadTuning{} : ReadTuning::plain();
      tuning.most_names = c.most;
      const Read r = read_text(c.text, tuning);
      if (c.message.empty()) {
        ASSERT_EQ(r.outcome.error, ReadError::none) << read_error_message(r.outcome, "in.txt");
        EXPECT_EQ(r.graph.node_count, c.most);
      } else {
        EXPECT_EQ(read_error_message(r.outcome, "in.txt"), c.message);
      }
    }
  }
}

}  // namespace
