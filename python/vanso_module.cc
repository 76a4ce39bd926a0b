// The Python module: the engine's covers for networkx graphs, numpy edge
// arrays and iterables of pairs, with no file in between. Nodes get ids as the
// reader gives names ids (from 0, in order of first appearance, none for an
// edge from a node to itself), so a cover is the one the command line writes
// for a file of the same edges.
#include <fcntl.h>
#include <omp.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "cover.h"
#include "cover_agreement.h"
#include "graph_unweighted.h"
#include "messages.h"
#include "thread_limit.h"
#include "vanso_unweighted.h"

namespace py = pybind11;

namespace {

constexpr double kDefaultP = 0.7;

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// Python runs its signal handlers, Ctrl-C's KeyboardInterrupt among them,
// only when asked; loops that hold the GIL for long ask every so often.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}
constexpr std::size_t kSignalCheckInterval = std::size_t{1} << 16;

// The reader's error for the edge at `position` (from 1) when a new node
// would need an id beyond NodeId.
[[noreturn]] void raise_too_many_nodes(std::uint64_t position) {
  raise(PyExc_ValueError, read_error_message({ReadError::too_many_nodes, position, {}, {}}, ""));
}

// ---------------------------------------------------------------- run

struct RunSettings {
  double p = kDefaultP;
  std::optional<int> threads;
};

RunSettings checked_settings(double p, std::optional<int> threads) {
  if (!std::isfinite(p)) raise(PyExc_ValueError, messages::invalid_value("p", py::str(py::float_(p)).cast<std::string>()));
  if (threads && *threads < 1) raise(PyExc_ValueError, messages::invalid_value("threads", std::to_string(*threads)));
  return {p, threads};
}

// The OpenMP thread count for one call, restored afterwards.
class ThreadCountScope {
 public:
  explicit ThreadCountScope(std::optional<int> threads) : before_(omp_get_max_threads()) {
    if (threads) omp_set_num_threads(*threads);
    use_only_threads_that_can_start();  // else the thread library would end the interpreter
  }
  ~ThreadCountScope() { omp_set_num_threads(before_); }
  ThreadCountScope(const ThreadCountScope&) = delete;
  ThreadCountScope& operator=(const ThreadCountScope&) = delete;

 private:
  int before_;
};

// Detection on `graph` without the GIL. Ctrl-C stops it at the next
// iteration and raises KeyboardInterrupt here.
CommunityMap detect(Graph& graph, double p) {
  Algorithm algorithm(&graph);
  algorithm.report = nullptr;
  algorithm.setp(p);
  std::optional<py::error_already_set> signal_error;
  algorithm.should_stop = [&signal_error] {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    signal_error.emplace();
    return true;
  };
  {
    py::gil_scoped_release no_gil;
    algorithm.execute_vanso();
  }
  if (algorithm.interrupted) throw *signal_error;
  return std::move(algorithm.coms);
}

// Numbered edges, the graph they make, and its cover.
CommunityMap cover_of_numbered(std::uint32_t node_count, const std::vector<NodeId>& ends,
                               const RunSettings& settings) {
  ThreadCountScope threads(settings.threads);
  std::optional<Graph> graph;
  {
    py::gil_scoped_release no_gil;
    graph.emplace(graph_from_numbered_edges(node_count, ends));
  }
  return detect(*graph, settings.p);
}

// The cover as Python lists in the "c2n" order: communities in label order,
// members in stored order; `node(id)` is a new reference to a node's object.
template <class NodeObject>
py::list cover_as_lists(const CommunityMap& coms, NodeObject node) {
  py::list cover(coms.size());
  for (std::size_t c = 0; c < coms.size(); ++c) {
    py::list members(coms.member_count(c));
    std::size_t i = 0;
    for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) {
      PyList_SET_ITEM(members.ptr(), i++, node(*m));
    }
    PyList_SET_ITEM(cover.ptr(), c, members.release().ptr());
  }
  return cover;
}

