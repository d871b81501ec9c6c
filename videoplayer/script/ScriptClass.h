// Builds the complete class record of one of the module's engine classes:
// its identity (class id, class interface id, interface table, from the
// class itself) with the script face added: the method table, the member
// table, the method signature map and the script type the engine finishes
// when the module registers the class. Records are built once, at load,
// and stay constant until unload.
#pragma once

#include "framework/PublishedClassRecord.h"

#include <OrvanScript.h>

#include <initializer_list>
#include <vector>

namespace vpscript {

// A method's signature: return text, argument texts, N arguments of which
// the last O are optional.
Zu::OrvanExposureFunctionSignature MakeSignature(const char* returnType, std::initializer_list<const char*> arguments,
                                                 int32_t optional);

// The type-creation function of a class: a new instance through the
// engine, which makes it with the class's registered factory.
template <const Zu::Clsid& (*ClassId)()>
PyObject* CreateInstance(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return OrvanCreateInstanceFromPython(ClassId(), args, kwargs);
}

class ScriptClass {
public:
    // Starts from the class's identity in `slot`; `create` is the
    // type-creation function the script type calls.
    ScriptClass(PublishedClassRecord& slot, OrvanTypeCreator create);
    ScriptClass(const ScriptClass&) = delete;
    ScriptClass& operator=(const ScriptClass&) = delete;

    // A method with positional arguments; its signature goes into the map
    // under its name.
    void AddMethod(const char* name, PyCFunction function, const char* docstring,
                   const Zu::OrvanExposureFunctionSignature& signature);
    // A member served through a getter (and setter, or null).
    void AddServedMember(const char* name, int32_t kind, const Zu::IID* iid, int32_t access, const char* docstring,
                         PyObject* (*getter)(PyObject*), PyObject* (*setter)(PyObject*, PyObject*));
    // A member the engine reads (and writes) itself at `offset` from the IRoot.
    void AddDirectMember(const char* name, int32_t kind, intptr_t offset, intptr_t size, const Zu::IID* iid,
                         int32_t access, const char* docstring);

    // Ends the tables, prepares the script type, fills the record's fields
    // and publishes the record as the one the class's objects report.
    // Called once, after every method and member.
    const ClassRecord* Finish();

private:
    PublishedClassRecord& m_slot;
    ClassRecord m_record;
    OrvanTypeCreator m_create;
    PyTypeObject m_type;
    std::vector<PyMethodDef> m_methods;
    std::vector<MemberDescriptor> m_members;
    OrvanSignatureMap m_signatures;
};

}  // namespace vpscript
