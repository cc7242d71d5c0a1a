// What the drag cache costs by the number of renders it holds: reading its index (at the first
// drag), cleaning it up (at every start) and recording a drag (at every drag, with the index kept
// in memory). Ten times the renders should cost about ten times the time.

#include "app/DragCache.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace
{
using namespace qv;

/** A cache folder of count renders, each dragged a day ago, with their index. */
class Cache
{
public:
    explicit Cache (int count)
    {
        const auto dragged = juce::Time::currentTimeMillis() - 86400000;
        std::vector<platform::JsonMember> entries;
        for (int i = 0; i < count; ++i)
        {
            const auto name = dragFileName ("beat " + juce::String (i), (std::uint64_t) i << 24, ExportFileType::Wav);
            const int fd = ::open ((tmp / name).getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close (fd);
            entries.push_back ({ name, dragged });
        }
        ok = writeDraggedIndex (tmp.folder(), DraggedIndex (std::move (entries)));
    }

    const juce::File& folder() const noexcept { return tmp.folder(); }
    bool ok = false;

private:
    test::TempFolder tmp;
};

/** One cache per size, made once for every case of that size. */
const Cache& cacheOf (benchmark::State& state)
{
    static std::map<int, std::unique_ptr<Cache>> caches;
    auto& cache = caches[(int) state.range (0)];
    if (cache == nullptr)
        cache = std::make_unique<Cache> ((int) state.range (0));
    if (! cache->ok)
        state.SkipWithError ("the cache could not be made");
    state.SetComplexityN (state.range (0));
    return *cache;
}

void readIndex (benchmark::State& state)
{
    const auto& cache = cacheOf (state);
    for (auto _ : state)
    {
        bool unreadable = true;
        const auto index = readDraggedIndex (cache.folder(), &unreadable);
        if (unreadable || index.size() != (size_t) state.range (0))
            state.SkipWithError ("not read whole");
        benchmark::DoNotOptimize (index);
    }
}

void cleanUp (benchmark::State& state)
{
    const auto& cache = cacheOf (state);
    for (auto _ : state)
        if (pruneDragCache (cache.folder(), 0) != 0)  // kept for ever: nothing goes
            state.SkipWithError ("a render was deleted");
}

void recordDrag (benchmark::State& state)
{
    const auto& cache = cacheOf (state);
    DraggedIndexKeeper keeper;
    keeper.prune (cache.folder(), 0);
    std::uint64_t drag = 0;
    for (auto _ : state)
    {
        const auto i = drag++ % (std::uint64_t) state.range (0);
        if (keeper.recordDrag (cache.folder(), dragFileName ("beat " + juce::String (i), i << 24, ExportFileType::Wav)).isNotEmpty())
            state.SkipWithError ("not recorded");
    }
    if (keeper.readsFromDisk() != 1)
        state.SkipWithError ("the index was read again");
}
} // namespace

BENCHMARK (readIndex)->Arg (4000)->Arg (40000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oNLogN);
BENCHMARK (cleanUp)->Arg (4000)->Arg (40000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oNLogN);
BENCHMARK (recordDrag)->Arg (4000)->Arg (40000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oNLogN);