// ---------------------------------------------------------------- numpy arrays

// Ids for integer node values, by first appearance: open addressing over the
// values, with the slots of a batch of edges fetched ahead, as lookups are
// bound by memory latency.
template <class Value>
class ValueIds {
 public:
  // The id of `value`, a new one when it is new; nothing when that id would
  // be beyond NodeId.
  std::optional<NodeId> find_or_insert(Value value, std::uint64_t hash) {
    if (2 * (values_.size() + 1) > slots_.size()) grow();
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.id == kEmpty) {
        if (values_.size() >= kEmpty) return std::nullopt;
        slot = {value, static_cast<NodeId>(values_.size())};
        values_.push_back(value);
        return slot.id;
      }
      if (slot.value == value) return slot.id;
    }
  }
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }
  static std::uint64_t hash(Value value) {
    std::uint64_t h = static_cast<std::uint64_t>(value) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
  }
  const std::vector<Value>& values() const { return values_; }  // by id

 private:
  struct Slot {
    Value value;
    NodeId id;
  };
  static constexpr NodeId kEmpty = std::numeric_limits<NodeId>::max();

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, kEmpty});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.id == kEmpty) continue;
      std::size_t i = hash(s.value) & mask_;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<Value> values_;
};

// The rows of an (m, 2) array, numbered; equal ends are skipped as the reader
// skips a line naming one node twice. Returns the edge whose new node would
// overflow the ids, from 1, or 0.
template <class Value>
std::uint64_t number_rows(const Value* rows, std::size_t row_count, ValueIds<Value>& ids,
                          std::vector<NodeId>& ends) {
  constexpr std::size_t kBatch = 16;
  std::uint64_t hashes[2 * kBatch];
  ends.reserve(2 * row_count);
  for (std::size_t base = 0; base < row_count; base += kBatch) {
    const std::size_t batch = std::min(kBatch, row_count - base);
    for (std::size_t k = 0; k < 2 * batch; ++k) {
      hashes[k] = ValueIds<Value>::hash(rows[2 * base + k]);
      ids.prefetch(hashes[k]);
    }
    for (std::size_t k = 0; k < batch; ++k) {
      const Value a = rows[2 * (base + k)], b = rows[2 * (base + k) + 1];
      if (a == b) continue;
      const auto first = ids.find_or_insert(a, hashes[2 * k]);
      const auto second = first ? ids.find_or_insert(b, hashes[2 * k + 1]) : first;
      if (!second) return base + k + 1;
      ends.push_back(*first);
      ends.push_back(*second);
    }
  }
  return 0;
}

template <class Value>
py::list cover_of_array(const py::array& edges, const RunSettings& settings) {
  const auto rows = py::array_t<Value, py::array::c_style | py::array::forcecast>::ensure(edges);
  if (!rows) throw py::error_already_set();
  ValueIds<Value> ids;
  std::vector<NodeId> ends;
  std::uint64_t overflow_at;
  {
    py::gil_scoped_release no_gil;
    overflow_at = number_rows(rows.data(), static_cast<std::size_t>(rows.shape(0)), ids, ends);
  }
  if (overflow_at != 0) raise_too_many_nodes(overflow_at);
  const CommunityMap coms =
      cover_of_numbered(static_cast<std::uint32_t>(ids.values().size()), ends, settings);
  const std::vector<Value>& values = ids.values();
  return cover_as_lists(coms, [&values](NodeId id) {
    return std::is_signed_v<Value> ? PyLong_FromLongLong(static_cast<long long>(values[id]))
                                   : PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(values[id]));
  });
}

py::list cover_of_ndarray(const py::array& edges, const RunSettings& settings) {
  const char kind = edges.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    raise(PyExc_TypeError, messages::edges_array_not_integers(py::str(edges.dtype()).cast<std::string>()));
  }
  if (edges.ndim() != 2 || edges.shape(1) != 2) {
    raise(PyExc_ValueError, messages::edges_array_shape(py::str(edges.attr("shape")).cast<std::string>()));
  }
  return kind == 'i' ? cover_of_array<std::int64_t>(edges, settings) : cover_of_array<std::uint64_t>(edges, settings);
}

