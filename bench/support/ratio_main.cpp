// The one main() of the benchmark programs: runs every registered benchmark
// with the console reporter, then prints a table of time ratios for every
// benchmark "<name>" that has an OpenCV twin "opencv/<name>" of the same size
// (medians when the benchmarks are repeated).
// The twins exist only where OpenCV was found at build time; without them the
// table is simply not printed. OpenCV runs on one thread, as the library does.
#include <benchmark/benchmark.h>

#ifdef FP_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#endif

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kTwinPrefix = "opencv/";
// A peer that is not OpenCV's (a plain loop of the same work, a build plus
// the verifications a flow runs): "peer/<name>", in a table of its own.
constexpr const char* kPeerPrefix = "peer/";

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // With repetitions the median of each benchmark counts, else its one run.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && medians_.count(r.run_name.str()) == 0)
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians_.insert(r.run_name.str());
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        Table(kTwinPrefix, "ours/OpenCV");
        Table(kPeerPrefix, "ours/peer");
    }

  private:
    void Table(const std::string& prefix, const char* title) const {
        bool header = false;
        for (const auto& [name, ours] : times_) {
            if (name.rfind(kTwinPrefix, 0) == 0 || name.rfind(kPeerPrefix, 0) == 0) continue;
            const auto twin = times_.find(prefix + name);
            if (twin == times_.end() || twin->second <= 0.0) continue;
            if (!header) std::printf("\n%-44s %12s\n", "benchmark", title);
            header = true;
            std::printf("%-44s %12.2f\n", name.c_str(), ours / twin->second);
        }
    }

    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef FP_BENCH_WITH_OPENCV
    cv::setNumThreads(1);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
