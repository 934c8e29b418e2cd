// fenmar-bench-verify: throughput of the update verifier (fenmar::minisign, as the updater calls
// it) on a large file, side by side with `minisign -V` on the same file and signature, and the
// updater's download of that file: its speed to the verdict and its peak memory.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/base64/base64.h"
#include "support/minisign/minisign.h"
#include "update/download.h"
#include "update/http.h"
#include "tools/bench/report.h"
#include "tools/bench/stats.h"
#include "tools/bench/timed_run.h"

namespace fenmar::bench {
namespace {

constexpr std::string_view kUsage = R"(usage: fenmar-bench-verify [options]
  --size-mib N     size of the signed file (default 256)
  --runs N         measured runs of each verifier (default 5)
  --dir DIR        where the file and its signatures go (default: a fresh folder in /tmp, removed after)
  --markdown FILE  also write the table as Markdown
)";

// An empty dir selects a temporary folder that is removed at the end; an empty markdown path means
// no Markdown output.
struct Options {
  std::size_t size_mib = 256;
  int runs = 5;
  std::filesystem::path dir;
  std::filesystem::path markdown;
};

// Arguments come in pairs of name and value: i stands on the name, and the extra increment steps
// over the value. A name without a value, an unknown name or a number that stoul or stoi rejects
// gives nullopt, which main answers with the usage text and exit status 2.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i + 1 >= args.size()) return std::nullopt;
      const std::string& value = args[i + 1];
      if (args[i] == "--size-mib") options.size_mib = std::stoul(value);
      else if (args[i] == "--runs") options.runs = std::stoi(value);
      else if (args[i] == "--dir") options.dir = value;
      else if (args[i] == "--markdown") options.markdown = value;
      else return std::nullopt;
      ++i;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // An empty file could not be mapped, since mmap refuses a length of 0, and without runs the
  // medians would have no samples.
  if (options.size_mib == 0 || options.runs < 1) return std::nullopt;
  return options;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Incompressible, reproducible content: a ChaCha20 stream from a fixed seed.
void write_payload(const std::filesystem::path& file, std::size_t mib) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<unsigned char> chunk(1 << 20);
  std::array<unsigned char, randombytes_SEEDBYTES> seed{};
  for (std::size_t i = 0; i < mib; ++i) {
    // The chunk index goes into the first two seed bytes, so neighbouring chunks differ while
    // every benchmark run writes the same file. Chunk 300 gets 44 and 1, as 300 = 1 * 256 + 44.
    // From 65536 MiB on the chunks repeat.
    seed[0] = static_cast<unsigned char>(i);
    seed[1] = static_cast<unsigned char>(i >> 8);
    randombytes_buf_deterministic(chunk.data(), chunk.size(), seed.data());
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
  }
  // A failed open or write leaves the stream in its failed state, so one test after the loop
  // covers them all.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// timed_run passes this on as the tool's whole environment, so no variable of the caller's shell
// can influence a measurement.
std::map<std::string, std::string> tool_environment() { return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}}; }

// Runs the minisign program to sign the file, which leaves the signature at the given path. The
// exit code is 0 only after a normal end, so the one test also catches a timeout and a death by
// signal.
void sign(const std::filesystem::path& file, const std::filesystem::path& signature, bool legacy) {
  std::vector<std::string> argv = {"minisign", "-S", "-s", std::string(FENMAR_BENCH_MINISIGN_DIR) + "/test.key",
                                   "-m", file.string(), "-x", signature.string(), "-t", "fenmar benchmark"};
  // Position 2 is just behind "minisign" and "-S", giving "minisign -S -l -s ...".
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  auto run = timed_run({.argv = argv, .env = tool_environment(), .timeout = std::chrono::minutes(5)});
  if (run.exit_code != 0) throw std::runtime_error("minisign could not sign " + file.string());
}

