// Script types of engine classes: prepared from the class id, finished
// from the class record (methods, members served by kind and access) when
// the module registers its classes, and enumerations as int enumerations.
#include "script/ScriptEngine.h"

#include <OrvanTesting.h>

#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

namespace {

using orvan_script::Wrapper;

// A deque does not move its strings when it grows at the end, so the c_str() pointers stored in
// tp_name stay good. In a vector, short strings kept inside the string object would move.
std::deque<std::string>& Names() {
    static auto* names = new std::deque<std::string>;  // type names live for the process
    return *names;
}

// The checks of direct members, by descriptor; used under the interpreter lock.
std::unordered_map<const MemberDescriptor*, OrvanMemberCheck>& MemberChecks() {
    static auto* checks = new std::unordered_map<const MemberDescriptor*, OrvanMemberCheck>;
    return *checks;
}

// The field a direct member serves, inside the engine object.
char* Field(PyObject* self, const MemberDescriptor* d) {
    IRoot* root = OrvanUnwrapObjectFromPython(self);
    if (!root) PyErr_SetString(PyExc_TypeError, "the engine object is missing");
    return root ? reinterpret_cast<char*>(root) + d->offset : nullptr;
}

// Serves every member of the prepared types; the closure is the descriptor that FinishType stored.
// A getter takes precedence, and then neither kind nor offset is looked at.
PyObject* MemberGet(PyObject* self, void* closure) {
    auto* d = static_cast<const MemberDescriptor*>(closure);
    if (d->getter) return d->getter(self);
    char* field = Field(self, d);
    if (!field) return nullptr;
    switch (d->kind) {
        case MemberKind_Int: return PyLong_FromLong(*reinterpret_cast<int32_t*>(field));
        case MemberKind_Float: return PyFloat_FromDouble(*reinterpret_cast<float*>(field));
        case MemberKind_Bool: return PyBool_FromLong(*reinterpret_cast<bool*>(field));
        case MemberKind_UInt64: return PyLong_FromUnsignedLongLong(*reinterpret_cast<uint64_t*>(field));
        case MemberKind_Callback: return orvan_script::GetCallback(*reinterpret_cast<OrvanScriptCallback*>(field));
        case MemberKind_Object: {
            // An interface pointer; every engine interface starts with its IRoot.
            IRoot* object = *reinterpret_cast<IRoot**>(field);
            return OrvanWrapObjectForPython(object);
        }
        default: return PyErr_Format(PyExc_TypeError, "member %s has an unknown kind %d", d->name, d->kind);
    }
}

// Returns 0, or -1 with an exception set. The order matters: access and deletion are refused
// before any setter or check runs, and the field is touched last.
int MemberSet(PyObject* self, PyObject* value, void* closure) {
    auto* d = static_cast<const MemberDescriptor*>(closure);
    // Tested before the setter, so a member without the write bit stays read-only even when it has
    // one.
    if (!(d->access & MemberAccess_Write)) {
        PyErr_Format(PyExc_AttributeError, "attribute '%s' of '%s' objects is not writable", d->name,
                     Py_TYPE(self)->tp_name);
        return -1;
    }
    // Python passes a null value for `del object.member`.
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "attribute '%s' cannot be deleted", d->name);
        return -1;
    }
    if (d->setter) {
        // The setter's return value matters only as a sign: null means it raised, anything else is
        // dropped.
        PyObject* result = d->setter(self, value);
        Py_XDECREF(result);
        return result ? 0 : -1;
    }
    auto check = MemberChecks().find(d);
    // The check has to leave an exception set when it returns false, since -1 tells Python that
    // one is pending.
    if (check != MemberChecks().end() && !check->second(self, value)) return -1;
    char* field = Field(self, d);
    if (!field) return -1;
    switch (d->kind) {
        // The converter writes the field only on success, so a refused value leaves the old one.
        // The 0 is the argument number that appears in its error text.
        case MemberKind_Int: return OrvanExtractArgumentImpl(value, *reinterpret_cast<int32_t*>(field), 0, false) ? 0 : -1;
        case MemberKind_Float: return OrvanExtractArgumentImpl(value, *reinterpret_cast<float*>(field), 0, false) ? 0 : -1;
        case MemberKind_Bool: return OrvanExtractArgumentImpl(value, *reinterpret_cast<bool*>(field), 0, false) ? 0 : -1;
        case MemberKind_UInt64:
            return OrvanExtractArgumentImpl(value, *reinterpret_cast<uint64_t*>(field), 0, false) ? 0 : -1;
        case MemberKind_Callback:
            return orvan_script::SetCallback(*reinterpret_cast<OrvanScriptCallback*>(field), value) ? 0 : -1;
        default:
            // An object field holds a reference the engine cannot manage from here.
            PyErr_Format(PyExc_AttributeError, "attribute '%s' needs a setter to be written", d->name);
            return -1;
    }
}