// ---------------------------------------------------------------- Python objects

// Ids for nodes that are Python objects, by first appearance; two objects
// are one node when a dict would take them for one key (the same object, or
// equal hashes and ==). The index is open addressing over the hashes, and
// keeps an exact int's value in its slot: a lookup then touches the object
// looked up and one slot, where a dict of ids would touch its index, its
// entry, the stored key and the id object. These walks are bound by memory
// latency.
class ObjectIds {
 public:
  NodeId id_of(PyObject* node, std::uint64_t position) {
    const Py_hash_t hash = hash_of(node);
    if (const auto known = find(node, hash)) return *known;
    return insert(node, hash, position);
  }
  std::optional<NodeId> find(PyObject* node) { return find(node, hash_of(node)); }
  // The next id for `node`, which has none yet.
  NodeId insert(PyObject* node, std::uint64_t position) { return insert(node, hash_of(node), position); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(PyList_GET_SIZE(nodes_.ptr())); }
  const py::list& nodes() const { return nodes_; }  // by id

 private:
  struct Slot {
    Py_hash_t hash;
    PyObject* node;  // borrowed: nodes_ holds it
    long long int_value;
    NodeId id;
    bool is_int;  // node is an exact int of value int_value
  };
  static constexpr NodeId kEmpty = std::numeric_limits<NodeId>::max();

  static Py_hash_t hash_of(PyObject* node) {
    const Py_hash_t hash = PyObject_Hash(node);
    if (hash == -1) throw py::error_already_set();  // unhashable, say
    return hash;
  }
  // An exact int that fits in a long long, and its value.
  static bool small_int(PyObject* node, long long& value) {
    if (!PyLong_CheckExact(node)) return false;
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(node, &overflow);
    return overflow == 0;
  }
  bool holds(const Slot& slot, PyObject* node, bool is_int, long long value) const {
    if (slot.node == node) return true;
    if (is_int && slot.is_int) return slot.int_value == value;
    const int equal = PyObject_RichCompareBool(slot.node, node, Py_EQ);
    if (equal < 0) throw py::error_already_set();
    return equal == 1;
  }
  std::optional<NodeId> find(PyObject* node, Py_hash_t hash) {
    if (slots_.empty()) return std::nullopt;
    long long value = 0;
    const bool is_int = small_int(node, value);
    for (std::size_t i = spread(hash) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.id == kEmpty) return std::nullopt;
      if (slot.hash == hash && holds(slot, node, is_int, value)) return slot.id;
    }
  }
  NodeId insert(PyObject* node, Py_hash_t hash, std::uint64_t position) {
    const std::size_t id = size();
    if (id >= kEmpty) raise_too_many_nodes(position);
    if (2 * (id + 1) > slots_.size()) grow();
    if (PyList_Append(nodes_.ptr(), node) != 0) throw py::error_already_set();
    Slot slot{hash, node, 0, static_cast<NodeId>(id), false};
    slot.is_int = small_int(node, slot.int_value);
    place(slot);
    return slot.id;
  }
  static std::size_t spread(Py_hash_t hash) {
    // Hashes of ints are the ints themselves: mix them before masking.
    std::uint64_t h = static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  void place(const Slot& slot) {
    std::size_t i = spread(slot.hash) & mask_;
    while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, nullptr, 0, kEmpty, false});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id != kEmpty) place(slot);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  py::list nodes_;
};

bool same_node(PyObject* a, PyObject* b) {
  if (a == b) return true;
  const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
  if (equal < 0) throw py::error_already_set();
  return equal == 1;
}

