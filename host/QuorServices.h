// Services the module imports from the engine core library: tracked memory,
// the log channel, statistics entries, timestamps, sleeping, mutex
// registration and profiler zones.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define ORVAN_API __declspec(dllimport)
#else
#define ORVAN_API __attribute__((visibility("default")))
#endif

// ---- tracked memory -------------------------------------------------------
// Every block is accounted for under its owner tag; the engine keeps live
// block and byte counts per tag. Returns null when no memory can be had.
ORVAN_API void* QUORMallocWithTracking(size_t size, const char* tag, const char* file, int line);
ORVAN_API void QUORFreeWithTracking(void* block);

// ---- log channel ----------------------------------------------------------
struct QuorLogChannel_t {
    const char* module;
    const char* channel;
};

namespace QUOR {
// Writes one line of plain text to the channel. `type` 0 is an ordinary
// message; `flags` is reserved and passed as 0.
ORVAN_API void LogFuncChannel(const QuorLogChannel_t& channel, int type, int flags, const char* text);
}  // namespace QUOR

// ---- statistics ---------------------------------------------------------
// A named statistics entry that receives whole numbers (kind 0: a total,
// kind 3: a duration in milliseconds). Entries with the same name share
// their values.
class ORVAN_API QuorStaticStatisticsEntry {
public:
    QuorStaticStatisticsEntry(const char* name, bool persistent, int kind, const char* description);
    ~QuorStaticStatisticsEntry();
    QuorStaticStatisticsEntry(const QuorStaticStatisticsEntry&) = delete;
    QuorStaticStatisticsEntry& operator=(const QuorStaticStatisticsEntry&) = delete;

    void Add(uint64_t value);
    const char* GetName() const;
    int GetKind() const { return m_kind; }

private:
    const char* m_name;
    int m_kind;
};

// Adds the duration of its scope, in whole milliseconds, to an entry.
class ORVAN_API QuorStatisticsStopwatch {
public:
    explicit QuorStatisticsStopwatch(QuorStaticStatisticsEntry& entry);
    ~QuorStatisticsStopwatch();
    QuorStatisticsStopwatch(const QuorStatisticsStopwatch&) = delete;
    QuorStatisticsStopwatch& operator=(const QuorStatisticsStopwatch&) = delete;

private:
    QuorStaticStatisticsEntry& m_entry;
    uint64_t m_start;
};

// ---- time -----------------------------------------------------------------
// Monotonic ticks and ticks per second.
ORVAN_API uint64_t QuorGetTimestamp();
ORVAN_API uint64_t QuorGetTimestampFrequency();
// On the virtual clock a sleep lasts until the host has moved the clock on
// by at least that much.
ORVAN_API void QuorThreadSleep(uint32_t milliseconds);

// ---- worker threads and waits -----------------------------------------------
// The engine keeps account of the threads the module starts and of their
// blocking waits (wait points, joins, sleeps), so that on the virtual clock
// it can run the workers one at a time in a fixed order and a tick can wait
// until every worker is blocked, sleeping or finished. The quorcore
// primitives call these; module code uses the primitives.
struct QuorThreadRecord;  // the engine's; opaque here

// Before the thread is created, on the creating thread. Null when the engine
// keeps no record (the thread then runs unaccounted).
ORVAN_API QuorThreadRecord* QuorThreadCreated();
// First and last call on the new thread itself.
ORVAN_API void QuorThreadStarted(QuorThreadRecord* record);
ORVAN_API void QuorThreadFinished(QuorThreadRecord* record);
// Waits until the thread has called QuorThreadFinished.
ORVAN_API void QuorThreadAwaitFinish(QuorThreadRecord* record);
// After the thread was joined, or when it could not be created.
ORVAN_API void QuorThreadReleaseRecord(QuorThreadRecord* record);

// A wait point: a change count that waiters watch. Zero-initialised; the
// engine owns the fields. No thread may wait on it when it is destroyed.
struct QuorWaitPoint {
    uint64_t changes = 0;
    void* waiters = nullptr;
};
ORVAN_API uint64_t QuorWaitPointRead(QuorWaitPoint* point);
// Returns once the change count differs from `seen` (at once when it does).
ORVAN_API void QuorWaitPointWait(QuorWaitPoint* point, uint64_t seen, const char* what);
// Counts a change and wakes every waiter.
ORVAN_API void QuorWaitPointSignal(QuorWaitPoint* point);
// A deadline that never comes.
constexpr uint64_t kQuorNoDeadline = ~uint64_t(0);
constexpr uint32_t kQuorMaxWaitPoints = 4;
// Waits on up to kQuorMaxWaitPoints points at once, until the host clock
// (QuorGetTimestamp) reaches `deadline`: true once the change count of any
// point differs from its `seen` (at once when one does), false when the
// deadline came first. On the virtual clock the deadline passes when the host
// moves the clock to it, and at once for a thread that is being joined (as a
// sleep ends then).
ORVAN_API bool QuorWaitPointWaitAny(QuorWaitPoint* const* points, const uint64_t* seen, uint32_t count,
                                    uint64_t deadline, const char* what);

// ---- mutex registration ---------------------------------------------------
ORVAN_API void QuorRegisterMutex(void* mutex, const char* className, const char* memberName);

// ---- profiler zones -------------------------------------------------------
ORVAN_API void tmEnterTaskletZone(int flags, const char* name);
ORVAN_API void tmLeaveTaskletZone();

// A profiler zone that spans the scope it is declared in.
class tmTaskletZone {
public:
    tmTaskletZone(int flags, const char* name) { tmEnterTaskletZone(flags, name); }
    ~tmTaskletZone() { tmLeaveTaskletZone(); }
    tmTaskletZone(const tmTaskletZone&) = delete;
    tmTaskletZone& operator=(const tmTaskletZone&) = delete;
};
