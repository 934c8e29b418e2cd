/*
 * Finds the processes that belong to a launched program by reading /proc, then sums their memory
 * and CPU time or ends them. Membership is worked out afresh from a snapshot on each call, through
 * the root's process group and through parent links. Processes come and go between the reads, so
 * one that vanishes midway is skipped and not treated as an error.
 */
#include "tools/bench/process_tree.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fenmar::bench {
namespace {

struct Stat {
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long cpu_ticks = 0;  // utime + stime + cutime + cstime
};

// Fields 4, 5 and 14 to 17 of /proc/<pid>/stat; the name in field 2 may hold spaces and
// parentheses, so the fields are counted from the last ')'.
bool read_stat(pid_t pid, Stat& stat) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  char state = 0;
  if (!(fields >> state >> stat.parent >> stat.group)) return false;
  std::string skip;
  // Eight fields are passed over, 6 to 13, which leaves the stream at utime.
  for (int field = 6; field <= 13; ++field) fields >> skip;  // session .. cmajflt
  unsigned long long utime = 0, stime = 0;
  long long cutime = 0, cstime = 0;
  if (fields >> utime >> stime >> cutime >> cstime) {
    // The two children's counters are signed in this format, so a negative sum is raised to zero
    // before the unsigned addition.
    stat.cpu_ticks = utime + stime + static_cast<unsigned long long>(std::max(0LL, cutime + cstime));
  }
  // False keeps zombies out of all_processes(), which lets kill_tree() finish while killed
  // processes still wait to be reaped.
  return state != 'Z';  // a zombie holds no memory and is about to go
}

std::map<pid_t, Stat> all_processes() {
  std::map<pid_t, Stat> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    Stat stat;
    // A process that ended since the listing has no readable stat text, so read_stat fails and it
    // is left out.
    if (read_stat(pid, stat)) processes[pid] = stat;
  }
  return processes;
}

std::string read_comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// PSS and anonymous memory of one process, in KiB.
bool read_pss(pid_t pid, double& pss, double& anonymous) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  bool found = false;
  anonymous = 0;
  for (std::string line; std::getline(in, line);) {
    // The colon belongs to the match: without it, lines such as "Pss_Anon:" would overwrite the
    // total.
    if (line.rfind("Pss:", 0) == 0) {
      pss = std::stod(line.substr(4));
      found = true;
    } else if (line.rfind("Anonymous:", 0) == 0) {
      anonymous = std::stod(line.substr(10));
    }
  }
  return found;
}

}  // namespace

double TreeMemory::pss_mib() const {
  double kib = 0;
  for (const auto& process : processes) kib += process.pss_kib;
  return kib / 1024.0;
}

double TreeMemory::anonymous_mib() const {
  double kib = 0;
  for (const auto& process : processes) kib += process.anonymous_kib;
  return kib / 1024.0;
}

std::vector<pid_t> process_tree(pid_t root) {
  const auto processes = all_processes();
  std::set<pid_t> tree;
  if (processes.count(root)) tree.insert(root);
  for (const auto& [pid, stat] : processes) {
    // Finds group members even after the root has gone or their parent has changed. This relies on
    // the root leading a group whose id is its own pid.
    if (stat.group == root) tree.insert(pid);
  }
  // Descendants: repeat until no process joins (the map is ordered by pid, not by ancestry).
  for (bool grew = true; grew;) {
    // With root 10, process 20 a child of 30 and 30 a child of 10, the first pass adds 30, the
    // second adds 20, and the third finds nothing and ends the loop.
    grew = false;
    for (const auto& [pid, stat] : processes) {
      if (!tree.count(pid) && tree.count(stat.parent)) {
        tree.insert(pid);
        grew = true;
      }
    }
  }
  return {tree.begin(), tree.end()};
}

double tree_cpu_ms(pid_t root) {
  const auto processes = all_processes();
  unsigned long long ticks = 0;
  for (pid_t pid : process_tree(root)) {
    // process_tree() takes a second snapshot of its own, so a process started in between has no
    // entry here and adds nothing.
    if (auto it = processes.find(pid); it != processes.end()) ticks += it->second.cpu_ticks;
  }
  // At 100 ticks per second, 250 ticks are 2500 ms.
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TreeMemory tree_memory(pid_t root) {
  TreeMemory memory;
  for (pid_t pid : process_tree(root)) {
    ProcessMemory process{.pid = pid, .name = read_comm(pid)};
    // A process whose memory summary cannot be read is dropped, so the totals cover only the
    // processes listed.
    if (read_pss(pid, process.pss_kib, process.anonymous_kib)) memory.processes.push_back(std::move(process));
  }
  return memory;
}

bool kill_tree(pid_t root, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto tree = process_tree(root);
    if (tree.empty()) return true;
    // Repeated until a snapshot comes back empty, since a process may start another between the
    // listing and the signal. The deadline is checked after signalling, so even a zero timeout
    // sends one round.
    for (pid_t pid : tree) ::kill(pid, SIGKILL);
    ::kill(-root, SIGKILL);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// True while the process exists and has not ended (a zombie waiting to be reaped has ended).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return false;
  const auto close = text.rfind(')');
  // The state letter stands two characters after the last parenthesis: in "12 (sh) S 1" that is
  // the S.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace

// Asks only the root to end and gives it the grace period to shut down its children. Whatever is
// left of the tree is then killed, whether or not the root ended in time.
bool end_tree(pid_t root, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  ::kill(root, SIGTERM);
  while (running(root) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return kill_tree(root);
}

}  // namespace fenmar::bench
