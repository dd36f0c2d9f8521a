// Replay driver of a fuzz target built without libFuzzer: runs the target
// once over every file of the folders (or files) named on the command line,
// the seed corpus and any finding kept beside it.
//
// With --in-three-orders first, for a target that keeps state between inputs
// (it defines FuzzInputResult), the inputs are run three times: by name
// with a fresh start for each, by name and in the reverse order; each input
// must have the same result every time, or its name is printed and the
// driver fails.
//
// With --sequence first, the files named are input logs a target wrote
// (VORKEL_FUZZ_LOG: each input a four-byte little-endian length and its
// bytes); their inputs are run once each, in the order logged, the files
// in the order named. A finding that depends on the inputs before it comes
// back so, and a shorter log made of some of its inputs tells which count.
//
// With --allocations-balance first (a sanitizer build, whose allocator
// counts), the inputs are run once to start, then by name and in the reverse
// order, and each run must free at least as many blocks as it allocated.
// libFuzzer runs an input that allocated more once again, and then under
// the leak check, which costs more than the input itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

// Runs one input and gives what it did; Fresh asks for a start with no state
// left by the inputs before.
std::string FuzzInputResult(const uint8_t* Data, size_t Size, bool Fresh) __attribute__((weak));

// The sanitizer allocator's hooks, called for every allocation and free.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, size_t),
                                                         void (*Free)(const volatile void*)) __attribute__((weak));

namespace {

std::vector<char> ReadInput(const std::filesystem::path& File) {
    std::ifstream in(File, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Replay(const std::filesystem::path& File) {
    const std::vector<char> bytes = ReadInput(File);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::filesystem::path> Inputs(int argc, char** argv, int First) {
    std::vector<std::filesystem::path> inputs;
    for (int i = First; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else {
            inputs.push_back(path);
        }
    }
    return inputs;
}

int ReplayInThreeOrders(std::vector<std::filesystem::path> inputs) {
    if (FuzzInputResult == nullptr) {
        std::printf("the target keeps no state between inputs\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    const auto run = [](const std::vector<std::filesystem::path>& Order, bool Fresh) {
        std::map<std::filesystem::path, std::string> results;
        for (const auto& input : Order) {
            const std::vector<char> bytes = ReadInput(input);
            results[input] = FuzzInputResult(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), Fresh);
        }
        return results;
    };
    const auto fresh = run(inputs, true);
    const auto forward = run(inputs, false);
    const std::vector<std::filesystem::path> reversed(inputs.rbegin(), inputs.rend());
    const auto backward = run(reversed, false);
    int differing = 0;
    for (const auto& input : inputs) {
        if (fresh.at(input) == forward.at(input) && fresh.at(input) == backward.at(input)) continue;
        ++differing;
        std::printf("%s: a result that depends on the inputs before\n  fresh:    %s\n  forward:  %s\n  backward: %s\n",
                    input.string().c_str(), fresh.at(input).substr(0, 400).c_str(),
                    forward.at(input).substr(0, 400).c_str(), backward.at(input).substr(0, 400).c_str());
    }
    std::printf("replayed %zu inputs in three orders, %d with differing results\n", inputs.size(), differing);
    return inputs.empty() || differing > 0 ? 1 : 0;
}

int ReplaySequence(const std::vector<std::filesystem::path>& Logs) {
    size_t replayed = 0;
    for (const auto& log : Logs) {
        const std::vector<char> bytes = ReadInput(log);
        size_t at = 0;
        while (at + 4 <= bytes.size()) {
            size_t size = 0;
            for (size_t i = 0; i < 4; ++i) size |= size_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
            at += 4;
            if (size > bytes.size() - at) {
                std::printf("%s: an input cut short at byte %zu\n", log.string().c_str(), at - 4);
                return 1;
            }
            // A copy of its own, as libFuzzer gives it, so that a read past
            // the input's end is caught.
            const std::vector<uint8_t> input(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            LLVMFuzzerTestOneInput(input.data(), input.size());
            at += size;
            ++replayed;
        }
        // A length itself cut short is a log cut short too.
        if (at < bytes.size()) {
            std::printf("%s: an input cut short at byte %zu\n", log.string().c_str(), at);
            return 1;
        }
    }
    std::printf("replayed %zu logged inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}

// Allocations and frees counted while Counting is set.
struct TAllocationCount {
    bool Counting = false;
    size_t Mallocs = 0;
    size_t Frees = 0;
};

TAllocationCount& Allocations() {
    static TAllocationCount count;
    return count;
}

void CountMalloc(const volatile void*, size_t) {
    if (Allocations().Counting) ++Allocations().Mallocs;
}

void CountFree(const volatile void*) {
    if (Allocations().Counting) ++Allocations().Frees;
}

int ReplayCountingAllocations(std::vector<std::filesystem::path> inputs) {
    if (__sanitizer_install_malloc_and_free_hooks == nullptr ||
        __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree) == 0) {
        std::printf("allocations are not counted in this build\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::vector<char>> bytes;
    for (const auto& input : inputs) bytes.push_back(ReadInput(input));
    const auto run = [&](size_t Index) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes[Index].data()), bytes[Index].size());
    };
    // The first runs make what a process makes once (the template, tables
    // of the engine made at first use).
    for (size_t i = 0; i < inputs.size(); ++i) run(i);
    int unbalanced = 0;
    const auto count = [&](size_t Index, const char* Order) {
        TAllocationCount& counted = Allocations();
        counted = {};
        counted.Counting = true;
        run(Index);
        counted.Counting = false;
        if (counted.Mallocs <= counted.Frees) return;
        if (++unbalanced <= 20) {
            std::printf("%s (%s): %zu allocations, %zu frees\n", inputs[Index].string().c_str(), Order,
                        counted.Mallocs, counted.Frees);
        }
    };
    for (size_t i = 0; i < inputs.size(); ++i) count(i, "by name");
    for (size_t i = inputs.size(); i-- > 0;) count(i, "reversed");
    std::printf("replayed %zu inputs in two orders, %d runs allocating more than they freed\n", inputs.size(),
                unbalanced);
    return inputs.empty() || unbalanced > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--in-three-orders") == 0) return ReplayInThreeOrders(Inputs(argc, argv, 2));
    if (argc > 1 && std::strcmp(argv[1], "--sequence") == 0) {
        return ReplaySequence(std::vector<std::filesystem::path>(argv + 2, argv + argc));
    }
    if (argc > 1 && std::strcmp(argv[1], "--allocations-balance") == 0) {
        return ReplayCountingAllocations(Inputs(argc, argv, 2));
    }
    int replayed = 0;
    for (const auto& input : Inputs(argc, argv, 1)) {
        Replay(input);
        ++replayed;
    }
    std::printf("replayed %d inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
