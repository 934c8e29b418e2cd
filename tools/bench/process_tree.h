#pragma once
// The processes a launched program is made of (its UI process, web and network processes,
// zygotes and helpers) and what they cost in memory.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmar::bench {

struct ProcessMemory {
  pid_t pid = 0;
  std::string name;    // /proc/<pid>/comm
  double pss_kib = 0;  // proportional set size, from /proc/<pid>/smaps_rollup
  // Anonymous memory (heaps, the script engine's, buffers), from the same file. PSS also counts
  // a share of the library pages that other programs on the machine map (another WebKit program
  // running beside lowers it, one that ends raises it); anonymous memory does not move with them.
  double anonymous_kib = 0;
};

struct TreeMemory {
  std::vector<ProcessMemory> processes;
  double pss_mib() const;
  double anonymous_mib() const;
};

// The root, every descendant of it and every other member of its process group (a helper that
// was double-forked away from its parent stays in the group).
std::vector<pid_t> process_tree(pid_t root);

// PSS of every process of the tree at this moment; processes that end while being read are left out.
TreeMemory tree_memory(pid_t root);

// CPU time (user + system) the tree has used so far, its reaped children included, in
// milliseconds (10 ms granularity). On a loaded machine it moves far less than wall time.
double tree_cpu_ms(pid_t root);

// SIGKILL to every process of the tree, then waits until none of them exists any more, so that
// the next measurement starts on a quiet machine. False if some survive the timeout.
bool kill_tree(pid_t root, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// SIGTERM to the root, so that it can end as a user's program ends (a browser writes its
// profile), then, after it has ended or the grace time is over, kill_tree.
bool end_tree(pid_t root, std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

}  // namespace fenmar::bench
