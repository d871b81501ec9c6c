// The engine clock, sleeping, and the accounting of worker threads and their
// waits.
//
// Every thread started through QuorThread has a record from before it exists
// until it is joined; every wait in the primitives goes through here: wait
// points (behind the semaphore, the event counts and contended mutexes),
// joins and sleeps. On the real clock that is all bookkeeping: a woken
// thread runs at once.
//
// On the virtual clock the workers take turns: one token, the turn, passes
// between them, and only its holder runs. A worker keeps the turn until it
// waits, or until it signals while others are ready (so that a loop that
// never waits, such as a producer dropping frames into a closed queue, does
// not keep the others from running); the turn then goes round to the next
// ready worker in the order they were made. The host takes the turn for its
// steps and gives it up only when it waits. A wake-up makes the woken worker
// ready at the moment of the signal, so a worker that has been signalled and
// has not run yet counts as busy. The host settles by waiting until no
// worker is ready or running: every one is blocked, sleeping until a later
// clock reading, or finished. Since the order of turns depends only on what
// the threads do, a playback stepped on the virtual clock runs the same way
// every time, whatever the machine's load or number of cores.
#include <OrvanTesting.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct QuorThreadRecord {
    enum class State { Free, Ready, Running, Blocked, Sleeping, Finished };

    uint64_t order = 0;        // turns go round in this order
    bool participant = false;  // takes turns: a worker, or the host inside a step
    bool finished = false;
    int joiners = 0;  // threads waiting for this one to finish
    State state = State::Free;
    uint64_t wakeAt = 0;       // clock nanoseconds, while sleeping or in a timed wait
    bool timed = false;        // blocked with a deadline at wakeAt
    const char* what = nullptr;  // the wait it is in, for a debugger
    const char* zone = nullptr;  // the thread's profiler zone: its name in reports
    QuorWaitPoint exit;  // signalled when the thread finishes
    std::condition_variable wake;
};

namespace {

using Record = QuorThreadRecord;
using State = Record::State;

// A blocked thread's place in the list of one wait point it waits on. The
// links live on the waiter's stack for the length of its wait; a signal
// takes the whole list off its point and clears each link's point, and the
// waiter takes its remaining links off their lists when it wakes.
struct WaitLink {
    Record* record = nullptr;
    QuorWaitPoint* point = nullptr;
    WaitLink* next = nullptr;
};

constexpr uint32_t kDefaultGuardMilliseconds = 10'000;
constexpr uint64_t kHostOrder = 0;  // workers count from 1

struct Scheduler {
    std::mutex mutex;
    std::condition_variable settled;
    std::vector<Record*> records;  // every worker, and every other thread that waited or slept
    Record* holder = nullptr;      // the worker whose turn it is (virtual clock)
    uint64_t lastOrder = 0;        // of the last worker given the turn
    uint64_t nextOrder = 1;
    int busy = 0;  // participants ready or running
    uint32_t guardMilliseconds = kDefaultGuardMilliseconds;
};

Scheduler& Sched() {
    static Scheduler* scheduler = new Scheduler;  // outlives static destructors
    return *scheduler;
}

std::atomic<bool> g_virtualClock{false};
std::atomic<uint64_t> g_virtualNow{0};

uint64_t RealNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool IsBusy(State state) { return state == State::Ready || state == State::Running; }

// Under the scheduler's mutex, as everything below.
void SetState(Scheduler& s, Record* r, State state) {
    const bool was = r->participant && IsBusy(r->state);
    r->state = state;
    const bool now = r->participant && IsBusy(state);
    s.busy += int(now) - int(was);
    if (s.holder == r && state != State::Running) s.holder = nullptr;
    if (s.busy == 0) s.settled.notify_all();
}

// Lets ready participants run: on the real clock all of them, on the
// virtual clock one, when nobody has the turn: the next in order after the
// last one that had it, going round.
void Dispatch(Scheduler& s) {
    const bool isVirtual = g_virtualClock.load();
    if (isVirtual && s.holder) return;
    Record* next = nullptr;   // lowest order above lastOrder
    Record* first = nullptr;  // lowest order of all
    for (Record* r : s.records) {
        if (!r->participant || r->state != State::Ready) continue;
        if (!isVirtual) {
            SetState(s, r, State::Running);
            r->wake.notify_one();
            continue;
        }
        if (!first || r->order < first->order) first = r;
        if (r->order > s.lastOrder && (!next || r->order < next->order)) next = r;
    }
    Record* chosen = next ? next : first;
    if (!chosen) return;
    SetState(s, chosen, State::Running);
    s.holder = chosen;
    s.lastOrder = chosen->order;
    chosen->wake.notify_one();
}

void Wake(Scheduler& s, Record* r) {
    if (r->participant) {
        SetState(s, r, State::Ready);
    } else {
        r->state = State::Free;
        r->wake.notify_one();
    }
}

void WaitForTurn(std::unique_lock<std::mutex>& lock, Record* r) {
    r->wake.wait(lock, [r] { return r->state == State::Running || r->state == State::Free; });
}

// As WaitForTurn; a timed wait on the real clock also ends by itself at its
// deadline. (On the virtual clock the host's clock steps end it.)
void WaitForTurnOrDeadline(Scheduler& s, std::unique_lock<std::mutex>& lock, Record* r) {
    while (r->state != State::Running && r->state != State::Free) {
        if (!r->timed || g_virtualClock.load()) {
            r->wake.wait(lock);
            continue;
        }
        const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(r->wakeAt));
        if (r->wake.wait_until(lock, deadline) == std::cv_status::timeout && r->state == State::Blocked &&
            !g_virtualClock.load()) {
            Wake(s, r);
            Dispatch(s);
        }
    }
}