// Numbers one edge, given its two ends, unless they are one node.
void number_edge(PyObject* a, PyObject* b, std::uint64_t position, ObjectIds& ids, std::vector<NodeId>& ends) {
  if (same_node(a, b)) return;
  const NodeId first = ids.id_of(a, position);
  const NodeId second = ids.id_of(b, position);
  ends.push_back(first);
  ends.push_back(second);
}

[[noreturn]] void raise_not_a_pair(std::uint64_t position) {
  raise(PyExc_ValueError, messages::edge_not_a_pair(position));
}

// The edges of any iterable of pairs, numbered in iteration order.
void number_pairs(py::handle edges, ObjectIds& ids, std::vector<NodeId>& ends) {
  const py::iterator items = py::iter(edges);
  std::uint64_t position = 0;
  for (py::handle item : items) {
    ++position;
    if (position % kSignalCheckInterval == 0) check_signals();
    if (PyTuple_CheckExact(item.ptr())) {
      if (PyTuple_GET_SIZE(item.ptr()) != 2) raise_not_a_pair(position);
      number_edge(PyTuple_GET_ITEM(item.ptr(), 0), PyTuple_GET_ITEM(item.ptr(), 1), position, ids, ends);
      continue;
    }
    // A string is a sequence too, but never a pair of nodes.
    if (PyUnicode_Check(item.ptr()) || PyBytes_Check(item.ptr()) || !PySequence_Check(item.ptr())) {
      raise_not_a_pair(position);
    }
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    if (pair.size() != 2) raise_not_a_pair(position);
    const py::object a = pair[0], b = pair[1];
    number_edge(a.ptr(), b.ptr(), position, ids, ends);
  }
}

// A networkx.Graph's edges in the order of G.edges(): each node in node
// order with its neighbours in their order, but for those already passed as
// nodes. Walking the adjacency dicts here saves the edge view's generator and
// a tuple per edge, and one dict lookup per neighbour both tells whether it
// was passed and gives its id: a passed node that was given no id (it had no
// edge but to itself) is no later node's neighbour.
void number_networkx_graph(py::handle graph, ObjectIds& ids, std::vector<NodeId>& ends) {
  const py::dict adjacency = graph.attr("_adj");
  std::vector<char> passed;  // by id
  std::uint64_t position = 0;
  for (auto [node, neighbours] : adjacency) {
    std::optional<NodeId> node_id = ids.find(node.ptr());
    for (auto [neighbour, attributes] : neighbours.cast<py::dict>()) {
      (void)attributes;
      std::optional<NodeId> neighbour_id = ids.find(neighbour.ptr());
      // Two nodes with no id yet may be one; otherwise ids tell.
      const bool self = neighbour_id ? neighbour_id == node_id : !node_id && same_node(node.ptr(), neighbour.ptr());
      if (neighbour_id && passed[*neighbour_id]) continue;
      if (++position % kSignalCheckInterval == 0) check_signals();
      if (self) continue;
      if (!node_id) node_id = ids.insert(node.ptr(), position);
      if (!neighbour_id) neighbour_id = ids.insert(neighbour.ptr(), position);
      passed.resize(ids.size(), 0);
      ends.push_back(*node_id);
      ends.push_back(*neighbour_id);
    }
    if (node_id) passed[*node_id] = 1;
  }
}

// networkx, when the caller has imported it; a plain Graph (neither directed
// nor a multigraph, whose edge views differ) is walked directly.
enum class GraphKind { none, plain, other };
GraphKind networkx_kind(py::handle edges) {
  const py::dict modules = py::module_::import("sys").attr("modules");
  if (!modules.contains("networkx")) return GraphKind::none;
  const py::object networkx = modules["networkx"];
  if (!py::isinstance(edges, networkx.attr("Graph"))) return GraphKind::none;
  return edges.get_type().is(networkx.attr("Graph")) ? GraphKind::plain : GraphKind::other;
}

