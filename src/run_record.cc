// The run's record: phases and iterations timed at the engine's step
// boundaries, and the communities summed up once the run is done.
#include "run_record.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>

#include "atomic_file.h"
#include "failure.h"
#include "messages.h"

namespace {

using Json = nlohmann::ordered_json;

// The record's layout; a change that a pipeline reading it could trip over
// raises the version.
constexpr const char* kFormat = "vanso-run-record";
constexpr int kFormatVersion = 1;
constexpr std::size_t kLargestListed = 10;

// Only differences between readings are used, so the steady clock's epoch does not matter and
// wall-clock changes do not disturb them.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The kernel's high-water mark of resident memory, set back to what is
// resident now, so that the next reading is the peak of what follows.
bool reset_peak_memory() {
  // On Linux, writing 5 to clear_refs resets the process's VmHWM; the result is false when the
  // file cannot be opened or the write fails, which the stream's state after the flush shows.
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.flush();
  return static_cast<bool>(clear_refs);
}

// The peak resident memory since the last reset (or since the start).
std::uint64_t peak_memory_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmHWM:    2048 kB": stoull skips the leading blanks and stops at the
    // unit, and 2048 kB becomes 2097152 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  // Without a readable VmHWM line, ru_maxrss (kilobytes on Linux) gives the peak over the
  // process's whole life, which a reset does not lower.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

std::uint64_t count_present_labels(const PagedVector<std::uint32_t>& label_counts) {
  return static_cast<std::uint64_t>(
      std::count_if(label_counts.begin(), label_counts.end(), [](std::uint32_t c) { return c > 0; }));
}

// A null pointer becomes JSON null rather than a string, so a setting not given stays distinct
// from an empty one.
Json optional_text(const char* text) { return text ? Json(text) : Json(nullptr); }

// Ascending (value, count) pairs of the values that occur.
Json histogram(const std::map<std::uint64_t, std::uint64_t>& counts) {
  Json pairs = Json::array();
  // std::map iterates in ascending key order, which gives the ascending pairs; each pair is stored
  // as a two-element array.
  for (const auto& [value, count] : counts) pairs.push_back({value, count});
  return pairs;
}

std::vector<std::uint32_t> memberships_per_node(const CommunityMap& coms, std::uint32_t node_count) {
  std::vector<std::uint32_t> memberships(node_count, 0);
  for (std::size_t i = 0; i < coms.size(); ++i) {
    for (const NodeId* m = coms.members_begin(i); m != coms.members_end(i); ++m) ++memberships[*m];
  }
  return memberships;
}

Json largest_communities(const CommunityMap& coms) {
  std::vector<std::size_t> order(coms.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Only the first `listed` positions are sorted; sizes 3, 5, 5 at indices 0, 1, 2 give the order
  // 1, 2, 0.
  const std::size_t listed = std::min(kLargestListed, order.size());
  // Largest first; on equal sizes the smaller label, as in the c2n file.
  std::partial_sort(order.begin(), order.begin() + listed, order.end(), [&](std::size_t a, std::size_t b) {
    return coms.member_count(a) != coms.member_count(b) ? coms.member_count(a) > coms.member_count(b) : a < b;
  });
  Json largest = Json::array();
  for (std::size_t k = 0; k < listed; ++k) {
    largest.push_back({{"label", coms.label(order[k])}, {"size", coms.member_count(order[k])}});
  }
  return largest;
}

// Every community and every node in full, for small graphs.
void add_full_lists(Json& out, const Graph& graph, const CommunityMap& coms,
                    const std::vector<std::uint32_t>& memberships) {
  Json labels = Json::array(), sizes = Json::array(), members = Json::array();
  for (std::size_t i = 0; i < coms.size(); ++i) {
    labels.push_back(coms.label(i));
    sizes.push_back(coms.member_count(i));
    Json names = Json::array();
    for (const NodeId* m = coms.members_begin(i); m != coms.members_end(i); ++m) {
      names.push_back(std::string(graph.id_to_name[*m]));
    }
    members.push_back(std::move(names));
  }
  Json node_names = Json::array();
  for (NodeId v = 0; v < graph.node_count; ++v) node_names.push_back(std::string(graph.id_to_name[v]));
  out["labels"] = std::move(labels);
  out["sizes"] = std::move(sizes);
  out["members"] = std::move(members);
  out["node_names"] = std::move(node_names);
  out["memberships_per_node"] = memberships;
}

Json community_figures(const Graph& graph, const CommunityMap& coms) {
  const std::vector<std::uint32_t> memberships = memberships_per_node(coms, graph.node_count);
  std::map<std::uint64_t, std::uint64_t> by_size, by_memberships;
  for (std::size_t i = 0; i < coms.size(); ++i) ++by_size[coms.member_count(i)];
  for (std::uint32_t k : memberships) ++by_memberships[k];
  Json out;
  out["count"] = coms.size();
  out["memberships"] = coms.membership_count();
  // count() guards the lookup: operator[] would insert a 0 key, which the histogram below would
  // then show as a (0, 0) pair.
  out["nodes_in_no_community"] = by_memberships.count(0) ? by_memberships[0] : 0;
  out["size_histogram"] = histogram(by_size);
  out["memberships_histogram"] = histogram(by_memberships);
  out["largest"] = largest_communities(coms);
  // Tells a reader whether labels, sizes, members, node_names and memberships_per_node follow; the
  // same bound decides both.
  out["full_lists"] = graph.node_count <= kRecordListsUpToNodes;
  if (graph.node_count <= kRecordListsUpToNodes) add_full_lists(out, graph, coms, memberships);
  return out;
}

// Loops because write may take only part of the text; EINTR retries, while any other failure or a
// zero-byte write returns false.
bool write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// A node counts as changed when its entry count differs or, with equal counts, its entries differ
// byte for byte; the || keeps memcmp from running on different sizes.
std::uint64_t count_changed_nodes(const LabelTable& before, const LabelTable& after) {
  std::uint64_t changed = 0;
  for (NodeId v = 0; v < before.node_count(); ++v) {
    const std::size_t size = before.size(v);
    changed += size != after.size(v) ||
               std::memcmp(before.entries.data() + before.begin(v), after.entries.data() + after.begin(v),
                           size * sizeof(LabelEntry)) != 0;
  }
  return changed;
}

void RunRecorder::restart_mark() {
  // The reset is tried first every time, but one failure keeps peak_per_phase_ false for the rest
  // of the run, and the record's peak_rss_per_phase then says the peaks are not per phase.
  peak_per_phase_ = reset_peak_memory() && peak_per_phase_;
  mark_ = now_seconds();
}

// Closes the open phase with its time and peak, then opens the named one; a null name, as finish
// passes, only closes.
void RunRecorder::phase(const char* name) {
  if (!enabled()) return;
  const double now = now_seconds();
  if (!phases_.empty()) {
    phases_.back().seconds = now - phase_start_;
    // Each iteration resets the high-water mark, so the reading now covers only the time since the
    // last one; phase_peak_ holds the larger earlier readings.
    phases_.back().peak_rss_bytes = std::max(phase_peak_, peak_memory_bytes());
  }
  if (name == nullptr) return;
  phases_.push_back({name, 0, 0});
  phase_start_ = now;
  phase_peak_ = 0;
  restart_mark();
}

void RunRecorder::follow(Algorithm& algorithm) {
  if (!enabled()) return;
  // The callback keeps this and a reference to algorithm, so both must live as long as the
  // algorithm may report steps. The seeded step records labels_present before opening the
  // propagation phase, whose restart_mark starts the first iteration's clock.
  algorithm.on_step = [this, &algorithm](Algorithm::Step step) {
    switch (step) {
      case Algorithm::Step::seeded:
        seeded_labels_ = algorithm.labels_present();
        phase("propagation");
        break;
      case Algorithm::Step::iterated: record_iteration(algorithm); break;
      case Algorithm::Step::removing: phase("removal"); break;
      case Algorithm::Step::splitting: phase("splitting"); break;
    }
  };
}

void RunRecorder::record_iteration(const Algorithm& algorithm) {
  RecordedIteration figures;
  // Time since the last mark: the phase's start or the previous iteration's end.
  figures.seconds = now_seconds() - mark_;
  figures.peak_rss_bytes = peak_memory_bytes();
  figures.recomputed_nodes = algorithm.recomputed_nodes();
  // The gathered pass counts its changes as it goes; the plain one does not.
  figures.changed_nodes = algorithm.tuning.gather_runs ? algorithm.changed_nodes()
                                                       : count_changed_nodes(algorithm.labels, algorithm.new_labels);
  figures.labels_present = count_present_labels(algorithm.label_counts);
  // Kept because restart_mark below resets the kernel's mark, which would lose this iteration's
  // peak for the phase.
  phase_peak_ = std::max(phase_peak_, figures.peak_rss_bytes);
  iterations_.push_back(figures);
  restart_mark();
}

// The iterations and the phases, with the run's time and peak memory.
void RunRecorder::add_steps(Json& record) const {
  Json iterations = Json::array();
  for (std::size_t i = 0; i < iterations_.size(); ++i) {
    const RecordedIteration& it = iterations_[i];
    iterations.push_back({{"iteration", i + 1}, {"recomputed_nodes", it.recomputed_nodes},
                          {"changed_nodes", it.changed_nodes}, {"labels_present", it.labels_present},
                          {"seconds", it.seconds}, {"peak_rss_bytes", it.peak_rss_bytes}});
  }
  record["iteration_figures"] = std::move(iterations);
  Json phases = Json::array();
  // The run's seconds are the sum of its phases, and its peak is the largest phase peak; time
  // outside any phase is not counted.
  double total = 0;
  std::uint64_t peak = 0;
  for (const RecordedPhase& phase : phases_) {
    phases.push_back({{"name", phase.name}, {"seconds", phase.seconds}, {"peak_rss_bytes", phase.peak_rss_bytes}});
    total += phase.seconds;
    peak = std::max(peak, phase.peak_rss_bytes);
  }
  record["phases"] = std::move(phases);
  record["peak_rss_per_phase"] = peak_per_phase_;
  record["seconds"] = total;
  record["peak_rss_bytes"] = peak;
}

std::string RunRecorder::text(const RecordedSettings& settings, const Graph& graph,
                              const Algorithm& algorithm) const {
  // ordered_json keeps keys in insertion order, so the fields appear in the record in the order
  // they are set here.
  Json record;
  record["format"] = kFormat;
  record["format_version"] = kFormatVersion;
  record["version"] = settings.version;
  record["command"] = settings.command;
  record["input"] = optional_text(settings.input);
  record["comment"] = optional_text(settings.comment);
  record["n2c"] = optional_text(settings.n2c);
  record["c2n"] = optional_text(settings.c2n);
  record["p"] = settings.p;
  record["threads"] = settings.threads;
  record["nodes"] = graph.node_count;
  record["edges"] = graph.edge_count;
  record["iterations"] = algorithm.iteration_count;
  record["seeded_labels"] = seeded_labels_;
  add_steps(record);
  record["communities"] = community_figures(graph, algorithm.coms);
  // Names are bytes; one that is not UTF-8 has each stray byte shown as U+FFFD.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool RunRecorder::finish(const RecordedSettings& settings, const Graph& graph, const Algorithm& algorithm) {
  if (!enabled()) return true;
  // Closes the last phase first, so its time and peak enter the text, which is built in full
  // before the file is opened.
  phase(nullptr);
  const std::string content = text(settings, graph, algorithm);
  const std::string path = path_;
  switch (write_file_atomically(path, [&](int fd) { return write_text(fd, content); })) {
    case FileStatus::ok: return true;
    case FileStatus::cannot_open: report_error_line(messages::cannot_open_file(path, unwritable_reason(path))); break;
    case FileStatus::cannot_write: report_error_line(messages::cannot_write_file(path, {})); break;
  }
  return false;
}