void Unlink(WaitLink* link) {
    if (!link->point) return;
    auto** at = reinterpret_cast<WaitLink**>(&link->point->waiters);
    while (*at && *at != link) at = &(*at)->next;
    if (*at) *at = link->next;
    link->point = nullptr;
    link->next = nullptr;
}

bool AnyChanged(QuorWaitPoint* const* points, const uint64_t* seen, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (points[i]->changes != seen[i]) return true;
    return false;
}

// Blocks until one of the points changes from what was seen or the clock
// reaches `deadline`; true when a point changed.
bool Block(Scheduler& s, std::unique_lock<std::mutex>& lock, Record* self, QuorWaitPoint* const* points,
           const uint64_t* seen, uint32_t count, uint64_t deadline, const char* what) {
    if (AnyChanged(points, seen, count)) return true;
    const bool timed = deadline != kQuorNoDeadline;
    if (timed) {
        if (deadline <= QuorGetTimestamp()) return false;
        // As a poll that is being joined: the joiner holds the host back, so
        // the virtual clock would not reach the deadline.
        if (g_virtualClock.load() && self->joiners > 0) return false;
    }
    WaitLink links[kQuorMaxWaitPoints];
    for (uint32_t i = 0; i < count; ++i) {
        links[i] = WaitLink{self, points[i], static_cast<WaitLink*>(points[i]->waiters)};
        points[i]->waiters = &links[i];
    }
    self->what = what;
    self->timed = timed;
    self->wakeAt = timed ? deadline : 0;
    SetState(s, self, State::Blocked);
    Dispatch(s);
    WaitForTurnOrDeadline(s, lock, self);
    self->timed = false;
    for (uint32_t i = 0; i < count; ++i) Unlink(&links[i]);
    return AnyChanged(points, seen, count);
}

void SignalLocked(Scheduler& s, QuorWaitPoint* point) {
    ++point->changes;
    auto* link = static_cast<WaitLink*>(point->waiters);
    point->waiters = nullptr;
    while (link) {
        WaitLink* next = link->next;
        link->point = nullptr;
        link->next = nullptr;
        // A waiter on several points is woken by the first of them.
        if (link->record->state == State::Blocked) Wake(s, link->record);
        link = next;
    }
}

// The turn's holder lets the next ready worker run first; it carries on
// when there is none.
void Yield(Scheduler& s, std::unique_lock<std::mutex>& lock, Record* self) {
    if (s.holder != self) return;
    SetState(s, self, State::Ready);
    Dispatch(s);
    WaitForTurn(lock, self);
}

// Sleeping, or blocked in a wait with a deadline.
bool IsTimed(const Record* r) { return r->state == State::Sleeping || (r->state == State::Blocked && r->timed); }

void WakeSleepers(Scheduler& s, bool all) {
    const uint64_t now = g_virtualNow.load();
    for (Record* r : s.records)
        if (IsTimed(r) && (all || r->wakeAt <= now)) Wake(s, r);
}

