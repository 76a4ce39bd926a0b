// The steps after propagation: the final labels become communities, those
// contained in another are removed (removeSubs; splitting.cc splits those
// that are not connected), and saveResult writes them. Member lists and
// labels keep the one order that defines the results, whatever the number
// of threads.
#include <omp.h>

#include <algorithm>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "failure.h"
#include "messages.h"
#include "parallel_errors.h"
#include "result_writer.h"
#include "vanso_unweighted.h"

// ----------------------------------------------------- communities and pruning

namespace {

// Per label l, the labels that every node carrying l also carries (l among
// them): a community is contained in another exactly when that list names
// another label. Each list is kept as a run in one buffer: it only ever
// shrinks, so intersections happen in place.
struct SuperLists {
  static constexpr std::uint64_t kUnseen = UINT64_MAX;
  std::vector<std::uint64_t> begin;  // kUnseen: no node carries the label
  std::vector<std::uint32_t> size;
  std::vector<Label> labels;

  const Label* of(Label l) const { return labels.data() + begin[l]; }
  Label* of(Label l) { return labels.data() + begin[l]; }
};

SuperLists intersect_label_sets(const LabelTable& final_labels, std::size_t n) {
  SuperLists supers;
  supers.begin.assign(n, SuperLists::kUnseen);
  supers.size.assign(n, 0);
  std::vector<Label> node_labels;
  for (std::size_t v = 0; v < n; ++v) {
    node_labels.clear();
    for (std::uint64_t e = final_labels.begin(static_cast<NodeId>(v));
         e < final_labels.end(static_cast<NodeId>(v)); ++e) {
      node_labels.push_back(final_labels.entries[e].label);
    }
    const Label* first = node_labels.data();
    const Label* last = first + node_labels.size();
    for (const Label* it = first; it != last; ++it) {
      const Label l = *it;
      if (supers.begin[l] == SuperLists::kUnseen) {
        supers.begin[l] = supers.labels.size();
        supers.size[l] = static_cast<std::uint32_t>(last - first);
        supers.labels.insert(supers.labels.end(), first, last);
        continue;
      }
      Label* s = supers.of(l);
      const Label* s_end = s + supers.size[l];
      Label* write = s;
      for (const Label *a = s, *b = first; a != s_end && b != last;) {
        if (*a < *b) {
          ++a;
        } else if (*b < *a) {
          ++b;
        } else {
          *write++ = *a;
          ++a;
          ++b;
        }
      }
      supers.size[l] = static_cast<std::uint32_t>(write - s);
    }
  }
  return supers;
}

// In ascending label order, a community is dropped when its list names
// another label; a community with the same members as a dropped one is then
// no longer held against it.
std::vector<char> drop_contained(SuperLists& supers, std::size_t n) {
  std::vector<char> dropped(n, 0);
  for (std::size_t l = 0; l < n; ++l) {
    if (supers.begin[l] == SuperLists::kUnseen || supers.size[l] <= 1) continue;
    const Label* s = supers.of(static_cast<Label>(l));
    for (std::uint32_t i = 0; i < supers.size[l]; ++i) {
      const Label x = s[i];
      if (x == l) continue;
      Label* xs = supers.of(x);
      Label* xs_end = xs + supers.size[x];
      Label* hit = std::lower_bound(xs, xs_end, static_cast<Label>(l));
      if (hit != xs_end && *hit == l) {
        std::copy(hit + 1, xs_end, hit);
        --supers.size[x];
      }
    }
    dropped[l] = 1;
  }
  return dropped;
}

// Ascending runs of ids in one buffer, one run per index: per label the
// nodes carrying it, or per node the classes of its labels.
struct Runs {
  std::vector<std::uint64_t> begin;  // run i: ids[begin[i] .. begin[i + 1])
  std::vector<std::uint32_t> ids;

