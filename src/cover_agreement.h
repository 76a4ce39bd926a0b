// How far two covers of one node set agree: overlapping NMI in three forms,
// the best-match F1 both ways, the omega index, and the covers' sizes. Only
// pairs of communities that share a node, and pairs of nodes that share a
// community, are ever visited. Every figure is the same whatever the number
// of threads: sums run in community order after the parallel part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cover.h"

struct CoverCounts {
  std::uint64_t communities = 0;
  std::uint64_t nodes = 0;        // nodes in at least one community
  std::uint64_t memberships = 0;  // the sum of the community sizes

  double mean_size() const { return communities == 0 ? 0.0 : double(memberships) / double(communities); }
  double mean_memberships() const { return nodes == 0 ? 0.0 : double(memberships) / double(nodes); }
};

// A community's best-match F1 in the other cover and that match's place
// there (the first of equal scores); no match when they share no node.
struct CommunityMatch {
  double f1 = 0;
  std::optional<CommunityId> match;
};

struct Agreement {
  double nmi_max = 0;  // McDaid, Greene and Hurley's NMI, normalised by the larger entropy
  double nmi_lfk = 0;  // Lancichinetti, Fortunato and Kertesz's form
  double nmi_sum = 0;  // normalised by the mean entropy
  double f1_first = 0;   // each community of the first cover against its best match in the second
  double f1_second = 0;  // each community of the second against its best match in the first
  double f1_mean = 0;
  std::optional<double> omega;  // only when asked for
  CoverCounts first;
  CoverCounts second;
  std::uint64_t nodes_both = 0;
  std::vector<CommunityMatch> first_matches;  // each community of the first cover; only when asked for
};

struct CompareOptions {
  bool omega = false;  // it visits every pair of nodes that share a community
  bool first_matches = false;
};

Agreement compare_covers(const CoverPair& pair, const CompareOptions& options = {});

// The parts on their own, for tests and other callers.
struct NmiFigures {
  double max = 0;
  double lfk = 0;
  double sum = 0;
};
NmiFigures overlapping_nmi(const CoverPair& pair);
double omega_index(const CoverPair& pair);

// One figure of an agreement, under the name vanso-compare prints and the
// Python module's dict uses: a real, or a count of communities or nodes.
struct AgreementFigure {
  enum class Kind { real, count };
  const char* name;
  Kind kind;
  double real = 0;
  std::uint64_t count = 0;

  std::string written() const;  // reals to 12 significant digits, counts in full
};

// Every figure of `agreement`, in the order they are printed; omega only when
// it was computed.
std::vector<AgreementFigure> agreement_figure_list(const Agreement& agreement);

// The same figures as names and their values written out.
std::vector<std::pair<std::string, std::string>> agreement_figures(const Agreement& agreement);