// The type's constructor runs the "__init__" entry of its method table.
int TypeInit(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (kwargs && PyDict_GET_SIZE(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "keyword arguments are not accepted");
        return -1;
    }
    // Searches from the object's own type towards its bases, so the nearest "__init__" wins and
    // those further up are not run.
    for (PyTypeObject* t = Py_TYPE(self); t; t = t->tp_base) {
        for (PyMethodDef* m = t->tp_methods; m && m->ml_name; ++m) {
            if (std::strcmp(m->ml_name, "__init__") != 0) continue;
            // The function is called directly with the argument tuple, without looking at its
            // flags, so an "__init__" entry has to take (self, args).
            PyObject* result = m->ml_meth(self, args);
            Py_XDECREF(result);
            return result ? 0 : -1;
        }
    }
    // With no "__init__" in any table, an empty call such as T() succeeds and T(1) is a TypeError.
    if (PyTuple_GET_SIZE(args) == 0) return 0;
    PyErr_Format(PyExc_TypeError, "%s() takes no arguments", Py_TYPE(self)->tp_name);
    return -1;
}

// Runs after OrvanInitializePyType has filled in the type. Methods, members and the constructor
// have to be in place before PyType_Ready, which builds the type's dictionary from them.
bool FinishType(PyObject* module, const ClassRecord* record) {
    PyTypeObject* type = record->type;
    if (!type || !type->tp_name) {
        PyErr_Format(PyExc_RuntimeError, "class %s has no prepared script type", record->clsid.GetName());
        return false;
    }
    type->tp_methods = record->methods;
    auto* getset = new std::vector<PyGetSetDef>;  // lives as long as the type
    for (const MemberDescriptor* d = record->members; d && d->name; ++d)
        getset->push_back({d->name, MemberGet, MemberSet, d->docstring, const_cast<MemberDescriptor*>(d)});
    // The entry of nulls tells Python where the table ends. data() is taken only after this last
    // push, since growing the vector moves its contents.
    getset->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    type->tp_getset = getset->data();
    type->tp_init = TypeInit;
    if (PyType_Ready(type) != 0) return false;
    // The table's "__init__" is what scripts see as the type's __init__
    // (with its docstring), in place of the slot wrapper of TypeInit.
    for (PyMethodDef* m = type->tp_methods; m && m->ml_name; ++m) {
        if (std::strcmp(m->ml_name, "__init__") != 0) continue;
        PyObject* init = PyDescr_NewMethod(type, m);
        // Writing to the dictionary directly leaves the tp_init slot alone, so construction still
        // goes through TypeInit.
        bool set = init && PyDict_SetItemString(type->tp_dict, "__init__", init) == 0;
        Py_XDECREF(init);
        if (!set) return false;
        // Python caches attribute lookups per type, and a direct change to the dictionary has to
        // invalidate them.
        PyType_Modified(type);
        break;
    }
    // From here on, objects of this class are wrapped in this type by default.
    orvan_script::SetClassType(record, type);
    return PyModule_AddObjectRef(module, record->clsid.GetName(), reinterpret_cast<PyObject*>(type)) == 0;
}

bool AddFunctions(PyObject* module, const OrvanModuleMethods& methods) {
    if (methods.empty()) return true;
    // The caller's list has no end marker and may be short-lived, so a copy is extended with the
    // null entry Python looks for and is never freed.
    auto* table = new OrvanModuleMethods(methods);  // the module keeps pointing at it
    table->push_back({nullptr, nullptr, 0, nullptr});
    return PyModule_AddFunctions(module, table->data()) == 0;
}

