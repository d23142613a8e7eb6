// Speed of the YUY2 to bottom-up BGR24 conversion: our kernels (in the default BT.709 limited set,
// and in the other colour sets: "709F", "601L", "601F") against libyuv, swscale and a plain
// memory stream that reads 2 bytes and writes 3 bytes a pixel (the physical limit), at three frame
// sizes, cache-hot (one frame buffer pair) and from memory (rotating over enough pairs to exceed
// the last-level cache). Each case is repeated and its fastest repetition kept; a table of the
// times and ratios follows Google Benchmark's own output.
//
// Every method produces the same layout: the first destination row is the last source row,
// 3 * width bytes a row (the widths here make that a multiple of 4). Before timing, each method's
// output on one frame is compared with ours, which is exact: a wrong flip or colour matrix shows
// as a large deviation.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>
#include <libyuv/row.h>
extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "ConvertYUY2ToRGB24.h"
#include "Yuy2Kernels.h"

namespace {

struct FrameSize {
    const char* name;
    int width, height;
};
const FrameSize kSizes[] = {{"640x480", 640, 480}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

enum class Mode { Hot, Memory };
const char* ModeName(Mode mode) { return mode == Mode::Hot ? "hot" : "memory"; }

size_t LastLevelCacheBytes() {
    std::ifstream size("/sys/devices/system/cpu/cpu0/cache/index3/size");
    unsigned long kib = 0;
    if (size >> kib && kib > 0) return kib * 1024;
    const long bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return bytes > 0 ? static_cast<size_t>(bytes) : 32u << 20;
}

std::string CpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown", family, number;
    while (std::getline(cpuinfo, line)) {
        const auto value = [&] { return line.substr(line.find(':') + 2); };
        if (line.rfind("model name", 0) == 0 && model == "unknown") model = value();
        if (line.rfind("cpu family", 0) == 0 && family.empty()) family = value();
        if (line.rfind("model\t", 0) == 0 && number.empty()) number = value();
    }
    return model + " (family " + family + ", model " + number + ")";
}

// Frame buffers of one size: one pair when hot; when from memory, enough pairs that four times the
// last-level cache lies between two visits of the same pair.
struct Pool {
    int width = 0, height = 0;
    std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> sources, destinations;
    size_t next = 0;

    uint8_t* Source(size_t i) const { return sources[i].get(); }
    uint8_t* Destination(size_t i) const { return destinations[i].get(); }
    size_t Count() const { return sources.size(); }
};

uint8_t* Allocate(size_t bytes) {
    void* memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (!memory) std::abort();
    return static_cast<uint8_t*>(memory);
}

Pool& PoolFor(const FrameSize& size, Mode mode) {
    static std::map<std::pair<int, Mode>, Pool> pools;
    Pool& pool = pools[{size.width, mode}];
    if (pool.Count() > 0) return pool;
    pool.width = size.width;
    pool.height = size.height;
    const size_t sourceBytes = 2 * static_cast<size_t>(size.width) * size.height;
    const size_t imageBytes = 3 * static_cast<size_t>(size.width) * size.height;
    size_t count = 1;
    if (mode == Mode::Memory) count = std::max<size_t>(2, 4 * LastLevelCacheBytes() / (sourceBytes + imageBytes) + 1);
    std::mt19937 random(size.width);
    for (size_t i = 0; i < count; ++i) {
        pool.sources.emplace_back(Allocate(sourceBytes), &std::free);
        pool.destinations.emplace_back(Allocate(imageBytes), &std::free);
        for (size_t b = 0; b < sourceBytes; ++b) pool.Source(i)[b] = static_cast<uint8_t>(random());
        std::memset(pool.Destination(i), 0, imageBytes);
    }
    return pool;
}

constexpr int kRepetitions = 7;

using Method = void (*)(const uint8_t* source, uint8_t* destination, int width, int height);

template <Yuy2Path path>
void Ours(const uint8_t* source, uint8_t* destination, int width, int height) {
    ConvertYUY2ToRGB24With(path, source, destination, width, height);
}

// The other colour sets: on one kernel, and as production code converts them ("best": the kernel
// Yuy2PathFor gives for the set on this CPU).
template <Yuy2Path path, Yuy2Matrix matrix, Yuy2Range range>
void OursIn(const uint8_t* source, uint8_t* destination, int width, int height) {
    ConvertYUY2ToRGB24With(path, Yuy2ConstantsFor(matrix, range), source, destination, width, height);
}

template <Yuy2Matrix matrix, Yuy2Range range>
void OursBestIn(const uint8_t* source, uint8_t* destination, int width, int height) {
    ConvertYUY2ToRGB24(source, destination, width, height, Yuy2ConstantsFor(matrix, range));
}

// libyuv has no YUY2 to RGB24 conversion and its YUY2ToARGB takes no matrix: its fastest way
// with the BT.709 constants is its own row functions, a row of ARGB in L1 between them.
void LibyuvArgbRows(const uint8_t* source, uint8_t* destination, int width, int height) {
    static std::vector<uint8_t> argb;
    argb.resize(4 * static_cast<size_t>(width) + 64);
    const bool avx2 = libyuv::TestCpuFlag(libyuv::kCpuHasAVX2);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = source + static_cast<size_t>(height - 1 - r) * 2 * width;
        uint8_t* out = destination + static_cast<size_t>(r) * 3 * width;
        if (avx2) {
            libyuv::YUY2ToARGBRow_Any_AVX2(row, argb.data(), &libyuv::kYuvH709Constants, width);
            libyuv::ARGBToRGB24Row_Any_AVX2(argb.data(), out, width);
        } else {
            libyuv::YUY2ToARGBRow_Any_SSSE3(row, argb.data(), &libyuv::kYuvH709Constants, width);
            libyuv::ARGBToRGB24Row_Any_SSSE3(argb.data(), out, width);
        }
    }
}

