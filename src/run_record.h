// The run's record (-orecord): what one run did, as one JSON object written
// beside the results. It reads clocks and memory figures at the boundaries
// of the run's steps only, so it changes nothing the run computes or
// writes; a recorder without a path records nothing and costs nothing.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "graph_unweighted.h"
#include "label_table.h"
#include "vanso_unweighted.h"

// Graphs up to this many nodes get full lists in the record (every
// community's members, every node's number of memberships); larger ones get
// histograms alone.
constexpr std::uint32_t kRecordListsUpToNodes = 5000;

// What the command line asked for, as the record repeats it.
struct RecordedSettings {
  std::vector<std::string> command;
  std::string version;
  const char* input = nullptr;
  const char* comment = nullptr;  // null: no comment characters
  const char* n2c = nullptr;      // null: not written
  const char* c2n = nullptr;
  double p = 0;
  int threads = 0;
};

struct RecordedIteration {
  std::uint64_t recomputed_nodes = 0;
  std::uint64_t changed_nodes = 0;
  std::uint64_t labels_present = 0;  // in the table the iteration wrote
  double seconds = 0;
  std::uint64_t peak_rss_bytes = 0;
};

struct RecordedPhase {
  std::string name;
  double seconds = 0;
  std::uint64_t peak_rss_bytes = 0;
};

// The nodes whose runs differ between the two tables (labels or coefficient
// bits), which must hold the same nodes in the same label numbering.
std::uint64_t count_changed_nodes(const LabelTable& before, const LabelTable& after);

class RunRecorder {
 public:
  explicit RunRecorder(const char* path) : path_(path) {}
  bool enabled() const { return path_ != nullptr; }

  // Ends the phase in progress, if any, and begins `name`.
  void phase(const char* name);
  // Takes the detection's steps as phases (seeding, propagation, removal,
  // splitting) and each iteration's figures from `algorithm`, which must
  // outlive the run.
  void follow(Algorithm& algorithm);
  // Ends the last phase and writes the record; false, after reporting on
  // standard error, when the file could not be written.
  bool finish(const RecordedSettings& settings, const Graph& graph, const Algorithm& algorithm);

  const std::vector<RecordedIteration>& iterations() const { return iterations_; }
  const std::vector<RecordedPhase>& phases() const { return phases_; }
  std::uint64_t seeded_labels() const { return seeded_labels_; }
  // The record's text, as finish writes it.
  std::string text(const RecordedSettings& settings, const Graph& graph, const Algorithm& algorithm) const;

 private:
  void record_iteration(const Algorithm& algorithm);
  void restart_mark();
  void add_steps(nlohmann::ordered_json& record) const;

  const char* path_;
  std::vector<RecordedIteration> iterations_;
  std::vector<RecordedPhase> phases_;
  std::uint64_t seeded_labels_ = 0;
  double mark_ = 0;         // when the phase or iteration in progress began
  double phase_start_ = 0;
  std::uint64_t phase_peak_ = 0;  // the highest peak of the phase's iterations
  bool peak_per_phase_ = true;   // false where the kernel's high-water mark cannot be reset
};