thread_local Record* t_self = nullptr;
thread_local bool t_ownGone = false;

// The record of a thread the engine did not start, made on its first wait
// and dropped when the thread ends. (A wait after that, from a static
// destructor of the main thread, gets a record that is never dropped.)
struct OwnRecord {
    Record* record = nullptr;
    ~OwnRecord() {
        t_ownGone = true;
        if (!record) return;
        if (t_self == record) t_self = nullptr;
        Scheduler& s = Sched();
        std::lock_guard<std::mutex> lock(s.mutex);
        std::erase(s.records, record);
        delete record;
    }
};
thread_local OwnRecord t_own;

Record* Self() {
    if (t_self) return t_self;
    auto* r = new Record;
    {
        Scheduler& s = Sched();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.records.push_back(r);
    }
    if (!t_ownGone) t_own.record = r;
    t_self = r;
    return r;
}

const char* StateName(State state) {
    switch (state) {
    case State::Ready: return "ready to run";
    case State::Running: return "running";
    default: return "waiting";
    }
}

void ReportUnsettled(Scheduler& s, uint32_t guard) {
    std::string text = "Orvan: worker threads did not settle within " + std::to_string(guard) +
                       " ms on the virtual clock:";
    for (Record* r : s.records) {
        if (!r->participant || !IsBusy(r->state)) continue;
        text += r->zone ? std::string(" ") + r->zone : " thread " + std::to_string(r->order);
        text += std::string(" (") + StateName(r->state) + ")";
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    static const QuorLogChannel_t channel{"orvan", "Threads"};
    QUOR::LogFuncChannel(channel, 0, 0, text.c_str());
}

}  // namespace

// ---- clock ------------------------------------------------------------------

uint64_t QuorGetTimestamp() { return g_virtualClock.load() ? g_virtualNow.load() : RealNanoseconds(); }

uint64_t QuorGetTimestampFrequency() { return 1000000000ull; }

void OrvanUseVirtualClock(bool useVirtual) {
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (useVirtual && !g_virtualClock.load()) g_virtualNow.store(RealNanoseconds());
    g_virtualClock.store(useVirtual);
    if (!useVirtual) {
        // Back to the real clock: nobody waits for a turn or a clock reading.
        WakeSleepers(s, true);
        s.holder = nullptr;
        Dispatch(s);
    }
}

bool OrvanIsVirtualClock() { return g_virtualClock.load(); }

void OrvanAdvanceClock(uint64_t nanoseconds) {
    {
        Scheduler& s = Sched();
        std::lock_guard<std::mutex> lock(s.mutex);
        g_virtualNow.fetch_add(nanoseconds);
        if (g_virtualClock.load()) {
            WakeSleepers(s, false);
            Dispatch(s);
        }
    }
    OrvanSettle();
}

void OrvanSetVirtualClock(uint64_t nanoseconds) {
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    g_virtualNow.store(nanoseconds);
    // Sleeps measured against the old reading end; their pollers look again.
    WakeSleepers(s, true);
    Dispatch(s);
}

uint64_t OrvanClockNanoseconds() { return QuorGetTimestamp(); }