// Does the equivalent of IntEnum(name, [(name, value), ...]) in Python, then attaches the
// docstrings and adds the result to the module.
bool AddEnumeration(PyObject* module, const std::string& name, const std::vector<Zu::VarChooser>& values) {
    PyObject* members = PyList_New(0);
    for (const Zu::VarChooser& v : values) {
        PyObject* pair = Py_BuildValue("(sL)", v.name, (long long)v.value);
        // A null `members` doubles as the failure mark. The list holds its own reference to the
        // pair, so ours is dropped either way.
        if (!pair || PyList_Append(members, pair) != 0) Py_CLEAR(members);
        Py_XDECREF(pair);
        if (!members) return false;
    }
    PyObject* enumModule = PyImport_ImportModule("enum");
    // Each step runs only if the one before gave a result. The first failure leaves the rest null,
    // and the single clean-up at the end handles both outcomes.
    PyObject* intEnum = enumModule ? PyObject_GetAttrString(enumModule, "IntEnum") : nullptr;
    PyObject* args = intEnum ? Py_BuildValue("(sO)", name.c_str(), members) : nullptr;
    PyObject* kwargs = args ? Py_BuildValue("{sO}", "module", PyModule_GetNameObject(module)) : nullptr;
    PyObject* created = kwargs ? PyObject_Call(intEnum, args, kwargs) : nullptr;
    bool ok = created != nullptr;
    // Docstrings can be set only once the members exist. Names with equal values are aliases of
    // one member in an IntEnum: with A = 1 and B = 1, B's docstring replaces A's.
    for (const Zu::VarChooser& v : values) {
        if (!ok) break;
        PyObject* member = PyObject_GetAttrString(created, v.name);
        PyObject* doc = member ? PyUnicode_FromString(v.docstring ? v.docstring : "") : nullptr;
        ok = doc && PyObject_SetAttrString(member, "__doc__", doc) == 0;
        Py_XDECREF(doc);
        Py_XDECREF(member);
    }
    // The module adds its own reference, so `created` is released below on success as well.
    ok = ok && PyModule_AddObjectRef(module, name.c_str(), created) == 0;
    for (PyObject* o : {created, kwargs, args, intEnum, enumModule, members}) Py_XDECREF(o);
    return ok;
}

}  // namespace

// The key is the descriptor's address, so this has to be the very descriptor in the class's member
// table, not a copy. A null check removes the entry.
void OrvanSetMemberCheck(const MemberDescriptor* member, OrvanMemberCheck check) {
    if (check)
        MemberChecks()[member] = check;
    else
        MemberChecks().erase(member);
}

// Only fills in fields; the type is not usable until FinishType has readied it with the tables
// from the class record.
void OrvanInitializePyType(PyTypeObject* type, const Zu::Clsid& clsid, const char* docstring,
                           const Zu::InterfaceEntry*, OrvanTypeCreator create) {
    // Python splits tp_name at the last dot, so "module.Class" gives the type its __module__ and
    // its short name.
    Names().push_back(std::string(clsid.GetModule()) + "." + clsid.GetName());
    type->tp_name = Names().back().c_str();
    type->tp_basicsize = sizeof(Wrapper);
    // Without Py_TPFLAGS_BASETYPE scripts cannot derive from these types.
    type->tp_flags = Py_TPFLAGS_DEFAULT;
    type->tp_doc = docstring && *docstring ? docstring : nullptr;
    type->tp_base = ZuPyTypePtr;
    type->tp_new = create;
}

PyObject* OrvanCreateInstanceFromPython(const Zu::Clsid& clsid, PyObject*, PyObject*) {
    void* out = nullptr;
    if (!OrvanCreateInstance(clsid.GetName(), OrvanIidIRoot(), &out))
        return PyErr_Format(OrvanGetExceptionOrvanStdRuntimeError(), "cannot create an instance of %s.%s",
                            clsid.GetModule(), clsid.GetName());
    IRoot* root = static_cast<IRoot*>(out);
    PyObject* wrapper = orvan_script::WrapAs(root, root->GetClassInfo()->type);
    // The wrapper holds its own reference, so the one received from the factory is given back: the
    // count goes from 1 to 2 and back to 1. If wrapping failed, this release lets the new object
    // go instead of leaking it.
    root->Release();
    return wrapper;
}

// The wrapper type comes first because the class types derive from it. Classes, functions and
// enumerations follow, and the first failure stops the work, leaving what was already added in the
// module.
bool OrvanRegisterToModule(PyObject* module, const OrvanClassRegistrations& classes,
                           const OrvanModuleMethods& methods, const OrvanEnumerationList& enumerations,
                           const OrvanModuleMethods& moreMethods, const OrvanInterfaceMethods&,
                           const OrvanSignatureMap&) {
    if (!module || !orvan_script::ReadyWrapper()) return false;
    for (const Zu::ClassRegistration& c : classes)
        if (c.record && !FinishType(module, c.record)) return false;
    if (!AddFunctions(module, methods) || !AddFunctions(module, moreMethods)) return false;
    for (const auto& [name, entry] : enumerations)
        if (!entry.second || !AddEnumeration(module, name, entry.second())) return false;
    return true;
}

bool OrvanRegisterObjectsToModule(PyObject* module, const OrvanNamedObjects& objects) {
    for (const auto& [name, pointer] : objects) {
        // The pointer is read once, now; assigning the engine's variable later does not change
        // what the module holds.
        PyObject* wrapped = OrvanWrapObjectForPython(pointer ? *pointer : nullptr);
        if (!wrapped || PyModule_AddObject(module, name, wrapped) != 0) {
            // PyModule_AddObject takes over the reference only when it succeeds, so after a
            // failure it is still ours to drop.
            Py_XDECREF(wrapped);
            return false;
        }
    }
    return true;
}