// The other row route: split a row into Y, U and V, then libyuv's direct I422 to RGB24 row.
void LibyuvI422Rows(const uint8_t* source, uint8_t* destination, int width, int height) {
    static std::vector<uint8_t> planes;
    planes.resize(2 * static_cast<size_t>(width) + 64);
    uint8_t* y = planes.data();
    uint8_t* u = y + width;
    uint8_t* v = u + width / 2;
    const bool avx2 = libyuv::TestCpuFlag(libyuv::kCpuHasAVX2);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = source + static_cast<size_t>(height - 1 - r) * 2 * width;
        uint8_t* out = destination + static_cast<size_t>(r) * 3 * width;
        if (avx2) {
            libyuv::YUY2ToYRow_Any_AVX2(row, y, width);
            libyuv::YUY2ToUV422Row_Any_AVX2(row, u, v, width);
            libyuv::I422ToRGB24Row_Any_AVX2(y, u, v, out, &libyuv::kYuvH709Constants, width);
        } else {
            libyuv::YUY2ToYRow_Any_SSE2(row, y, width);
            libyuv::YUY2ToUV422Row_Any_SSE2(row, u, v, width);
            libyuv::I422ToRGB24Row_Any_SSSE3(y, u, v, out, &libyuv::kYuvH709Constants, width);
        }
    }
}

// Two whole-frame passes through libyuv's public API: YUY2 to planar I422, then I422 to RGB24
// with the BT.709 matrix (a negative height flips).
void LibyuvTwoPasses(const uint8_t* source, uint8_t* destination, int width, int height) {
    static std::vector<uint8_t> planes;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    planes.resize(2 * lumaBytes);
    uint8_t* y = planes.data();
    uint8_t* u = y + lumaBytes;
    uint8_t* v = u + lumaBytes / 2;
    libyuv::YUY2ToI422(source, 2 * width, y, width, u, width / 2, v, width / 2, width, height);
    libyuv::I422ToRGB24Matrix(y, width, u, width / 2, v, width / 2, destination, 3 * width,
                              &libyuv::kYuvH709Constants, width, -height);
}