// A thread that somebody is joining polls without waiting for the clock:
// the joiner holds the host back, so the clock would not move.
void QuorThreadSleep(uint32_t milliseconds) {
    if (g_virtualClock.load()) {
        Record* self = Self();
        Scheduler& s = Sched();
        std::unique_lock<std::mutex> lock(s.mutex);
        if (milliseconds == 0 || self->joiners > 0) {
            if (s.holder == self) {
                Yield(s, lock, self);
            } else {
                lock.unlock();
                std::this_thread::yield();
            }
            return;
        }
        if (g_virtualClock.load()) {
            self->wakeAt = g_virtualNow.load() + uint64_t(milliseconds) * 1'000'000;
            self->what = "QuorThreadSleep";
            SetState(s, self, State::Sleeping);
            Dispatch(s);
            WaitForTurn(lock, self);
            return;
        }
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- worker threads -----------------------------------------------------------

QuorThreadRecord* QuorThreadCreated() {
    auto* r = new (std::nothrow) Record;
    if (!r) return nullptr;
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    r->participant = true;
    r->order = s.nextOrder++;
    s.records.push_back(r);
    SetState(s, r, State::Ready);
    Dispatch(s);
    return r;
}

void QuorThreadStarted(QuorThreadRecord* record) {
    if (!record) return;
    t_self = record;
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    WaitForTurn(lock, record);
}

void QuorThreadFinished(QuorThreadRecord* record) {
    if (!record) return;
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    record->finished = true;
    SetState(s, record, State::Finished);
    SignalLocked(s, &record->exit);
    Dispatch(s);
    t_self = nullptr;
}

void QuorThreadAwaitFinish(QuorThreadRecord* record) {
    if (!record) return;
    Record* self = Self();
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++record->joiners;
    // A poll in progress ends now: the thread is expected to see why it is
    // being joined.
    if (IsTimed(record)) Wake(s, record);
    QuorWaitPoint* exit = &record->exit;
    while (!record->finished) {
        const uint64_t seen = exit->changes;
        Block(s, lock, self, &exit, &seen, 1, kQuorNoDeadline, "QuorThread::Join");
    }
    --record->joiners;
}

void QuorThreadReleaseRecord(QuorThreadRecord* record) {
    if (!record) return;
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A thread that was never created leaves its turn and its count.
    SetState(s, record, State::Finished);
    std::erase(s.records, record);
    Dispatch(s);
    delete record;
}

// ---- waits --------------------------------------------------------------------

uint64_t QuorWaitPointRead(QuorWaitPoint* point) {
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    return point->changes;
}

void QuorWaitPointWait(QuorWaitPoint* point, uint64_t seen, const char* what) {
    QuorWaitPointWaitAny(&point, &seen, 1, kQuorNoDeadline, what);
}

bool QuorWaitPointWaitAny(QuorWaitPoint* const* points, const uint64_t* seen, uint32_t count, uint64_t deadline,
                          const char* what) {
    if (count > kQuorMaxWaitPoints) count = kQuorMaxWaitPoints;
    Record* self = Self();
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    return Block(s, lock, self, points, seen, count, deadline, what);
}

void QuorWaitPointSignal(QuorWaitPoint* point) {
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    SignalLocked(s, point);
    Dispatch(s);
    // A worker's signal is a point where the turn can pass; the host keeps
    // it for the whole of its step.
    if (t_self && t_self->participant && t_self->order != kHostOrder) Yield(s, lock, t_self);
}

void tmEnterTaskletZone(int, const char* name) {
    if (!t_self || !t_self->participant) return;
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    t_self->zone = name;
}

void tmLeaveTaskletZone() {}

// ---- the host's side ------------------------------------------------------------

bool OrvanSettle() {
    if (!g_virtualClock.load()) return true;
    if (t_self && t_self->participant) return true;  // a worker, or inside a step
    // Another script thread may hold the turn in a step of its own and need
    // the script lock to finish it.
    OrvanScriptLockRelease unlocked;
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    const uint32_t guard = s.guardMilliseconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard);
    while (s.busy > 0) {
        if (s.settled.wait_until(lock, deadline) == std::cv_status::timeout && s.busy > 0) {
            ReportUnsettled(s, guard);
            return false;
        }
    }
    return true;
}

void OrvanSetSettleGuard(uint32_t milliseconds) {
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.guardMilliseconds = milliseconds ? milliseconds : kDefaultGuardMilliseconds;
}

void OrvanHostStep(const std::function<void()>& step) {
    if (!g_virtualClock.load() || (t_self && t_self->participant)) {
        step();
        return;
    }
    Record* self = Self();
    Scheduler& s = Sched();
    // With workers that never settle the step runs beside them.
    const bool turns = OrvanSettle();
    if (turns) {
        // The script lock, if this thread holds it, is given up while it
        // waits for the turn and taken back once it has it, for the step.
        OrvanScriptLockRelease unlocked;
        std::unique_lock<std::mutex> lock(s.mutex);
        self->participant = true;
        self->order = kHostOrder;
        SetState(s, self, State::Ready);
        Dispatch(s);
        WaitForTurn(lock, self);
    }
    step();
    if (turns) {
        std::lock_guard<std::mutex> lock(s.mutex);
        SetState(s, self, State::Free);
        self->participant = false;
        Dispatch(s);
    }
    OrvanSettle();
}
