// Speed of the YUY2 to RGB24 row kernels inside a Windows process of this build's bitness: the
// 32-bit build has 8 vector registers where the 64-bit one has 16, so each bitness is measured on
// its own. Run under Wine by scripts/bench-bitness.sh, which sets the two builds side by side.
//
//   kernel_bench [--sizes 640x480,1920x1080,...] [--repetitions N] [--min-ms MS]
//
// For each frame size, each kernel the CPU runs converts whole frames cache-hot (one buffer pair)
// and from memory (rotating over pairs that span four times the last-level cache, at most 512 MiB
// so that a 32-bit process has room); the fastest
// repetition is kept. Every kernel's frame is first compared with the scalar one. One line per
// case: "result <kernel> <size> <hot|memory> <ms per frame>"; exit 1 when a kernel differs.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConvertYUY2ToRGB24.h"
#include "Yuy2Kernels.h"

namespace {

struct FrameSize {
    int width, height;
};

struct Kernel {
    Yuy2Path path;
    const char* name;
};
const Kernel kKernels[] = {
    {Yuy2Path::Scalar, "scalar"}, {Yuy2Path::SSE2, "sse2"}, {Yuy2Path::AVX2, "avx2"}, {Yuy2Path::AVX512, "avx512"}};

size_t LastLevelCacheBytes() {
    DWORD bytes = 0;
    GetLogicalProcessorInformation(nullptr, &bytes);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    size_t largest = 0;
    if (GetLogicalProcessorInformation(info.data(), &bytes)) {
        for (size_t i = 0; i < bytes / sizeof info[0]; ++i) {
            if (info[i].Relationship == RelationCache) largest = std::max<size_t>(largest, info[i].Cache.Size);
        }
    }
    return largest > 0 ? largest : 32u << 20;
}

double Milliseconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Pool {
    size_t sourceBytes = 0, imageBytes = 0;
    std::vector<std::vector<uint8_t>> sources, images;
};

Pool MakePool(const FrameSize& size, size_t pairs) {
    Pool pool;
    pool.sourceBytes = 2 * static_cast<size_t>(size.width) * size.height;
    pool.imageBytes = ((3 * static_cast<size_t>(size.width) + 3) & ~size_t{3}) * size.height;
    uint32_t state = static_cast<uint32_t>(size.width) * 2654435761u + 1;
    for (size_t i = 0; i < pairs; ++i) {
        pool.sources.emplace_back(pool.sourceBytes);
        pool.images.emplace_back(pool.imageBytes, 0);
        for (uint8_t& byte : pool.sources.back()) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 24);
        }
    }
    return pool;
}

// The fastest of `repetitions` passes; a pass converts frames until at least minMs have gone
// (whole rounds over the pool) and gives the time per frame.
double TimeKernel(Yuy2Path path, const FrameSize& size, Pool& pool, int repetitions, double minMs) {
    double best = 1e30;
    for (int r = 0; r < repetitions; ++r) {
        LARGE_INTEGER start, now;
        QueryPerformanceCounter(&start);
        size_t frames = 0;
        double elapsed = 0;
        do {
            for (size_t i = 0; i < pool.sources.size(); ++i, ++frames)
                ConvertYUY2ToRGB24With(path, pool.sources[i].data(), pool.images[i].data(), size.width, size.height);
            QueryPerformanceCounter(&now);
            elapsed = Milliseconds(start, now);
        } while (elapsed < minMs);
        best = std::min(best, elapsed / static_cast<double>(frames));
    }
    return best;
}

bool ParseSizes(const char* text, std::vector<FrameSize>* sizes) {
    sizes->clear();
    std::string list = text;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t end = std::min(list.find(',', at), list.size());
        FrameSize size{};
        if (std::sscanf(list.substr(at, end - at).c_str(), "%dx%d", &size.width, &size.height) != 2 ||
            size.width < 2 || size.height < 1 || size.width > 8192 || size.height > 8192)
            return false;
        sizes->push_back(size);
        at = end + 1;
    }
    return !sizes->empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<FrameSize> sizes = {{640, 480}, {1920, 1080}, {3840, 2160}};
    int repetitions = 7;
    double minMs = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--sizes" && value && ParseSizes(value, &sizes)) {
            ++i;
        } else if (option == "--repetitions" && value && (repetitions = std::atoi(value)) > 0) {
            ++i;
        } else if (option == "--min-ms" && value && (minMs = std::atof(value)) >= 0) {
            ++i;
        } else {
            std::fprintf(stderr, "usage: kernel_bench [--sizes WxH,...] [--repetitions N] [--min-ms MS]\n");
            return 2;
        }
    }

    const size_t cache = LastLevelCacheBytes();
    std::printf("bits %d, last-level cache %zu KiB, kernels:", static_cast<int>(8 * sizeof(void*)), cache / 1024);
    for (const Kernel& kernel : kKernels)
        if (Yuy2PathSupported(kernel.path)) std::printf(" %s", kernel.name);
    std::printf("\n");

    int status = 0;
    for (const FrameSize& size : sizes) {
        char name[32];
        std::snprintf(name, sizeof name, "%dx%d", size.width, size.height);
        Pool hot = MakePool(size, 1);
        const size_t pairBytes = hot.sourceBytes + hot.imageBytes;
        const size_t memoryBytes = std::min<size_t>(4 * cache, size_t{512} << 20);
        Pool memory = MakePool(size, std::max<size_t>(2, memoryBytes / pairBytes + 1));

        std::vector<uint8_t> reference(hot.imageBytes);
        ConvertYUY2ToRGB24With(Yuy2Path::Scalar, hot.sources[0].data(), reference.data(), size.width, size.height);
        for (const Kernel& kernel : kKernels) {
            if (!Yuy2PathSupported(kernel.path)) continue;
            ConvertYUY2ToRGB24With(kernel.path, hot.sources[0].data(), hot.images[0].data(), size.width, size.height);
            if (hot.images[0] != reference) {
                std::printf("%s %s: differs from the scalar frame\n", kernel.name, name);
                status = 1;
                continue;
            }
            std::printf("result %s %s hot %.4f\n", kernel.name, name,
                        TimeKernel(kernel.path, size, hot, repetitions, minMs));
            std::printf("result %s %s memory %.4f\n", kernel.name, name,
                        TimeKernel(kernel.path, size, memory, repetitions, minMs));
            std::fflush(stdout);
        }
    }
    return status;
}
