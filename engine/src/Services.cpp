// Stand-in engine core services: tracked memory, log channel, statistics,
// mutex registration and profiler zones (the clock, sleeping and the worker
// threads' accounting are in threads/WorkerThreads.cpp).
#include <OrvanTesting.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace {

// Each block is preceded by a header that remembers its size and tag entry.
struct TagStats {
    // blocks and bytes describe what is live now and fall on a free; total only grows. After three
    // allocations and two frees, blocks is 1 and total is 3.
    uint64_t blocks = 0;
    uint64_t bytes = 0;
    uint64_t total = 0;
};

// With 8-byte pointers the header takes 32 bytes, a multiple of 16, so the caller's block right
// behind it keeps the 16-byte alignment of the header.
struct alignas(16) BlockHeader {
    uint64_t size;
    TagStats* tag;
    uint64_t magic;
    uint64_t pad;
};
constexpr uint64_t kLiveMagic = 0x51554f524d454d31ull;  // "QUORMEM1"
constexpr uint64_t kFreedMagic = 0x46524545444d454dull;

struct MemoryState {
    std::mutex mutex;
    // Block headers hold these TagStats pointers, so an entry must not be deleted even when its
    // counts reach zero.
    std::unordered_map<std::string, TagStats*> tags;  // entries live for the process
    std::string failingTag;
};
MemoryState& Memory() {
    static MemoryState* state = new MemoryState;  // never destroyed: used by static destructors
    return *state;
}

struct LogState {
    std::mutex mutex;
    std::vector<OrvanLogLine> lines;
    bool echo = false;
};
// Created on first use, which the language makes thread-safe, so logging works from static
// constructors in any order. Memory, Stats and Mutexes follow the same pattern, and no function
// here holds two of their locks at once.
LogState& Log() {
    static LogState* state = new LogState;
    return *state;
}

// Errors go to stderr as well, as an engine console shows them: lines of a
// type other than 0, and the script channel's, which carries the tracebacks
// of exceptions raised in script callbacks.
bool IsError(const OrvanLogLine& line) {
    return line.type != 0 || (line.module == "orvan" && line.channel == "Script");
}

struct StatsState {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<uint64_t>> values;
};
StatsState& Stats() {
    static StatsState* state = new StatsState;
    return *state;
}

// There is no unregistration, so only the most recent registrations are
// kept: a long-running host that makes players for ever stays bounded.
constexpr size_t kMaxMutexRecords = 4096;

struct MutexState {
    std::mutex mutex;
    std::deque<OrvanMutexRecord> records;
};
MutexState& Mutexes() {
    static MutexState* state = new MutexState;
    return *state;
}

}  // namespace

// Counts the block under the lock, calls malloc outside it, and takes the live counts back if
// malloc fails. A null tag is counted as "(untagged)". The caller gets the address just behind the
// header, which QUORFreeWithTracking steps back from.
void* QUORMallocWithTracking(size_t size, const char* tag, const char* file, int line) {
    (void)file;
    (void)line;
    const char* name = tag ? tag : "(untagged)";
    TagStats* stats;
    {
        MemoryState& m = Memory();
        std::lock_guard<std::mutex> lock(m.mutex);
        // Checked first, so a forced failure creates no entry and changes no count.
        if (!m.failingTag.empty() && m.failingTag == name) return nullptr;
        auto it = m.tags.find(name);
        if (it == m.tags.end()) it = m.tags.emplace(name, new TagStats).first;
        stats = it->second;
        // Refuses more than 1 TiB before counting it, which also keeps the addition of the header
        // size below from wrapping.
        if (size > (uint64_t(1) << 40)) return nullptr;
        stats->blocks += 1;
        stats->bytes += size;
        stats->total += 1;
    }
    // A size of 0 still gets one byte behind the header, so the result is a real, non-null block,
    // counted with 0 bytes.
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + (size ? size : 1)));
    if (!header) {
        MemoryState& m = Memory();
        std::lock_guard<std::mutex> lock(m.mutex);
        stats->blocks -= 1;
        stats->bytes -= size;
        return nullptr;
    }
    header->size = size;
    header->tag = stats;
    header->magic = kLiveMagic;
    return header + 1;
}

void QUORFreeWithTracking(void* block) {
    if (!block) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    // Aborts before the tag pointer is followed or the heap is touched, since neither can be
    // relied on without the live mark.
    if (header->magic != kLiveMagic) {
        std::fprintf(stderr, "QUORFreeWithTracking: block %p is not a live tracked block\n", block);
        std::abort();
    }
    header->magic = kFreedMagic;
    {
        MemoryState& m = Memory();
        std::lock_guard<std::mutex> lock(m.mutex);
        // Must precede free, because the tag and the size are read from the header.
        header->tag->blocks -= 1;
        header->tag->bytes -= header->size;
    }
    std::free(header);
}