// Wall time of one complete run of the tool, process start and exit included. A refused signature
// throws, so that a run that stopped early never counts as a fast one.
double minisign_tool_ms(const std::filesystem::path& file, const std::filesystem::path& signature) {
  auto run = timed_run({.argv = {"minisign", "-V", "-q", "-p", std::string(FENMAR_BENCH_MINISIGN_DIR) + "/test.pub",
                                 "-m", file.string(), "-x", signature.string()},
                        .env = tool_environment(),
                        .timeout = std::chrono::minutes(5)});
  if (run.exit_code != 0) throw std::runtime_error("minisign -V refused " + signature.string());
  return run.milliseconds();
}

// The two parts are kept apart so that the round loop can record the verification alone as well as
// the sum. Where the file is mapped, the cost of touching its pages falls into verify_ms, not
// load_ms.
struct OwnTimes {
  double load_ms = 0;    // bringing the bytes into memory
  double verify_ms = 0;  // fenmar::minisign::verify on them
};

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Shared by both ways of getting the bytes, so they time the same call. A refusal ends the whole
// benchmark instead of adding a meaningless time.
void verify_or_throw(std::span<const std::uint8_t> data, const std::string& signature_base64,
                     const minisign::PublicKey& key) {
  auto verified = minisign::verify(data, signature_base64, key);
  if (!verified) throw std::runtime_error("fenmar::minisign refused the file: " + verified.error().message);
}

// The updater's way: the whole file in a fresh buffer (as a download arrives), then verified.
OwnTimes read_and_verify(const std::filesystem::path& file, const std::string& signature_base64,
                         const minisign::PublicKey& key) {
  const auto start = Clock::now();
  // The vector fills itself with zeros before the read overwrites them; that first touch of the
  // fresh memory is part of load_ms.
  std::vector<std::uint8_t> data(std::filesystem::file_size(file));
  {
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // The read asks for exactly the file's size, so a complete one does not run into the end of
    // the file. A file that shrank in between gives a short read, which sets failbit.
    if (!in) throw std::runtime_error("cannot read " + file.string());
  }
  const auto read = Clock::now();
  verify_or_throw(data, signature_base64, key);
  return {ms_between(start, read), ms_between(read, Clock::now())};
}

// Serves a file from the disk in 64 KiB pieces, as a download arrives.
class FileTransport final : public update::HttpTransport {
 public:
  explicit FileTransport(std::filesystem::path file) : file_(std::move(file)) {}
  // Follows the order of a real response: the head with status 200 and the content length first,
  // then the pieces in file order. If on_head declines, the call still ends as a success with no
  // body sent; if on_chunk declines, it ends as a Body error.
  Result<void> get(const update::HttpRequest& request, const update::HeadHandler& on_head,
                   const update::ChunkHandler& on_chunk) override {
    const auto size = std::filesystem::file_size(file_);
    update::ResponseHead head{200, "OK", request.url, {{"content-length", std::to_string(size)}}};
    if (!on_head(head)) return {};
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> piece(64 * 1024);
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      // A short last read puts the stream in a failed state but still delivers bytes, so gcount
      // decides, not the stream. The payload is a whole number of MiB: 1 MiB gives 16 full pieces,
      // and the 17th read returns 0 and ends the loop.
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      // The span points into the one buffer that the next read overwrites, so a piece is valid
      // only during the call.
      if (!on_chunk({reinterpret_cast<const std::uint8_t*>(piece.data()), got}))
        return fail(update::http_error_text(update::HttpErrorKind::Body, request.url));
    }
    return {};
  }

 private:
  std::filesystem::path file_;
};