// swscale: YUYV422 (video range) to BGR24 with the ITU-R 709 coefficients; the source is
// walked from its last row with a negative stride to flip.
void Swscale(const uint8_t* source, uint8_t* destination, int width, int height) {
    static std::map<int, SwsContext*> contexts;
    SwsContext*& context = contexts[width];
    if (!context) {
        context = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_BGR24,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(context, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    }
    const uint8_t* planes[4] = {source + static_cast<size_t>(height - 1) * 2 * width, nullptr, nullptr, nullptr};
    const int strides[4] = {-2 * width, 0, 0, 0};
    uint8_t* outPlanes[4] = {destination, nullptr, nullptr, nullptr};
    const int outStrides[4] = {3 * width, 0, 0, 0};
    sws_scale(context, planes, strides, 0, height, outPlanes, outStrides);
}

// The limit: read 2 bytes and write 3 bytes a pixel, no arithmetic to speak of, 64 bytes in and
// 96 out a step; once with plain stores, once with non-temporal ones (no read for ownership).
template <bool nonTemporal>
__attribute__((target("avx2"))) void Stream(const uint8_t* source, uint8_t* destination, int width, int height) {
    const size_t steps = static_cast<size_t>(width) * height / 32;
    for (size_t i = 0; i < steps; ++i) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 64 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 64 * i + 32));
        __m256i* out = reinterpret_cast<__m256i*>(destination + 96 * i);
        if (nonTemporal) {
            _mm256_stream_si256(out, a);
            _mm256_stream_si256(out + 1, b);
            _mm256_stream_si256(out + 2, _mm256_xor_si256(a, b));
        } else {
            _mm256_storeu_si256(out, a);
            _mm256_storeu_si256(out + 1, b);
            _mm256_storeu_si256(out + 2, _mm256_xor_si256(a, b));
        }
    }
    if (nonTemporal) _mm_sfence();
}

struct MethodInfo {
    const char* name;
    Method method;
    bool converts;  // false for the stream loops, whose output means nothing, and other colour spaces
    bool available;
    const Yuy2Constants* constants = &Yuy2DefaultConstants();  // the set its output is held to
};

std::vector<MethodInfo> Methods() {
    const bool avx2 = __builtin_cpu_supports("avx2");
    return {
        {"ours scalar", Ours<Yuy2Path::Scalar>, true, true},
        {"ours SSE2", Ours<Yuy2Path::SSE2>, true, Yuy2PathSupported(Yuy2Path::SSE2)},
        {"ours AVX2", Ours<Yuy2Path::AVX2>, true, Yuy2PathSupported(Yuy2Path::AVX2)},
        {"ours AVX512", Ours<Yuy2Path::AVX512>, true, Yuy2PathSupported(Yuy2Path::AVX512)},
        {"libyuv ARGB rows", LibyuvArgbRows, true, true},
        {"libyuv I422 rows", LibyuvI422Rows, true, true},
        {"libyuv 2 passes", LibyuvTwoPasses, true, true},
        {"swscale", Swscale, true, true},
        {"stream", Stream<false>, false, avx2},
        {"stream NT", Stream<true>, false, avx2},
#define FK_SET(label, matrix, range)                                                                      \
    {"ours scalar " label, OursIn<Yuy2Path::Scalar, matrix, range>, true, true, &Yuy2ConstantsFor(matrix, range)}, \
        {"ours SSE2 " label, OursIn<Yuy2Path::SSE2, matrix, range>, true, Yuy2PathSupported(Yuy2Path::SSE2),     \
         &Yuy2ConstantsFor(matrix, range)},                                                                  \
        {"ours AVX2 " label, OursIn<Yuy2Path::AVX2, matrix, range>, true, Yuy2PathSupported(Yuy2Path::AVX2),     \
         &Yuy2ConstantsFor(matrix, range)},                                                                  \
        {"ours AVX512 " label, OursIn<Yuy2Path::AVX512, matrix, range>, true,                                    \
         Yuy2PathSupported(Yuy2Path::AVX512), &Yuy2ConstantsFor(matrix, range)},                             \
        {"ours best " label, OursBestIn<matrix, range>, true, true, &Yuy2ConstantsFor(matrix, range)}
        FK_SET("709F", Yuy2Matrix::BT709, Yuy2Range::Full),
        FK_SET("601L", Yuy2Matrix::BT601, Yuy2Range::Limited),
        FK_SET("601F", Yuy2Matrix::BT601, Yuy2Range::Full),
#undef FK_SET
    };
}

void RunMethod(benchmark::State& state, Method method, const FrameSize& size, Mode mode) {
    Pool& pool = PoolFor(size, mode);
    for (auto _ : state) {
        const size_t i = pool.next++ % pool.Count();
        method(pool.Source(i), pool.Destination(i), pool.width, pool.height);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5 * pool.width * pool.height);
}

struct Deviation {
    int largest;
    double mean;
};

