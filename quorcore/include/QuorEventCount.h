// An event count: a waiter reads the count while it tests its condition,
// then waits until the count moves; every change of the condition is
// followed by a Signal. A signal that falls between the test and the wait
// is never lost. The host keeps account of the waits (see QuorWaitPoint).
#pragma once

#include <QuorServices.h>

#include <cstdint>
#include <initializer_list>

class QuorEventCount {
public:
    // One event count to wait on beside others, and what was read from it.
    struct Watch {
        QuorEventCount& event;
        uint64_t seen;
    };

    // `what` names the wait in the host's reports.
    explicit QuorEventCount(const char* what = "event") : m_what(what) {}
    QuorEventCount(const QuorEventCount&) = delete;
    QuorEventCount& operator=(const QuorEventCount&) = delete;

    uint64_t Read() { return QuorWaitPointRead(&m_point); }
    void Wait(uint64_t seen) { QuorWaitPointWait(&m_point, seen, m_what); }
    // Waits until the count moves or the host clock (QuorGetTimestamp)
    // reaches `deadline`; false when the deadline came first.
    bool WaitUntil(uint64_t seen, uint64_t deadline) { return WaitAny({{*this, seen}}, deadline); }
    void Signal() { QuorWaitPointSignal(&m_point); }

    // Waits until any of the counts moves (at most kQuorMaxWaitPoints of
    // them) or the deadline comes; false on the deadline.
    static bool WaitAny(std::initializer_list<Watch> watches, uint64_t deadline = kQuorNoDeadline) {
        QuorWaitPoint* points[kQuorMaxWaitPoints];
        uint64_t seen[kQuorMaxWaitPoints];
        uint32_t count = 0;
        for (const Watch& w : watches) {
            if (count == kQuorMaxWaitPoints) break;
            points[count] = &w.event.m_point;
            seen[count] = w.seen;
            ++count;
        }
        const char* what = count ? watches.begin()->event.m_what : "event";
        return QuorWaitPointWaitAny(points, seen, count, deadline, what);
    }

    // The engine object that a host service signals on this count's behalf
    // (a sound device's completion event, for one).
    QuorWaitPoint* Point() { return &m_point; }

private:
    QuorWaitPoint m_point;
    const char* m_what;
};
