// Entry point of the image-core benchmarks: runs every registered benchmark
// with the console reporter, then prints, for each benchmark that has an
// OpenCV twin ("<name>_OpenCV/<size>"), the ratio of our time to OpenCV's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const auto& [name, ours] : times_) {
            const size_t slash = name.find('/');
            if (slash == std::string::npos || name.find("_OpenCV") != std::string::npos) continue;
            const std::string twin = name.substr(0, slash) + "_OpenCV" + name.substr(slash);
            const auto it = times_.find(twin);
            if (it == times_.end() || it->second <= 0.0) continue;
            if (!header) {
                std::printf("\n%-40s %12s\n", "benchmark", "ours/OpenCV");
                header = true;
            }
            std::printf("%-40s %12.2f\n", name.c_str(), ours / it->second);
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
