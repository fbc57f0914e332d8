// Peak memory of loading a hostile basketball history file of about 250 KB that inflates to
// just under the loader's limit (256 MiB): one entry with a name of that length, or that many
// bytes of ordinary entries. Each load runs in a child of its own, whose peak resident size
// is reset just before it, so the figure is what the load itself adds.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/paths.h"
#include "basketball/bb_history.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kInflated = (std::size_t{256} << 20) - (std::size_t{1} << 20);

double status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size()));
    return 0;
}

// One entry as the file holds it (inside the array), its first team named `p1`.
std::string entry_text(const std::string& p1) {
    return "  {\n    \"created_at\": \"2026-12-27 18:00\",\n    \"url\": \"https://site/ru/basketball/game/12345/\",\n"
           "    \"p1\": \"" + p1 + "\",\n    \"p2\": \"Бета\",\n    \"pick\": \"P1\",\n    \"p1_prob\": 0.62,\n"
           "    \"p2_prob\": 0.38,\n    \"total_line\": \"162.5\",\n    \"expected_total\": 164.2,\n"
           "    \"confidence\": \"Medium\",\n    \"status\": \"pending\",\n    \"final_score\": \"\",\n"
           "    \"checked_at\": \"\"\n  }";
}

// The JSON text of the file: shape 0 one entry with a huge name, shape 1 ordinary entries.
std::string hostile_json(int shape) {
    if (shape == 0) {
        const std::size_t small = entry_text("").size() + 4;
        return "[\n" + entry_text(std::string(kInflated - small, 'W')) + "\n]";
    }
    const std::string body = entry_text("Альфа");
    std::string text = "[\n";
    while (text.size() + body.size() + 3 < kInflated) {
        if (text.size() > 2) text += ",\n";
        text += body;
    }
    text += "\n]";
    return text;
}

void BM_LoadHostileHistory(benchmark::State& state) {
    tp::test::TempDir dir;
    tp::set_paths_for_test(dir.path());
    double file_kib = 0, inflated_mib = 0;
    {
        const std::string text = hostile_json(static_cast<int>(state.range(0)));
        inflated_mib = static_cast<double>(text.size()) / (1 << 20);
        const std::string blob = tp::_bb_history_pack(text);
        file_kib = static_cast<double>(blob.size()) / 1024;
        std::ofstream(tp::paths().BB_HISTORY_FILE, std::ios::binary) << blob;
    }
    malloc_trim(0);
    double peak_mib = 0, entries = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts here
            const double before = status_kib("VmHWM:");
            const std::size_t n = tp::BB_load_history().size();
            const double peak = status_kib("VmHWM:") - before;
            char line[64];
            const int len = std::snprintf(line, sizeof line, "%.0f %zu\n", peak, n);
            if (::write(fds[1], line, static_cast<std::size_t>(len)) != len) _exit(2);
            _exit(0);
        }
        ::close(fds[1]);
        char buf[64] = {};
        const ssize_t got = ::read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        double peak_kib = 0;
        std::size_t n = 0;
        if (got <= 0 || std::sscanf(buf, "%lf %zu", &peak_kib, &n) != 2 || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the loading child failed");
            break;
        }
        peak_mib = peak_kib / 1024;
        entries = static_cast<double>(n);
    }
    state.SetLabel(state.range(0) == 0 ? "one huge name" : "many entries");
    state.counters["file_KiB"] = file_kib;
    state.counters["inflated_MiB"] = inflated_mib;
    state.counters["peak_MiB"] = peak_mib;
    state.counters["entries"] = entries;
}
BENCHMARK(BM_LoadHostileHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