void number_objects(py::handle edges, ObjectIds& ids, std::vector<NodeId>& ends) {
  switch (networkx_kind(edges)) {
    case GraphKind::plain: number_networkx_graph(edges, ids, ends); break;
    case GraphKind::other: number_pairs(edges.attr("edges")(), ids, ends); break;
    case GraphKind::none: number_pairs(edges, ids, ends); break;
  }
}

py::list cover_of_objects(py::handle edges, const RunSettings& settings) {
  ObjectIds ids;
  std::vector<NodeId> ends;
  number_objects(edges, ids, ends);
  const CommunityMap coms = cover_of_numbered(ids.size(), ends, settings);
  PyObject* const nodes = ids.nodes().ptr();
  return cover_as_lists(coms, [nodes](NodeId id) {
    PyObject* node = PyList_GET_ITEM(nodes, id);
    Py_INCREF(node);
    return node;
  });
}

// For the benchmarks: the node and edge counts of Python objects' edges,
// numbered as communities() numbers them, without a run.
py::tuple number_only(py::handle edges) {
  ObjectIds ids;
  std::vector<NodeId> ends;
  number_objects(edges, ids, ends);
  return py::make_tuple(ids.size(), ends.size() / 2);
}

// Asking pybind11 whether an object is an array imports numpy; an array can
// only come from a caller that imported it already.
bool is_numpy_array(py::handle edges) {
  const py::dict modules = py::module_::import("sys").attr("modules");
  return !modules.attr("get")("numpy").is_none() && py::isinstance<py::array>(edges);
}

py::list communities(py::handle edges, double p, std::optional<int> threads) {
  const RunSettings settings = checked_settings(p, threads);
  if (is_numpy_array(edges)) return cover_of_ndarray(py::reinterpret_borrow<py::array>(edges), settings);
  return cover_of_objects(edges, settings);
}

// ---------------------------------------------------------------- files

// A file read by the command line's reader, with its names and, when asked
// for, every edge line's ids.
struct ReadFile {
  Graph graph;
  std::vector<NodeId> ends;
};

// How a file's lines are read: as the command line's -comment, -twofields
// and -header.
struct LineSettings {
  std::optional<std::string> comment;
  bool two_fields = false;
  std::uint64_t header = 0;
};

// Each warning line becomes a UserWarning; the hint after a warning joins it.
void warn_lines(const std::string& warnings) {
  std::vector<std::string> joined;
  std::istringstream lines(warnings);
  for (std::string line; std::getline(lines, line);) {
    if (!joined.empty() && line.rfind(messages::kHintStart, 0) == 0) {
      joined.back() += "\n" + line;
    } else {
      joined.push_back(line);
    }
  }
  for (const std::string& warning : joined) {
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  }
}

// Reads `path` as the command line does; the reader's errors become
// exceptions and its warnings Python warnings, with the same texts.
ReadFile read_file(const py::object& path, const LineSettings& lines, bool keep_ends) {
  const std::string shown = py::str(py::module_::import("os").attr("fsdecode")(path));
  const std::string bytes = py::bytes(py::module_::import("os").attr("fsencode")(path));
  ReadFile file;
  ReadOptions options;
  options.comment_chars = lines.comment;
  options.two_fields = lines.two_fields;
  options.header_lines = lines.header;
  options.two_fields_option = "two_fields=True";
  if (keep_ends) options.edge_ends = &file.ends;
  std::ostringstream warnings;
  ReadOutcome outcome;
  {
    py::gil_scoped_release no_gil;
    const int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      outcome.error = ReadError::cannot_open;
      outcome.reason = std::strerror(errno);
    } else {
      outcome = read_edge_list(fd, file.graph, warnings, {}, options);
      ::close(fd);
    }
  }
  warn_lines(warnings.str());
  switch (outcome.error) {
    case ReadError::none: return file;
    case ReadError::cannot_open:
    case ReadError::cannot_read: raise(PyExc_OSError, read_error_message(outcome, shown));
    default: raise(PyExc_ValueError, read_error_message(outcome, shown));
  }
}

