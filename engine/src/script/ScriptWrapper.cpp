// Wrappers: the script objects that stand for engine objects. One wrapper
// per live engine object is kept in a table, so wrapping an object twice
// gives the same script object; a wrapper holds a counted reference.
#include "script/ScriptEngine.h"

#include <cstring>
#include <unordered_map>

namespace orvan_script {
namespace {

// Keys are the pointers GetRoot returns. A wrapper takes its own entry out as it dies, so a lookup
// does not find a dead one. The map itself is never freed and so outlasts wrappers that die at
// exit.
std::unordered_map<IRoot*, PyObject*>& Live() {
    static auto* live = new std::unordered_map<IRoot*, PyObject*>;  // borrowed wrappers
    return *live;
}

std::unordered_map<const ClassRecord*, PyTypeObject*>& TypesByClass() {
    static auto* types = new std::unordered_map<const ClassRecord*, PyTypeObject*>;  // kept for ever
    return *types;
}

// The script callbacks an object keeps in its served callback members.
// They count as the wrapper's own only while the wrapper holds the only
// reference: then a callable that refers back to the wrapper is a cycle
// the collector may break. An object held elsewhere keeps its callbacks.
template <class Visit>
int ForEachCallback(PyObject* self, Visit visit) {
    IRoot* root = reinterpret_cast<Wrapper*>(self)->root;
    if (!root || root->GetRefCount() != 1) return 0;
    const ClassRecord* record = root->GetClassInfo();
    for (const MemberDescriptor* d = record ? record->members : nullptr; d && d->name; ++d) {
        // A member with a getter is passed over: its offset is not read as the place of a stored
        // callback.
        if (d->kind != MemberKind_Callback || d->getter) continue;
        auto& callback = *reinterpret_cast<OrvanScriptCallback*>(reinterpret_cast<char*>(root) + d->offset);
        // A non-zero answer ends the walk and goes back to the caller, as the collector's traverse
        // protocol requires.
        if (int r = visit(callback)) return r;
    }
    return 0;
}

int WrapperTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    return ForEachCallback(self, [&](OrvanScriptCallback& callback) {
        PyObject* callable = HeldCallable(callback);
        Py_VISIT(callable);
        return 0;
    });
}

int WrapperClear(PyObject* self) {
    return ForEachCallback(self, [](OrvanScriptCallback& callback) {
        callback.Reset(nullptr);
        return 0;
    });
}

void WrapperDealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    Wrapper* w = reinterpret_cast<Wrapper*>(self);
    if (IRoot* root = w->root) {
        // The wrapper is emptied and its entry erased before Release, which may destroy the
        // object. Otherwise a new object at the same address could be given this dying wrapper.
        w->root = nullptr;
        auto it = Live().find(root);
        if (it != Live().end() && it->second == self) Live().erase(it);
        root->Release();
    }
    Py_TYPE(self)->tp_free(self);
}

PyObject* WrapperRichCompare(PyObject* a, PyObject* b, int op) {
    IRoot* left = OrvanUnwrapObjectFromPython(a);
    IRoot* right = OrvanUnwrapObjectFromPython(b);
    // An empty wrapper, a foreign value or an ordering operator is left to Python, which falls
    // back to identity for == and !=.
    if (!left || !right || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    // For two wrappers of one object, == works out as true == true, so True, and != as true ==
    // false, so False.
    return PyBool_FromLong((left == right) == (op == Py_EQ));
}

Py_hash_t WrapperHash(PyObject* self) {
    // Equality compares root pointers, so the hash must come from the same pointer for equal
    // wrappers to hash alike.
    return _Py_HashPointer(reinterpret_cast<Wrapper*>(self)->root);
}

PyObject* WrapperRepr(PyObject* self) {
    IRoot* root = reinterpret_cast<Wrapper*>(self)->root;
    const ClassRecord* record = root ? root->GetClassInfo() : nullptr;
    return PyUnicode_FromFormat("<%s %s at %p>", Py_TYPE(self)->tp_name,
                                record ? record->clsid.GetName() : "(empty)", static_cast<void*>(root));
}

PyTypeObject g_wrapperType = [] {
    PyTypeObject t = MakeType("orvan.OrvanWrapper", "An engine object seen from scripts.", nullptr);
    t.tp_dealloc = WrapperDealloc;
    t.tp_repr = WrapperRepr;
    t.tp_hash = WrapperHash;
    t.tp_richcompare = WrapperRichCompare;
    t.tp_flags |= Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = WrapperTraverse;
    t.tp_clear = WrapperClear;
    return t;
}();

// PyType_Ready returns at once for a type that is ready, so WrapAs can call this for each new
// wrapper.
PyTypeObject* ReadyWrapperType() { return PyType_Ready(&g_wrapperType) == 0 ? &g_wrapperType : nullptr; }

}  // namespace

void SetClassType(const ClassRecord* record, PyTypeObject* type) { TypesByClass()[record] = type; }

bool ReadyWrapper() { return ReadyWrapperType() != nullptr; }

// Returns a new reference. An object that is already wrapped keeps its wrapper, whatever type is
// asked for here.
PyObject* WrapAs(IRoot* object, PyTypeObject* type, bool classDefault) {
    if (!object) Py_RETURN_NONE;
    object = object->GetRoot();
    auto it = Live().find(object);
    if (it != Live().end()) return Py_NewRef(it->second);
    if (!ReadyWrapperType()) return nullptr;
    if (type) {
        // emplace keeps the first type recorded for a class, while SetClassType replaces it.
        if (classDefault) TypesByClass().emplace(object->GetClassInfo(), type);
    } else {
        auto known = TypesByClass().find(object->GetClassInfo());
        type = known != TypesByClass().end() ? known->second : &g_wrapperType;
    }
    if (!PyType_IsSubtype(type, &g_wrapperType)) {
        PyErr_SetString(PyExc_TypeError, "an engine object's script type must derive from OrvanWrapper");
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    // This is the reference WrapperDealloc gives back.
    object->AddRef();
    reinterpret_cast<Wrapper*>(self)->root = object;
    Live()[object] = self;
    return self;
}

bool AddType(PyObject* module, PyTypeObject* type) {
    if (PyType_Ready(type) != 0) return false;
    // "orvan.Stream" is added to the module as "Stream"; a name without a dot is used whole.
    const char* dot = std::strrchr(type->tp_name, '.');
    return PyModule_AddObjectRef(module, dot ? dot + 1 : type->tp_name, reinterpret_cast<PyObject*>(type)) == 0;
}

}  // namespace orvan_script

// The address is a constant, so other files can use it as a base while their static types are set
// up, even before g_wrapperType is filled in.
PyTypeObject* ZuPyTypePtr = &orvan_script::g_wrapperType;

PyObject* OrvanWrapObjectForPython(IRoot* object) { return orvan_script::WrapAs(object, nullptr); }

// The pointer is borrowed from the wrapper. Null means a foreign value or an empty wrapper, and no
// Python error is set.
IRoot* OrvanUnwrapObjectFromPython(PyObject* value) {
    if (!value || !PyObject_TypeCheck(value, &orvan_script::g_wrapperType))
        return nullptr;
    return reinterpret_cast<orvan_script::Wrapper*>(value)->root;
}
