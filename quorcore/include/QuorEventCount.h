// An event count: a waiter reads the count while it tests its condition,
// then waits until the count moves; every change of the condition is
// followed by a Signal. A signal that falls between the test and the wait
// is never lost. The host keeps account of the waits (see QuorWaitPoint).
#pragma once

#include <QuorServices.h>

#include <cstdint>

class QuorEventCount {
public:
    // `what` names the wait in the host's reports.
    explicit QuorEventCount(const char* what = "event") : m_what(what) {}
    QuorEventCount(const QuorEventCount&) = delete;
    QuorEventCount& operator=(const QuorEventCount&) = delete;

    uint64_t Read() { return QuorWaitPointRead(&m_point); }
    void Wait(uint64_t seen) { QuorWaitPointWait(&m_point, seen, m_what); }
    void Signal() { QuorWaitPointSignal(&m_point); }

private:
    QuorWaitPoint m_point;
    const char* m_what;
};