// Names are bytes; undecodable ones keep their bytes as os.fsdecode does.
py::list names_of(const NameTable& names) {
  py::list out(names.size());
  for (std::size_t id = 0; id < names.size(); ++id) {
    const std::string_view name = names[static_cast<NodeId>(id)];
    PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (!text) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), id, text);
  }
  return out;
}

py::list read_edges(const py::object& path, const std::optional<std::string>& comment, bool two_fields,
                    std::uint64_t header) {
  const ReadFile file = read_file(path, {comment, two_fields, header}, true);
  const py::list names = names_of(file.graph.id_to_name);
  py::list edges(file.ends.size() / 2);
  for (std::size_t e = 0; e < file.ends.size() / 2; ++e) {
    PyList_SET_ITEM(edges.ptr(), e, py::make_tuple(names[file.ends[2 * e]], names[file.ends[2 * e + 1]]).release().ptr());
  }
  return edges;
}

py::list communities_from_file(const py::object& path, double p, std::optional<int> threads,
                               const std::optional<std::string>& comment, bool two_fields, std::uint64_t header) {
  const RunSettings settings = checked_settings(p, threads);
  ThreadCountScope thread_scope(settings.threads);
  ReadFile file = read_file(path, {comment, two_fields, header}, false);
  const CommunityMap coms = detect(file.graph, settings.p);
  const py::list names = names_of(file.graph.id_to_name);
  PyObject* const name_list = names.ptr();
  return cover_as_lists(coms, [name_list](NodeId id) {
    PyObject* name = PyList_GET_ITEM(name_list, id);
    Py_INCREF(name);
    return name;
  });
}

constexpr const char* kModuleDoc = R"(Overlapping communities of undirected graphs.

Each function gives a cover: a list of communities, each a list of nodes. A
node may be in several communities. The cover is exactly the one the vanso
command line writes in its "c2n" layout for a file of the same edges, in the
same order: communities in the order of their lines, members in the order of
each line.

p is the threshold of the label propagation: a node keeps every label whose
summed belonging coefficient is at least p times its strongest one, so a
lower p lets nodes keep more labels and communities overlap more, and p = 1
keeps only the strongest ones. threads is the number of threads (None: as
OMP_NUM_THREADS says, else every core); the cover does not depend on it.
)";

constexpr const char* kCommunitiesDoc = R"(communities(edges, p=0.7, threads=None) -> list[list]

The cover of the undirected graph `edges`, which is one of:

- a networkx.Graph: nodes are its own objects (ints stay ints, strings stay
  strings, tuples stay tuples). A node with no edge (an isolated node, or one
  whose only edge is to itself) is in no community.
- a numpy integer array of shape (m, 2), one edge per row: nodes are Python
  ints, named as their decimal text would be in a file.
- any other iterable of pairs of hashable objects: nodes are the objects
  themselves, and two objects are one node when they are equal as dict keys.

Nodes are numbered in order of first appearance in the edges as given (for a
networkx graph, the order of G.edges()), as the command line numbers the
names of a file with one line per edge; an edge from a node to itself adds
nothing, as such a line does. Repeated edges count once.

p: a node keeps each label whose summed coefficient is at least p times the
strongest one (any finite number; default 0.7). threads: the number of
threads, at least 1 (None: OMP_NUM_THREADS, else every core).

Raises ValueError for bad data (an item that is not a pair, a bad p or
threads), TypeError for an array of another type or an unhashable node, and
KeyboardInterrupt when Ctrl-C stops the run at its next iteration. The run
releases the GIL.
)";

constexpr const char* kReadDoc = R"(read_edge_list(path, comment=None, two_fields=False, header=0) -> list[tuple[str, str]]

The edges of the edge-list file at `path`, read as the command line reads
it: one edge per line, two node names separated by a comma or by blanks and
tabs; gzip and zstd files are decompressed. One (name, name) pair per edge
line, in line order, with the lines that name one node twice left out, so
communities(read_edge_list(path)) is communities_from_file(path).