  std::uint64_t count(std::size_t i) const { return begin[i + 1] - begin[i]; }
  const std::uint32_t* of(std::size_t i) const { return ids.data() + begin[i]; }
};

// Per label, the nodes carrying it, ascending.
Runs members_by_label(const LabelTable& final_labels, std::size_t n) {
  Runs lists;
  lists.begin.assign(n + 1, 0);
  final_labels.for_each_label([&](Label l) { ++lists.begin[l + 1]; });
  for (std::size_t l = 0; l < n; ++l) lists.begin[l + 1] += lists.begin[l];
  lists.ids.resize(lists.begin[n]);
  std::vector<std::uint64_t> cursor(lists.begin.begin(), lists.begin.end() - 1);
  for (std::size_t v = 0; v < n; ++v) {
    for (std::uint64_t e = final_labels.begin(static_cast<NodeId>(v)); e < final_labels.end(static_cast<NodeId>(v));
         ++e) {
      lists.ids[cursor[final_labels.entries[e].label]++] = static_cast<NodeId>(v);
    }
  }
  return lists;
}

// The labels grouped by their member sets: labels with the same members are
// one class. Classes are numbered by their smallest label, ascending.
struct MemberClasses {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> class_of;  // per label; kNone when no node carries it
  std::vector<Label> largest;           // per class, its largest label
  std::vector<Label> first;             // per class, its smallest label (whose members stand for it)
};

std::uint64_t node_key(NodeId v) {  // splitmix64's finaliser: a well-mixed key per node
  std::uint64_t z = (std::uint64_t{v} + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The classes found, per class its smallest and largest label and per label
// its class, renumbered in order of smallest label.
MemberClasses numbered_by_first_label(const std::vector<Label>& first_of_class,
                                      const std::vector<Label>& largest_of_class,
                                      std::vector<std::uint32_t> class_of) {
  std::vector<std::uint32_t> order(first_of_class.size());
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = static_cast<std::uint32_t>(c);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return first_of_class[a] < first_of_class[b]; });
  std::vector<std::uint32_t> number(order.size());
  MemberClasses classes;
  classes.largest.resize(order.size());
  classes.first.resize(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    number[order[i]] = static_cast<std::uint32_t>(i);
    classes.largest[i] = largest_of_class[order[i]];
    classes.first[i] = first_of_class[order[i]];
  }
  classes.class_of = std::move(class_of);
  for (std::uint32_t& c : classes.class_of) {
    if (c != MemberClasses::kNone) c = number[c];
  }
  return classes;
}

// Labels are sorted by member count and a hash of the member set; only
// labels that agree on both are compared member by member, so the grouping
// is exact and costs about one pass over the members.
MemberClasses group_by_members(const Runs& lists, std::size_t n, bool hash_member_sets) {
  struct Keyed {
    std::uint64_t count, hash;
    Label label;
  };
  std::vector<Keyed> keyed;
  for (std::size_t l = 0; l < n; ++l) {
    const std::uint64_t count = lists.count(l);
    if (count == 0) continue;
    std::uint64_t hash = 0;
    for (const std::uint32_t* v = lists.of(l); hash_member_sets && v != lists.of(l) + count; ++v) hash += node_key(*v);
    keyed.push_back({count, hash, static_cast<Label>(l)});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.count != b.count) return a.count < b.count;
    if (a.hash != b.hash) return a.hash < b.hash;
    return a.label < b.label;
  });
  auto same_members = [&](Label a, Label b) {
    return std::equal(lists.of(a), lists.of(a) + lists.count(a), lists.of(b));
  };
  // Provisional class per label, with its smallest label; renumbered below.
  std::vector<std::uint32_t> class_of(n, MemberClasses::kNone);
  std::vector<Label> first_of_class, largest_of_class;
  for (std::size_t run = 0; run < keyed.size();) {
    std::size_t run_end = run + 1;
    while (run_end < keyed.size() && keyed[run_end].count == keyed[run].count &&
           keyed[run_end].hash == keyed[run].hash) {
      ++run_end;
    }
    // Ascending labels; nearly always one class per run (another only on a
    // collision of the hashes).
    const std::size_t classes_before = first_of_class.size();
    for (std::size_t i = run; i < run_end; ++i) {
      const Label l = keyed[i].label;
      std::size_t c = classes_before;
      while (c < first_of_class.size() && !same_members(first_of_class[c], l)) ++c;
      if (c == first_of_class.size()) {
        first_of_class.push_back(l);
        largest_of_class.push_back(l);
      }
      largest_of_class[c] = l;
      class_of[l] = static_cast<std::uint32_t>(c);
    }
    run = run_end;
  }
  return numbered_by_first_label(first_of_class, largest_of_class, std::move(class_of));
}

// Per node, the classes of its labels, ascending and each once.
Runs classes_by_node(const LabelTable& final_labels, const MemberClasses& classes, std::size_t n) {
  Runs lists;
  lists.begin.assign(n + 1, 0);
  lists.ids.reserve(final_labels.entry_count());
  for (std::size_t v = 0; v < n; ++v) {
    const std::size_t from = lists.ids.size();
    for (std::uint64_t e = final_labels.begin(static_cast<NodeId>(v)); e < final_labels.end(static_cast<NodeId>(v));
         ++e) {
      lists.ids.push_back(classes.class_of[final_labels.entries[e].label]);
    }
    std::sort(lists.ids.begin() + from, lists.ids.end());
    lists.ids.erase(std::unique(lists.ids.begin() + from, lists.ids.end()), lists.ids.end());
    lists.begin[v + 1] = lists.ids.size();
  }
  return lists;
}