// The updater's download: the pieces written to a private file as they arrive, the digest of a
// prehashed signature taken on the way, the rest of the verification after the last piece.
// The time runs from the first piece to the verdict.
double stream_and_verify(const std::filesystem::path& file, const std::string& signature_base64,
                         const std::string& key_base64) {
  // The URL is a mere label here: FileTransport reads its file whatever the request names, and the
  // reserved .invalid domain cannot resolve.
  update::UpdateRecord record;
  record.download_url = "https://bench.invalid/update.bin";
  record.signature = signature_base64;
  FileTransport transport(file);
  const auto start = Clock::now();
  auto verified = update::download(record, {}, [](const update::ProgressEvent&) {}, key_base64, transport);
  if (!verified) throw std::runtime_error("the updater refused the file: " + verified.error().message);
  // Taken while the result is still alive, so that destroying it and the transport is not part of
  // the time.
  const double ms = ms_between(start, Clock::now());
  return ms;
}

// Resident memory of this process in KiB: "VmRSS" now, or "VmHWM", its peak.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The peak memory of one download of the file (prehashed signature), above the process as it
// was before: measured in a child of its own, so that nothing else of the benchmark adds to it.
double download_peak_mib(const std::filesystem::path& file, const std::string& signature_base64,
                         const std::string& key_base64) {
  // The pipe carries a single long from the child to the parent: the growth in KiB, or -1 when the
  // download failed.
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(channel[0]);
    long delta = -1;
    // Nothing may be thrown out of the child's branch: it would unwind the child's copy of run(),
    // whose cleanup could delete the folder the parent still uses. Leaving through _exit likewise
    // skips exit handlers and the flushing of buffers copied from the parent.
    try {
      const long idle = status_kib("VmRSS");
      stream_and_verify(file, signature_base64, key_base64);
      // Peak minus idle, both read in the child: 20480 KiB before and 51200 KiB at the peak give
      // 30720 KiB, returned as 30 MiB.
      delta = status_kib("VmHWM") - idle;
    } catch (...) {
    }
    (void)!::write(channel[1], &delta, sizeof delta);
    ::_exit(0);
  }
  ::close(channel[1]);
  long delta = -1;
  // The parent has closed its own write end by now, so a child that dies without writing makes
  // this read return 0 instead of blocking forever.
  const bool got = ::read(channel[0], &delta, sizeof delta) == static_cast<ssize_t>(sizeof delta);
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  if (!got || delta < 0) throw std::runtime_error("the download in the child failed");
  return static_cast<double>(delta) / 1024.0;
}

// The same verifier on the file's pages as they are, mapped without a copy: the input
// `minisign -V` gets.
OwnTimes map_and_verify(const std::filesystem::path& file, const std::string& signature_base64,
                        const minisign::PublicKey& key) {
  const auto start = Clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
  // A mapping keeps the file open by itself, so the descriptor can be closed at once, whether or
  // not mmap succeeded.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + file.string());
  ::madvise(mapped, size, MADV_SEQUENTIAL);
  // Only the mapping is set up at this point; pages are brought in as the verifier touches them,
  // and that time counts as verification.
  const auto ready = Clock::now();
  // The raw mapping has no owner that would release it, so a refusal has to unmap it before the
  // exception travels on.
  try {
    verify_or_throw({static_cast<const std::uint8_t*>(mapped), size}, signature_base64, key);
  } catch (...) {
    ::munmap(mapped, size);
    throw;
  }
  // Read before munmap, so that tearing down the mapping is not counted.
  const auto end = Clock::now();
  ::munmap(mapped, size);
  return {ms_between(start, ready), ms_between(ready, end)};
}

// One signature format with its samples in milliseconds. Every measured round appends one entry to
// each vector, so equal indexes belong to the same round.
struct Form {
  std::string name;  // "prehashed", "legacy"
  std::filesystem::path signature;
  std::string signature_base64{};
  std::vector<double> tool_ms{}, mapped_ms{}, read_verify_ms{}, verify_ms{}, stream_ms{};
};

// 256 MiB in 500 ms are 512 MiB/s.
double mib_per_s(std::size_t mib, double ms) { return static_cast<double>(mib) / (ms / 1000.0); }

