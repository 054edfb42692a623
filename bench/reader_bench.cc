// The message-file reader's throughput against `wc -l`, both over the same
// 200 MB file of comment and empty lines, with Google Benchmark.
//
//   reader_bench --dir SCRATCH [benchmark flags]
//
// Google Benchmark's own report goes to standard error; standard output
// gets the table row.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "message_files.h"
#include "sender/line_reader.h"
#include "table.h"

extern char** environ;

namespace varn::bench {
namespace {

constexpr std::size_t kFileSize = 200'000'000;

std::string file_path;
// Set by main from stat before the benchmarks run; both multiply it by their iterations for the
// byte rate.
std::int64_t file_size = 0;

// Reads as the program's message file does: read(2) into the reader's buffer.
class FdBytes : public ByteSource {
 public:
  explicit FdBytes(int fd) : fd_(fd) {}
  // The count read, 0 at the end, or the negated errno, so one long carries all three. A read cut
  // short by a signal before it got anything is simply repeated.
  long Read(char* buffer, std::size_t n) override {
    for (;;) {
      const ssize_t count = read(fd_, buffer, n);
      if (count >= 0) return count;
      if (errno != EINTR) return -errno;
    }
  }

 private:
  int fd_;
};

// One pass as the program's cycle makes it: each line read and classified.
void BM_MessageFileReader(benchmark::State& state) {
  std::string line;
  // Opening and closing the file are inside the timed loop, as they are part of each `wc` run too.
  // A new descriptor starts every pass at the first byte.
  for (auto _ : state) {
    const int fd = open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
    FdBytes bytes(fd);
    LineReader reader(bytes);
    std::int64_t messages = 0;
    bool at_end = false;
    while (reader.AtEnd(at_end) == LineReader::Status::kOk && !at_end) {
      if (reader.ReadLine(line) != LineReader::Status::kOk) {
        state.SkipWithError("the reader failed");
        break;
      }
      if (ClassifyLine(line) == LineClass::kMessage) ++messages;
    }
    // Keeps the compiler from dropping the count, and with it the classifying, as unused.
    benchmark::DoNotOptimize(messages);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * file_size);
}

void BM_WcLines(benchmark::State& state) {
  // The count `wc` prints goes to /dev/null; the one set of file actions serves every spawn and is
  // destroyed after the loop.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("wc"), const_cast<char*>("-l"), file_path.data(), nullptr};
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    // Each iteration covers a whole process, from spawn to exit. Any non-zero wait status, from an
    // exit code or a signal, stops the benchmark.
    if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || status != 0) {
      state.SkipWithError("wc -l failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(state.iterations() * file_size);
}

BENCHMARK(BM_MessageFileReader)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Real time matters here: the work is done in a child, whose CPU time is not this process's. The
// five repetitions yield the median that the reporter picks.
BENCHMARK(BM_WcLines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the median rate of each benchmark while the console report goes on.
class MedianRates : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      auto rate = run.counters.find("bytes_per_second");
      // function_name is the bare name without suffixes such as the repetitions, so main can look
      // the rates up as registered.
      if (rate != run.counters.end()) rates[run.run_name.function_name] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace
}  // namespace varn::bench

int main(int argc, char** argv) {
  using namespace varn::bench;
  std::string dir;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    // Takes --dir and its value out; everything else goes on to Google Benchmark's own parser.
    if (std::string(argv[i]) == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (dir.empty()) {
    std::cerr << "usage: reader_bench --dir SCRATCH [benchmark flags]\n";
    return 2;
  }
  file_path = dir + "/comments.txt";
  WriteCommentFile(file_path, kFileSize);
  struct stat status;
  stat(file_path.c_str(), &status);
  file_size = status.st_size;

  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  MedianRates reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::remove(file_path.c_str());

  // A benchmark that gave no median has no entry, and operator[] then yields 0, which the check
  // below turns into exit status 1.
  const double reader = reporter.rates["BM_MessageFileReader"];
  const double wc = reporter.rates["BM_WcLines"];
  if (reader <= 0 || wc <= 0) {
    std::cerr << "reader_bench: a benchmark gave no rate\n";
    return 1;
  }
  const double ratio = reader / wc;
  PrintRow("Message-file reading",
           Fixed(reader / 1e6, 0) + " MB/s through `LineReader` (" +
               Fixed(static_cast<double>(file_size) / 1e6, 0) +
               " MB of comment and empty lines, median of 5): " + Fixed(ratio, 2) + " of `wc -l`",
           "`wc -l` on the same file: " + Fixed(wc / 1e6, 0) + " MB/s", "at least 0.5 of `wc -l`",
           ratio >= 0.5);
  return 0;
}