// Intersects the ascending `set` with the ascending list [b, b_end): walks the
// shorter and searches the longer, so a hub's long list costs a search per
// element of the other.
void intersect_into(const std::uint32_t* a, std::size_t a_size, const std::uint32_t* b, std::size_t b_size,
                    std::vector<std::uint32_t>& out) {
  if (a_size > b_size) {
    std::swap(a, b);
    std::swap(a_size, b_size);
  }
  out.clear();
  const std::uint32_t* from = b;
  const std::uint32_t* const b_end = b + b_size;
  for (std::size_t i = 0; i < a_size && from != b_end; ++i) {
    from = std::lower_bound(from, b_end, a[i]);
    if (from != b_end && *from == a[i]) out.push_back(a[i]);
  }
}

// Which labels the removal keeps, by classes of labels with the same members.
// A label is dropped when another label's members include all of its own,
// unless that other label was dropped before it (in ascending order). So
// among labels with the same members only the largest can stay, and it stays
// exactly when no label has strictly more members that include all of its
// own: a strict superset's class holds a label that is either larger (not yet
// dropped when it comes) or kept, its class being maximal. Whether a class
// has a strict superset is whether the intersection of its members' class
// lists holds more than the class itself; the first member's list is shared,
// not copied, and the intersection ends once it holds the class alone.
std::vector<char> kept_by_classes(const LabelTable& final_labels, const Runs& lists, const Tuning& tuning) {
  const std::size_t n = final_labels.node_count();
  const MemberClasses classes = group_by_members(lists, n, tuning.hash_member_sets);
  const Runs node_classes = classes_by_node(final_labels, classes, n);
  const std::int64_t class_count = static_cast<std::int64_t>(classes.largest.size());
  std::vector<char> class_kept(classes.largest.size(), 0);
  const bool parallel = tuning.threads && lists.ids.size() >= tuning.removal_min_members_for_threads;
  ParallelErrors errors;  // see PropagationPass::compute_blocks
#pragma omp parallel if (parallel)
  {
    std::vector<std::uint32_t> set, next;
#pragma omp for schedule(dynamic, 256)
    for (std::int64_t c = 0; c < class_count; ++c) {
      if (errors.failed()) continue;
      errors.guard([&] {
        const Label l = classes.first[c];
        const std::uint32_t* member = lists.of(l);
        const std::uint32_t* const member_end = member + lists.count(l);
        const std::uint32_t* shared = node_classes.of(*member);
        std::size_t size = node_classes.count(*member);
        bool owned = false;
        for (++member; size > 1 && member != member_end; ++member) {
          intersect_into(owned ? set.data() : shared, size, node_classes.of(*member), node_classes.count(*member), next);
          set.swap(next);
          owned = true;
          size = set.size();
        }
        class_kept[c] = size == 1;
      });
    }
  }
  errors.rethrow();
  std::vector<char> kept(n, 0);
  for (std::size_t c = 0; c < class_kept.size(); ++c) kept[classes.largest[c]] = class_kept[c];
  return kept;
}

}  // namespace

void Algorithm::removeSubs() {
  coms.clear();
  const std::size_t n = graph->adjacency.size();
  const LabelTable& final_labels = new_labels;
  const Runs lists = members_by_label(final_labels, n);
  std::vector<char> kept;
  if (tuning.removal_by_classes) {
    kept = kept_by_classes(final_labels, lists, tuning);
  } else {
    SuperLists supers = intersect_label_sets(final_labels, n);
    const std::vector<char> dropped = drop_contained(supers, n);
    kept.assign(n, 0);
    for (std::size_t l = 0; l < n; ++l) kept[l] = supers.begin[l] != SuperLists::kUnseen && !dropped[l];
  }
  // The surviving communities, members ascending by construction.
  for (std::size_t l = 0; l < n; ++l) {
    if (!kept[l]) continue;
    coms.add(static_cast<Label>(l), lists.of(l), lists.of(l) + lists.count(l));
  }
}

// ---------------------------------------------------------------------- output

bool Algorithm::saveResult(std::string path, std::string type) {
  const WriteStatus status =
      write_result_file(path, type, coms, graph->id_to_name, graph->node_count);
  switch (status) {
    case WriteStatus::ok: return true;
    // The reason is asked afresh: the failed step left no errno to trust.
    case WriteStatus::cannot_open: report_error_line(messages::cannot_open_file(path, unwritable_reason(path))); break;
    case WriteStatus::cannot_write: report_error_line(messages::cannot_write_file(path, {})); break;
    case WriteStatus::unknown_type: report_error_line(messages::unknown_result_type()); break;
  }
  return false;
}