comment: the lines that start with one of these characters are skipped (as
-comment on the command line). Without it, a first line that starts like a
comment gets a UserWarning, and so does a line that looks weighted.

two_fields: take the first two fields of each line and ignore the rest
(weights, timestamps, attributes) and the blanks at its end, and skip blank
lines (as -twofields). header: the number of first lines to skip, such as 1
for a CSV file's column names (as -header).

Raises OSError when the file cannot be opened or read, ValueError for a data
error, each with the command line's message.
)";

constexpr const char* kFromFileDoc = R"(communities_from_file(path, p=0.7, threads=None, comment=None, two_fields=False, header=0) -> list[list[str]]

The cover of the edge-list file at `path`, read as read_edge_list reads it,
with nodes as their names (str): the same cover as the command line's
"c2n" file. p, threads: as for communities(); comment, two_fields, header:
as for read_edge_list(). Raises as read_edge_list() and communities() do.
)";

// ---------------------------------------------------------------- comparing covers

// A cover given as an iterable of communities, each an iterable of nodes: the
// nodes as the decimal ids of one numbering that both covers share, so that
// nodes match as dict keys do.
std::vector<std::vector<std::string>> cover_as_ids(py::handle cover, ObjectIds& ids, const char* which) {
  std::vector<std::vector<std::string>> communities;
  std::uint64_t position = 0;
  for (py::handle community : py::iter(cover)) {
    if (py::isinstance<py::str>(community) || py::isinstance<py::bytes>(community)) {
      throw py::type_error(messages::community_is_a_string(which));
    }
    communities.emplace_back();
    for (py::handle node : py::iter(community)) {
      communities.back().push_back(std::to_string(ids.id_of(node.ptr(), position++)));
    }
  }
  return communities;
}

// The figures under vanso-compare's names and in its order; with `matches`,
// also each community of the first cover as (size, best-match F1, index of
// that match in the second or None).
py::object agreement_result(const CoverPair& pair, const Agreement& agreement, bool matches) {
  py::dict figures;
  for (const AgreementFigure& figure : agreement_figure_list(agreement)) {
    if (figure.kind == AgreementFigure::Kind::count) {
      figures[figure.name] = figure.count;
    } else {
      figures[figure.name] = figure.real;
    }
  }
  if (!matches) return std::move(figures);
  py::list rows(agreement.first_matches.size());
  for (std::size_t c = 0; c < agreement.first_matches.size(); ++c) {
    const CommunityMatch& match = agreement.first_matches[c];
    rows[c] = py::make_tuple(pair.first.size_of(static_cast<CommunityId>(c)), match.f1,
                             match.match ? py::object(py::int_(*match.match)) : py::object(py::none()));
  }
  return py::make_tuple(figures, rows);
}

py::object compare(py::handle cover, py::handle truth, bool omega, bool best_matches) {
  ObjectIds ids;
  const auto first = cover_as_ids(cover, ids, "first");
  const auto second = cover_as_ids(truth, ids, "second");
  CoverPair pair;
  CoverReadResult read;
  Agreement agreement;
  {
    py::gil_scoped_release release;
    read = cover_pair_from_lists(first, second, pair);
    if (read.ok) agreement = compare_covers(pair, CompareOptions{omega, best_matches});
  }
  if (!read.ok) throw py::value_error(read.message);
  return agreement_result(pair, agreement, best_matches);
}

CoverFormat cover_format(const std::string& layout, const char* option) {
  if (layout == "c2n") return CoverFormat::c2n;
  if (layout == "n2c") return CoverFormat::n2c;
  raise(PyExc_ValueError, messages::invalid_value(option, layout));
}