// How far a method's bytes are from ours (in its colour set) on the first hot frame of a size.
Deviation DeviationFromExact(Method method, const Yuy2Constants& constants, const FrameSize& size) {
    Pool& pool = PoolFor(size, Mode::Hot);
    const size_t imageBytes = 3 * static_cast<size_t>(size.width) * size.height;
    std::vector<uint8_t> exact(imageBytes), theirs(imageBytes);
    ConvertYUY2ToRGB24With(Yuy2Path::Scalar, constants, pool.Source(0), exact.data(), size.width, size.height);
    method(pool.Source(0), theirs.data(), size.width, size.height);
    Deviation deviation{0, 0};
    for (size_t i = 0; i < imageBytes; ++i) {
        const int d = std::abs(exact[i] - theirs[i]);
        deviation.largest = std::max(deviation.largest, d);
        deviation.mean += d;
    }
    deviation.mean /= static_cast<double>(imageBytes);
    return deviation;
}

// Keeps the fastest repetition of every case for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> fastestMicroseconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> fastest;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                fastestMicroseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
                fastest.push_back(run);
            }
        }
        ConsoleReporter::ReportRuns(fastest);  // the table below has the rest
    }
};

std::string Key(const FrameSize& size, Mode mode, const char* method) {
    return std::string(size.name) + "/" + ModeName(mode) + "/" + method;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<MethodInfo> methods = Methods();
    for (const FrameSize& size : kSizes) {
        for (Mode mode : {Mode::Hot, Mode::Memory}) {
            for (const MethodInfo& info : methods) {
                if (!info.available) continue;
                benchmark::RegisterBenchmark(Key(size, mode, info.name).c_str(), RunMethod, info.method, size, mode)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime()
                    ->MinTime(0.1)
                    ->Repetitions(kRepetitions)
                    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
                    ->DisplayAggregatesOnly(true);
            }
        }
    }
    // Repetitions of all cases in random order, so that a burst of other load on the machine
    // costs a few repetitions of many cases rather than every repetition of one.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::printf("CPU: %s; last-level cache %zu MiB; ConvertYUY2ToRGB24 runs %s here\n", CpuModel().c_str(),
                LastLevelCacheBytes() >> 20, Yuy2PathName(Yuy2BestPath()));
    std::printf("colour sets (\"best\": the kernel ConvertYUY2ToRGB24 gives each here):");
    for (Yuy2Matrix matrix : {Yuy2Matrix::BT709, Yuy2Matrix::BT601})
        for (Yuy2Range range : {Yuy2Range::Limited, Yuy2Range::Full})
            std::printf(" %s %s %s;", Yuy2MatrixName(matrix), Yuy2RangeName(range),
                        Yuy2PathName(Yuy2PathFor(Yuy2BestPath(), Yuy2ConstantsFor(matrix, range))));
    std::printf("\ndeviation from the exact conversion on a random 640x480 frame (largest, mean):\n");
    for (const MethodInfo& info : methods) {
        if (!info.available || !info.converts) continue;
        const Deviation deviation = DeviationFromExact(info.method, *info.constants, kSizes[0]);
        std::printf("  %-17s %3d  %.3f\n", info.name, deviation.largest, deviation.mean);
    }
    std::printf("\n");

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& times = reporter.fastestMicroseconds;
    const auto timeOf = [&](const FrameSize& size, Mode mode, const char* method) {
        const auto found = times.find(Key(size, mode, method));
        return found == times.end() ? 0.0 : found->second;
    };

    std::printf("\nFastest of %d repetitions, microseconds a frame. \"libyuv/x\": how many times faster than the\n"
                "fastest libyuv route; \"x/stream\": how many times the plain stream loop's time (NT: the\n"
                "non-temporal one's).\n\n", kRepetitions);
    std::printf("%-10s %-7s %-18s %10s %9s %9s %11s\n", "frame", "mode", "method", "us", "libyuv/x", "x/stream",
                "x/stream NT");
    for (const FrameSize& size : kSizes) {
        for (Mode mode : {Mode::Hot, Mode::Memory}) {
            double libyuv = 0;
            for (const char* route : {"libyuv ARGB rows", "libyuv I422 rows", "libyuv 2 passes"}) {
                const double t = timeOf(size, mode, route);
                if (t > 0 && (libyuv == 0 || t < libyuv)) libyuv = t;
            }
            const double stream = timeOf(size, mode, "stream"), streamNT = timeOf(size, mode, "stream NT");
            for (const MethodInfo& info : methods) {
                const double t = timeOf(size, mode, info.name);
                if (t <= 0) continue;
                std::printf("%-10s %-7s %-18s %10.1f", size.name, ModeName(mode), info.name, t);
                if (libyuv > 0) std::printf(" %9.2f", libyuv / t); else std::printf(" %9s", "-");
                if (stream > 0) std::printf(" %9.2f", t / stream); else std::printf(" %9s", "-");
                if (streamNT > 0) std::printf(" %11.2f", t / streamNT); else std::printf(" %11s", "-");
                std::printf("\n");
            }
        }
    }

    // The targets: at 1920x1080 hot, our fastest at least 1.3 times faster than libyuv's fastest
    // and 8 times faster than our scalar; on a CPU with AVX-512, that kernel at least 1.5 times
    // faster than libyuv's AVX2 rows and within 2 times the stream limit, and the AVX2 kernel at
    // least 1.3 times faster than libyuv; at 3840x2160, within 1.6 times the stream limit.
    const FrameSize& hd = kSizes[1];
    const FrameSize& uhd = kSizes[2];
    const auto oursFastest = [&](const FrameSize& size, Mode mode) {
        double best = 0;
        for (const char* kernel : {"ours SSE2", "ours AVX2", "ours AVX512"}) {
            const double t = timeOf(size, mode, kernel);
            if (t > 0 && (best == 0 || t < best)) best = t;
        }
        return best;
    };
    const auto met = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("\nTargets:\n");
    const double hdOurs = oursFastest(hd, Mode::Hot);
    double hdLibyuv = 0;
    for (const char* route : {"libyuv ARGB rows", "libyuv I422 rows", "libyuv 2 passes"}) {
        const double t = timeOf(hd, Mode::Hot, route);
        if (t > 0 && (hdLibyuv == 0 || t < hdLibyuv)) hdLibyuv = t;
    }
    const double hdScalar = timeOf(hd, Mode::Hot, "ours scalar");
    if (hdOurs > 0 && hdLibyuv > 0)
        std::printf("  1920x1080 hot, ours vs libyuv: %.2fx faster (target 1.3x): %s\n", hdLibyuv / hdOurs,
                    met(hdLibyuv / hdOurs >= 1.3));
    if (hdOurs > 0 && hdScalar > 0)
        std::printf("  1920x1080 hot, ours vs our scalar: %.1fx faster (target 8x): %s\n", hdScalar / hdOurs,
                    met(hdScalar / hdOurs >= 8));
    const double hdAvx512 = timeOf(hd, Mode::Hot, "ours AVX512"), hdAvx2 = timeOf(hd, Mode::Hot, "ours AVX2");
    const double hdStream = timeOf(hd, Mode::Hot, "stream");
    if (hdAvx512 > 0 && hdLibyuv > 0)
        std::printf("  1920x1080 hot, AVX512 vs libyuv: %.2fx faster (target 1.5x): %s\n", hdLibyuv / hdAvx512,
                    met(hdLibyuv / hdAvx512 >= 1.5));
    if (hdAvx512 > 0 && hdStream > 0)
        std::printf("  1920x1080 hot, AVX512 vs the stream limit: %.2fx its time (target within 2x): %s\n",
                    hdAvx512 / hdStream, met(hdAvx512 / hdStream <= 2));
    if (hdAvx2 > 0 && hdLibyuv > 0)
        std::printf("  1920x1080 hot, AVX2 vs libyuv: %.2fx faster (target 1.3x): %s\n", hdLibyuv / hdAvx2,
                    met(hdLibyuv / hdAvx2 >= 1.3));
    for (Mode mode : {Mode::Hot, Mode::Memory}) {
        const double ours = oursFastest(uhd, mode), stream = timeOf(uhd, mode, "stream"),
                     streamNT = timeOf(uhd, mode, "stream NT");
        if (ours > 0 && stream > 0) {
            std::printf("  3840x2160 %s, ours vs the stream limit: %.2fx its time (target within 1.6x): %s",
                        ModeName(mode), ours / stream, met(ours / stream <= 1.6));
            if (streamNT > 0) std::printf("; vs the non-temporal stream: %.2fx", ours / streamNT);
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
