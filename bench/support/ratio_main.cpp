// The one main() of the benchmark programs: runs every registered benchmark
// with the console reporter, then prints a table of time ratios for every
// benchmark "<name>" that has an OpenCV twin "opencv/<name>" of the same size.
// The twins exist only where OpenCV was found at build time; without them the
// table is simply not printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kTwinPrefix = "opencv/";

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const auto& [name, ours] : times_) {
      if (name.rfind(kTwinPrefix, 0) == 0) continue;
      const auto twin = times_.find(kTwinPrefix + name);
      if (twin == times_.end() || twin->second <= 0.0) continue;
      if (!header) std::printf("\n%-44s %12s\n", "benchmark", "ours/OpenCV");
      header = true;
      std::printf("%-44s %12.2f\n", name.c_str(), ours / twin->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