std::map<std::string, OrvanTagCount> OrvanTrackedMemory() {
    std::map<std::string, OrvanTagCount> result;
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    for (auto& [name, stats] : m.tags) {
        // Both are tested because a live block of size 0 has bytes 0 but blocks 1, and must still
        // be listed.
        if (stats->blocks == 0 && stats->bytes == 0) continue;
        result[name] = OrvanTagCount{stats->blocks, stats->bytes};
    }
    return result;
}

OrvanTagCount OrvanTrackedMemoryForTag(const std::string& tag) {
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    // find rather than operator[], so that asking about an unknown tag does not add it.
    auto it = m.tags.find(tag);
    if (it == m.tags.end()) return {};
    return OrvanTagCount{it->second->blocks, it->second->bytes};
}

uint64_t OrvanTrackedAllocationsForTag(const std::string& tag) {
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.tags.find(tag);
    return it == m.tags.end() ? 0 : it->second->total;
}

void OrvanFailAllocationsForTag(const std::string& tag) {
    MemoryState& m = Memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Replaces the previous tag, so one tag at most fails at a time. Blocks already allocated
    // under it stay valid and can be freed as usual.
    m.failingTag = tag;
}

void QUOR::LogFuncChannel(const QuorLogChannel_t& channel, int type, int flags, const char* text) {
    (void)flags;
    LogState& l = Log();
    // Held across the print as well, so that stderr shows lines in the order in which they are
    // stored. Null names and null text become empty strings.
    std::lock_guard<std::mutex> lock(l.mutex);
    OrvanLogLine line{channel.module ? channel.module : "", channel.channel ? channel.channel : "", type,
                      text ? text : ""};
    if (l.echo || IsError(line))
        std::fprintf(stderr, "[%s/%s] %s\n", line.module.c_str(), line.channel.c_str(), line.text.c_str());
    l.lines.push_back(std::move(line));
}

std::vector<OrvanLogLine> OrvanLogLines() {
    LogState& l = Log();
    std::lock_guard<std::mutex> lock(l.mutex);
    // Copied under the lock, so the caller can walk the lines while other threads go on logging.
    return l.lines;
}

void OrvanClearLogLines() {
    LogState& l = Log();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.lines.clear();
}

void OrvanEchoLog(bool echo) {
    LogState& l = Log();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.echo = echo;
}

QuorStaticStatisticsEntry::QuorStaticStatisticsEntry(const char* name, bool persistent, int kind,
                                                     const char* description)
    : m_name(name), m_kind(kind) {
    (void)persistent;
    (void)description;
}

QuorStaticStatisticsEntry::~QuorStaticStatisticsEntry() = default;

void QuorStaticStatisticsEntry::Add(uint64_t value) {
    StatsState& s = Stats();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Values are kept by name, not by entry, so two entries with the same name add to one list.
    s.values[m_name].push_back(value);
}

const char* QuorStaticStatisticsEntry::GetName() const { return m_name; }

QuorStatisticsStopwatch::QuorStatisticsStopwatch(QuorStaticStatisticsEntry& entry)
    : m_entry(entry), m_start(QuorGetTimestamp()) {}

QuorStatisticsStopwatch::~QuorStatisticsStopwatch() {
    uint64_t ticks = QuorGetTimestamp() - m_start;
    // Whole milliseconds, rounded down: at 1000000000 ticks per second, 2500000 ticks give 2.
    // Multiplying first matters, as dividing first would lose everything below a second.
    m_entry.Add(ticks * 1000 / QuorGetTimestampFrequency());
}

std::vector<uint64_t> OrvanStatisticsValues(const std::string& name) {
    StatsState& s = Stats();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.values.find(name);
    return it == s.values.end() ? std::vector<uint64_t>{} : it->second;
}

std::map<std::string, std::vector<uint64_t>> OrvanAllStatistics() {
    StatsState& s = Stats();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::map<std::string, std::vector<uint64_t>>(s.values.begin(), s.values.end());
}

void OrvanClearStatistics() {
    StatsState& s = Stats();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Drops the names too; existing entries can go on adding, since Add makes the list anew.
    s.values.clear();
}

void QuorRegisterMutex(void* mutex, const char* className, const char* memberName) {
    MutexState& m = Mutexes();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Equality is enough, as the size grows by one per call under the lock: at 4096 the oldest
    // record goes before the new one is added.
    if (m.records.size() == kMaxMutexRecords) m.records.pop_front();
    m.records.push_back(OrvanMutexRecord{mutex, className ? className : "", memberName ? memberName : ""});
}

std::vector<OrvanMutexRecord> OrvanRegisteredMutexes() {
    MutexState& m = Mutexes();
    std::lock_guard<std::mutex> lock(m.mutex);
    // A mutex may have been destroyed since it was registered, so the recorded address serves for
    // comparison and must not be dereferenced.
    return std::vector<OrvanMutexRecord>(m.records.begin(), m.records.end());
}

