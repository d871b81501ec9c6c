/*
 * Collects a class's methods, members and signatures in growing containers, then freezes them into
 * one record. The constructor copies the identity from the slot, the Add functions append rows,
 * and Finish ends the tables, sets up the type and publishes the record. The record points into
 * this object's own storage, so a ScriptClass has to live as long as its record is in use.
 */
#include "script/ScriptClass.h"

#include <atomic>

namespace vpscript {

Zu::OrvanExposureFunctionSignature MakeSignature(const char* returnType, std::initializer_list<const char*> arguments,
                                                 int32_t optional) {
    Zu::OrvanExposureFunctionSignature signature{};
    signature.returnType = returnType;
    int32_t count = 0;
    // Texts past the sixteenth are dropped, and argumentCount counts only those stored: 18 texts
    // give 16.
    for (const char* argument : arguments)
        if (count < 16) signature.argumentTypes[count++] = argument;
    signature.argumentCount = count;
    signature.optionalCount = optional;
    return signature;
}

ScriptClass::ScriptClass(PublishedClassRecord& slot, OrvanTypeCreator create)
    : m_slot(slot),
      m_record{slot.Identity().clsid, slot.Identity().classIid, "", slot.Identity().interfaces},
      m_create(create),
      m_type{} {
    // Static storage, all zero but the header; the engine prepares the rest.
    Py_SET_REFCNT(&m_type, 1);
    Py_SET_TYPE(&m_type, &PyType_Type);
}

void ScriptClass::AddMethod(const char* name, PyCFunction function, const char* docstring,
                            const Zu::OrvanExposureFunctionSignature& signature) {
    m_methods.push_back({name, function, METH_VARARGS, docstring});
    // Adding a name twice replaces its signature here, while the method table keeps both rows.
    m_signatures[name] = signature;
}

void ScriptClass::AddServedMember(const char* name, int32_t kind, const Zu::IID* iid, int32_t access,
                                  const char* docstring, PyObject* (*getter)(PyObject*),
                                  PyObject* (*setter)(PyObject*, PyObject*)) {
    m_members.push_back({name, kind, 0, 0, iid, docstring, access, 0, getter, setter});
}

void ScriptClass::AddDirectMember(const char* name, int32_t kind, intptr_t offset, intptr_t size, const Zu::IID* iid,
                                  int32_t access, const char* docstring) {
    m_members.push_back({name, kind, offset, size, iid, docstring, access, 0, nullptr, nullptr});
}

const ClassRecord* ScriptClass::Finish() {
    // The null-name rows mark where each table ends. They go in before data() is taken below,
    // because push_back may move a vector's storage.
    m_members.push_back({nullptr, 0, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr});
    m_methods.push_back({nullptr, nullptr, 0, nullptr});
    OrvanInitializePyType(&m_type, m_record.clsid, "", m_record.interfaces, m_create);
    m_record.members = m_members.data();
    m_record.methods = m_methods.data();
    m_record.reserved[0] = m_record.reserved[1] = m_record.reserved[2] = 0;
    m_record.type = &m_type;
    std::atomic_ref<intptr_t>(m_record.words[0]).exchange(0);
    std::atomic_ref<intptr_t>(m_record.words[1]).exchange(0);
    m_record.signatures = &m_signatures;
    // Published last, so the slot receives a record whose fields are all filled.
    m_slot.Publish(&m_record);
    return &m_record;
}

}  // namespace vpscript