// Converts each run before the median is taken, which matters for an even number of runs: 100 MiB
// in 100 ms and in 200 ms give 1000 and 500 MiB/s, median 750, while the median time of 150 ms
// would give about 667.
std::vector<double> throughputs(std::size_t mib, const std::vector<double>& times) {
  std::vector<double> out;
  for (double ms : times) out.push_back(mib_per_s(mib, ms));
  return out;
}

// The order of the phases matters: the signed files come first, then the memory figures while this
// process is still small, then a round that warms the page cache, and only then the timed rounds.
// The table is built from the collected samples at the end.
int run(const Options& options) {
  // libsodium returns 1 when it was already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::filesystem::path dir = options.dir;
  const bool own_dir = dir.empty();
  if (own_dir) {
    // The process id keeps benchmarks that run at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / fmt::format("fenmar-bench-verify-{}", ::getpid());
  }
  std::filesystem::create_directories(dir);
  // Removes the folder on every return and on an exception caught in main, but only if it was
  // chosen here; a folder given with --dir keeps its files. The error_code overload reports a
  // failed removal without throwing, which in a destructor would end the program.
  struct Cleanup {
    std::filesystem::path dir;
    bool active;
    ~Cleanup() {
      std::error_code ignored;
      if (active) std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir, own_dir};

  const auto file = dir / "update.bin";
  std::cerr << fmt::format("verification: writing and signing a {} MiB file in {}\n", options.size_mib, dir.string());
  write_payload(file, options.size_mib);
  std::vector<Form> forms = {{.name = "prehashed", .signature = dir / "update.bin.minisig"},
                             {.name = "legacy", .signature = dir / "update.bin.legacy.minisig"}};
  for (auto& form : forms) {
    sign(file, form.signature, form.name == "legacy");
    // The verifier and the updater take the signature file's whole text encoded as base64, while
    // the tool reads the file itself.
    form.signature_base64 = base64::encode(read_text(form.signature));
  }
  const std::string key_base64 = read_text(std::string(FENMAR_BENCH_MINISIGN_DIR) + "/test.pub.b64");
  auto key = minisign::decode_public_key(key_base64);
  if (!key) throw std::runtime_error("test public key: " + key.error().message);

  // Before anything else grows this process: the peak memory of a download.
  std::vector<double> peak_mib;
  for (int round = 1; round <= options.runs; ++round) {
    // Index 0 is the prehashed form, so the order of the list above matters. Each round forks a
    // new child, so one peak cannot carry over into the next.
    peak_mib.push_back(download_peak_mib(file, forms[0].signature_base64, key_base64));
    std::cerr << fmt::format("  download #{}: peak {:.1f} MiB above idle\n", round, peak_mib.back());
  }

  // One unmeasured round brings the file into the page cache for both verifiers.
  for (auto& form : forms) {
    minisign_tool_ms(file, form.signature);
    read_and_verify(file, form.signature_base64, *key);
  }
  for (int round = 1; round <= options.runs; ++round) {
    for (auto& form : forms) {
      // The tool goes first in odd rounds and last in even ones, so that a drift in the machine's
      // speed or the state of its caches does not always favour the same side.
      const bool tool_first = round % 2 == 1;
      if (tool_first) form.tool_ms.push_back(minisign_tool_ms(file, form.signature));
      auto mapped = map_and_verify(file, form.signature_base64, *key);
      form.mapped_ms.push_back(mapped.load_ms + mapped.verify_ms);
      auto read = read_and_verify(file, form.signature_base64, *key);
      form.read_verify_ms.push_back(read.load_ms + read.verify_ms);
      // The same run as the line above, without the loading: both figures come from one call.
      form.verify_ms.push_back(read.verify_ms);
      form.stream_ms.push_back(stream_and_verify(file, form.signature_base64, key_base64));
      if (!tool_first) form.tool_ms.push_back(minisign_tool_ms(file, form.signature));
      std::cerr << fmt::format("  {} #{}: minisign -V {:.0f} ms; fenmar::minisign mapped {:.0f} ms, "
                               "read {:.0f} ms + verify {:.0f} ms, verified as it arrives {:.0f} ms\n",
                               form.name, round, form.tool_ms.back(), form.mapped_ms.back(), read.load_ms,
                               read.verify_ms, form.stream_ms.back());
    }
  }

  Table table;
  const std::size_t mib = options.size_mib;
  table.add(Figure{.benchmark = "verification", .subject = "updater download",
                   .measure = fmt::format("{} MiB, prehashed, peak memory above idle", mib), .unit = "MiB",
                   .value = median(peak_mib), .runs = options.runs,
                   .comparisons = {value_at_most(median(peak_mib).value_or(0), 64, "MiB")}});
  for (const auto& form : forms) {
    const bool goal = form.name == "prehashed";  // what minisign makes by default and releases carry
    const auto measure = [&](const char* what) { return fmt::format("{} MiB, {}{}", mib, form.name, what); };
    auto tool = median(throughputs(mib, form.tool_ms));
    table.add(Figure{.benchmark = "verification", .subject = "minisign -V", .measure = measure(", exec → exit"),
                     .unit = "MiB/s", .value = tool, .runs = options.runs});
    // The updater verifies the download it holds in memory: that figure carries the goal. The
    // other two show what bringing a file's bytes into memory adds.
    Figure in_memory{.benchmark = "verification", .subject = "fenmar::minisign",
                     .measure = measure(", verify of a buffer in memory"),
                     .unit = "MiB/s", .value = median(throughputs(mib, form.verify_ms)), .runs = options.runs};
    Figure mapped{.benchmark = "verification", .subject = "fenmar::minisign", .measure = measure(", mapped file"),
                  .unit = "MiB/s", .value = median(throughputs(mib, form.mapped_ms)), .runs = options.runs};
    Figure read_verify{.benchmark = "verification", .subject = "fenmar::minisign",
                       .measure = measure(", read into a fresh buffer + verify"),
                       .unit = "MiB/s", .value = median(throughputs(mib, form.read_verify_ms)), .runs = options.runs};
    Figure streamed{.benchmark = "verification", .subject = "updater download",
                    .measure = measure(", 64 KiB pieces written to a private file, verified as they arrive"),
                    .unit = "MiB/s", .value = median(throughputs(mib, form.stream_ms)), .runs = options.runs};
    // The tool's samples and the four own series grow in the same rounds, so a median here means
    // the others exist too and may be dereferenced.
    if (tool) {
      streamed.comparisons.push_back(ratio_at_least(*streamed.value, *tool, "minisign -V"));
      // Only the prehashed form passes a goal, a ratio of 1.0 to the tool; the legacy form passes
      // nullopt and is compared without one.
      in_memory.comparisons.push_back(
          ratio_at_least(*in_memory.value, *tool, "minisign -V", goal ? std::optional(1.0) : std::nullopt));
      mapped.comparisons.push_back(ratio_at_least(*mapped.value, *tool, "minisign -V"));
      read_verify.comparisons.push_back(ratio_at_least(*read_verify.value, *tool, "minisign -V"));
    }
    table.add(in_memory);
    table.add(mapped);
    table.add(read_verify);
    table.add(streamed);
  }
  std::cout << '\n';
  table.print(std::cout);
  if (!options.markdown.empty()) {
    std::ofstream out(options.markdown);
    table.markdown(out);
  }
  return 0;
}

}  // namespace
}  // namespace fenmar::bench

int main(int argc, char** argv) {
  auto options = fenmar::bench::parse(argc, argv);
  if (!options) {
    std::cerr << fenmar::bench::kUsage;
    return 2;
  }
  try {
    return fenmar::bench::run(*options);
  } catch (const std::exception& error) {
    std::cerr << "fenmar-bench-verify: " << error.what() << '\n';
    return 1;
  }
}
