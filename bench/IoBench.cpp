// Whole-file and line benchmarks on a generated 50 MB, 1,000,000-line hosts file, each beside a reference
// that does the same work with the standard library on one contiguous copy of the bytes.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io/Buffer.h"
#include "core/io/LineScanner.h"
#include "core/io/WholeFile.h"

using namespace nxCore;

namespace {

// Sets both the number of generated lines and the starting capacity of the text built from them.
constexpr int LineCount = 1000000;

/// Hosts lines of varied length, about 50 bytes each with CR LF, some of them comments.
const std::string& HostsText() {
    // Built on the first call and then shared, so a benchmark and its reference work on the same
    // bytes. The callers ask for it before their timed loops, which keeps the generation out of
    // the figures.
    static const std::string text = [] {
        std::string bytes;
        // A starting capacity, not a limit: append grows the string when the lines need more.
        bytes.reserve(52u * LineCount);
        // The longest line is 65 characters (a six-digit number and 25 letters), so snprintf never
        // truncates and its result is the exact count to append.
        char line[160];
        for (int i = 0; i < LineCount; ++i) {
            // Spreads the lengths over 0 to 22 without randomness, so every run gets the same
            // text: i = 1 gives 7, i = 2 gives 14, i = 4 gives 5. The product passes 32 bits for
            // large i; unsigned arithmetic wraps there, where int would be undefined.
            const int pad = static_cast<int>((static_cast<unsigned>(i) * 7919u) % 23u);
            int n;
            // One line in 50 is a comment, 20,000 in all. The other lines take pad + 3 letters, so
            // 3 to 25 of the 26 available.
            if (i % 50 == 0)
                n = std::snprintf(line, sizeof line, "# block %d of the generated list%.*s\r\n", i / 50, pad,
                                  "------------------------");
            else
                n = std::snprintf(line, sizeof line, "0.0.0.0 ads%d.tracker-%.*s.example.net\r\n", i, pad + 3,
                                  "abcdefghijklmnopqrstuvwxyz");
            bytes.append(line, static_cast<size_t>(n));
        }
        return bytes;
    }();
    return text;
}

// Leaves the buffer holding just these bytes, whatever it held before. The cast to int needs a
// text below 2 GB, which the generated one is by far.
void FillBuffer(Buffer& buffer, const std::string& bytes) {
    buffer.Clear();
    buffer.Append(bytes.data(), static_cast<int>(bytes.size()));
}

// Each caller passes a name of its own, so no benchmark overwrites or removes the file of another.
std::string BenchFilePath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

void SplitLinesOfBuffer(benchmark::State& state) {
    Buffer buffer;
    FillBuffer(buffer, HostsText());
    for (auto _ : state) {
        // Declared inside the loop, so that building and releasing the lines is timed in each
        // iteration, as it is in the reference.
        StringArray lines;
        benchmark::DoNotOptimize(SplitLines(lines, buffer));
    }
    // Widened before multiplying: 43 iterations of 50 MB already pass the range of int.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.GetLength());
}
BENCHMARK(SplitLinesOfBuffer)->Unit(benchmark::kMillisecond);

// Finds each LF with memchr, drops a CR before it and copies the line into a string of its own.
void SplitLinesReference(benchmark::State& state) {
    const std::string& text = HostsText();
    for (auto _ : state) {
        std::vector<std::string> lines;
        const char* position = text.data();
        const char* end = position + text.size();
        while (position < end) {
            const char* lf =
                static_cast<const char*>(std::memchr(position, '\n', static_cast<size_t>(end - position)));
            // A last line without LF runs to the end of the text.
            const char* lineEnd = lf ? lf : end;
            // The first test keeps an empty line from looking at the byte before it, which belongs
            // to the previous line or lies before the text.
            const char* textEnd = lineEnd > position && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
            lines.emplace_back(position, textEnd);
            // Steps over the LF. After a final LF this is exactly the end, so no extra empty line
            // is added; with no LF found it lies past the end and also stops the loop.
            position = lineEnd + 1;
        }
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(SplitLinesReference)->Unit(benchmark::kMillisecond);

// Equal contents offer no difference to stop at, so the result stands for a comparison of the full
// length.
void CompareEqualBuffers(benchmark::State& state) {
    Buffer a;
    Buffer b;
    FillBuffer(a, HostsText());
    FillBuffer(b, HostsText());
    for (auto _ : state)
        benchmark::DoNotOptimize(CompareBuffers(a, b));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * a.GetLength());
}
BENCHMARK(CompareEqualBuffers)->Unit(benchmark::kMillisecond);

void CompareReference(benchmark::State& state) {
    // Two copies, each in memory of its own, as the two buffers are.
    const std::string a = HostsText(); // NOLINT(performance-unnecessary-copy-initialization)
    const std::string b = HostsText(); // NOLINT(performance-unnecessary-copy-initialization)
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}
BENCHMARK(CompareReference)->Unit(benchmark::kMillisecond);

void LoadHostsFile(benchmark::State& state) {
    const std::string path = BenchFilePath("nxcore_io_bench_load");
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(HostsText().data(), 1, HostsText().size(), file);
        std::fclose(file);
    }
    // Lives outside the loop because the throughput below takes its length after the last load.
    Buffer buffer;
    for (auto _ : state)
        if (!LoadFile(path.c_str(), buffer))
            state.SkipWithError("LoadFile failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.GetLength());
    std::filesystem::remove(path);
}
BENCHMARK(LoadHostsFile)->Unit(benchmark::kMillisecond);

void LoadReference(benchmark::State& state) {
    const std::string path = BenchFilePath("nxcore_io_bench_load_reference");
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(HostsText().data(), 1, HostsText().size(), file);
        std::fclose(file);
    }
    // Kept across iterations: only the first resize allocates and zero-fills, the later ones find
    // the size unchanged.
    std::vector<char> bytes;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        // The size is asked for in each iteration, so that finding it counts as part of a load.
        bytes.resize(static_cast<size_t>(std::filesystem::file_size(path)));
        benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    std::filesystem::remove(path);
}
BENCHMARK(LoadReference)->Unit(benchmark::kMillisecond);

void SaveHostsFile(benchmark::State& state) {
    const std::string path = BenchFilePath("nxcore_io_bench_save");
    Buffer buffer;
    // Filled before the loop, so only the saving is timed.
    FillBuffer(buffer, HostsText());
    for (auto _ : state)
        if (!SaveFile(path.c_str(), buffer))
            state.SkipWithError("SaveFile failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.GetLength());
    std::filesystem::remove(path);
}
BENCHMARK(SaveHostsFile)->Unit(benchmark::kMillisecond);

void SaveReference(benchmark::State& state) {
    const std::string path = BenchFilePath("nxcore_io_bench_save_reference");
    const std::string& text = HostsText();
    // Truncates, writes and closes without an fsync, so the time ends when the system has taken
    // the bytes, not when they are on the disk.
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(text.data(), 1, text.size(), file));
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::filesystem::remove(path);
}
BENCHMARK(SaveReference)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs the benchmarks that the BENCHMARK lines registered during static
// initialisation.
BENCHMARK_MAIN();