py::object compare_files(const py::object& first, const py::object& second, const std::string& format_first,
                         const std::string& format_second, bool omega, bool best_matches) {
  const CoverFormat formats[2] = {cover_format(format_first, "format_first"),
                                  cover_format(format_second, "format_second")};
  const auto path_of = [](const py::object& path) -> std::string {
    return py::bytes(py::module_::import("os").attr("fsencode")(path));
  };
  const std::string first_path = path_of(first), second_path = path_of(second);
  CoverPair pair;
  CoverReadResult read;
  Agreement agreement;
  {
    py::gil_scoped_release release;
    read = read_cover_pair(first_path, second_path, formats[0], formats[1], pair);
    if (read.ok) agreement = compare_covers(pair, CompareOptions{omega, best_matches});
  }
  if (!read.ok) raise(read.unreadable ? PyExc_OSError : PyExc_ValueError, read.message);
  for (const std::string& warning : read.warnings) {
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  }
  return agreement_result(pair, agreement, best_matches);
}

constexpr const char* kCompareDoc = R"(compare(cover, truth, omega=False, best_matches=False) -> dict[str, float | int]

How far two covers agree, with the figures vanso-compare prints, under the
same names: nmi_max, nmi_lfk, nmi_sum (overlapping NMI), f1_first,
f1_second, f1_mean (best-match F1 each way and their mean), omega (only with
omega=True, since it visits every pair of nodes that share a community), the
counts communities_first, communities_second, nodes_first, nodes_second,
nodes_both, and mean_size_*, mean_memberships_*. The values are the
program's own, as floats (counts as ints), not rounded to 12 digits.

cover, truth: iterables of communities, each an iterable of hashable nodes,
such as the lists communities() returns; nodes match as dict keys do.
cover is usually the found cover, truth the ground truth: f1_first reads
from cover's communities, f1_second from truth's. A node in one cover only,
or in none, counts as the README of vanso-compare says. An empty community
is skipped. Raises TypeError for a community that is a string or a node that
is unhashable. The comparison releases the GIL.

best_matches=True returns (figures, matches) instead: matches holds, for each
non-empty community of cover in order, (size, f1, index): its size without
repeats, its best-match F1 in truth and the index of that match among truth's
non-empty communities (the smallest of equal scores), or (size, 0.0, None)
when it shares no node with truth.
)";

constexpr const char* kCompareFilesDoc = R"(compare_files(first, second, format_first="c2n", format_second="c2n", omega=False, best_matches=False) -> dict[str, float | int]

compare() for two cover files, read as vanso-compare reads them: the layouts
"c2n" or "n2c", gzip and zstd told by their first bytes, "-" for standard
input (one of the two at most). Returns what compare() returns, best_matches
included, with the communities in the order the file gives them. A file that
looks like the other layout gives a UserWarning. Raises OSError when a file
cannot be opened or read, ValueError for a malformed line or layout, with
vanso-compare's messages. Reading and comparing release the GIL.
)";

}  // namespace

PYBIND11_MODULE(vanso, module) {
  module.doc() = kModuleDoc;
  module.def("communities", &communities, kCommunitiesDoc, py::arg("edges"), py::arg("p") = kDefaultP,
             py::arg("threads") = py::none());
  module.def("_number_objects", &number_only, "For the benchmarks: (nodes, edges) of the numbering alone.",
             py::arg("edges"));
  module.def("read_edge_list", &read_edges, kReadDoc, py::arg("path"), py::arg("comment") = py::none(),
             py::arg("two_fields") = false, py::arg("header") = 0);
  module.def("communities_from_file", &communities_from_file, kFromFileDoc, py::arg("path"),
             py::arg("p") = kDefaultP, py::arg("threads") = py::none(), py::arg("comment") = py::none(),
             py::arg("two_fields") = false, py::arg("header") = 0);
  module.def("compare", &compare, kCompareDoc, py::arg("cover"), py::arg("truth"), py::arg("omega") = false,
             py::arg("best_matches") = false);
  module.def("compare_files", &compare_files, kCompareFilesDoc, py::arg("first"), py::arg("second"),
             py::arg("format_first") = "c2n", py::arg("format_second") = "c2n", py::arg("omega") = false,
             py::arg("best_matches") = false);
}
