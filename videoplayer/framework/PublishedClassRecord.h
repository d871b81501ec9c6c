// The class record an engine class of the module reports through
// GetClassInfo. The class itself knows only its identity (class id, class
// interface id, interface table), which is all the engine needs of objects
// made from C++. When the module is loaded as a script extension, its
// script layer builds the complete record (script type, methods, members,
// signatures) from that identity and publishes it here at load, before any
// object of the class exists; from then on every object reports it, so the
// engine finds the class's script type and the members it serves.
#pragma once

#include <OrvanObjects.h>

class PublishedClassRecord {
public:
    explicit PublishedClassRecord(const ClassRecord& identity) : m_identity(identity) {}
    PublishedClassRecord(const PublishedClassRecord&) = delete;
    PublishedClassRecord& operator=(const PublishedClassRecord&) = delete;

    const ClassRecord& Identity() const { return m_identity; }
    const ClassRecord* Get() const { return m_complete ? m_complete : &m_identity; }
    void Publish(const ClassRecord* complete) { m_complete = complete; }

private:
    const ClassRecord m_identity;
    const ClassRecord* m_complete = nullptr;
};
