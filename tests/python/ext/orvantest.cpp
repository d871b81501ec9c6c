// A small script module for the tests of the engine's type machinery: one
// class, Gadget, with a member of every kind the engine serves, a method
// table with __init__, an enumeration and a named object.
#include <OrvanObjectShell.h>
#include <OrvanScript.h>

#include <cstddef>

namespace {

// Builds the Python extension module orvantest around one engine class. PyInit_orvantest registers
// that class with the engine first and then fills the module; instances made from Python go
// through Create, which asks the engine for an object by class id. Script access then reaches the
// fields by offset or through the functions here, which unwrap the PyObject to get at the same
// Gadget.
const Zu::IID& IidGadget() {
    static const Zu::IID iid("Gadget");
    return iid;
}

class Gadget : public IRoot {
public:
    static const ClassRecord* Record();
    const ClassRecord* GetClassInfo() override { return Record(); }
    ~Gadget() {
        // Gives back the reference that SetPartner took; m_partner is null if none was set or None
        // was assigned last.
        if (m_partner) m_partner->Release();
    }

    int32_t m_count = 0;
    float m_level = 0.5f;
    bool m_flag = true;
    uint64_t m_big = 0;
    OrvanScriptCallback m_onPoke;
    IRoot* m_partner = nullptr;  // counted
};

Gadget* Self(PyObject* self) { return dynamic_cast<Gadget*>(OrvanUnwrapObjectFromPython(self)); }

PyObject* Init(PyObject* self, PyObject* args) {
    int32_t count = 0;
    if (PyTuple_GET_SIZE(args) != 1) return PyErr_Format(PyExc_TypeError, "Function expects 1 argument.");
    // Extracts into a local, so a failed conversion leaves m_count as it was.
    if (!OrvanExtractArgumentImpl(PyTuple_GET_ITEM(args, 0), count, 0, false)) return nullptr;
    Self(self)->m_count = count;
    Py_RETURN_NONE;
}

// Calls on_poke with the gadget and its count, then counts the poke.
PyObject* Poke(PyObject* self, PyObject*) {
    Gadget* g = Self(self);
    g->m_onPoke.Call(g, &g->m_count, 1);
    // Raised after the call, so the callback is handed the old number: from 3 it gets 3, and
    // doubled then reads 8 if the callback left the count alone.
    ++g->m_count;
    Py_RETURN_NONE;
}

PyObject* Doubled(PyObject* self) { return PyLong_FromLong(2 * Self(self)->m_count); }

PyObject* Partner(PyObject* self) { return OrvanWrapObjectForPython(Self(self)->m_partner); }

PyObject* SetPartner(PyObject* self, PyObject* value) {
    IRoot* partner = OrvanUnwrapObjectFromPython(value);
    // A null partner is accepted for None alone, which clears the field; the error leaves before
    // any reference count changes.
    if (!partner && value != Py_None) return PyErr_Format(PyExc_TypeError, "a partner is an engine object");
    Gadget* g = Self(self);
    // AddRef comes before Release because the new partner may be the current one: if this gadget
    // held its only reference, releasing first would destroy the object about to be stored.
    if (partner) partner->AddRef();
    if (g->m_partner) g->m_partner->Release();
    g->m_partner = partner;
    Py_RETURN_NONE;
}

PyObject* Create(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return OrvanCreateInstanceFromPython(Gadget::Record()->clsid, args, kwargs);
}

#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Rows with storage are found by offset and size; partner and doubled have zeros there and go
// through their functions instead. The read-only rows, flag and doubled, carry 1 where the others
// carry 3. A row with a null name ends the table.
const MemberDescriptor kMembers[] = {
    {"count", MemberKind_Int, offsetof(Gadget, m_count), 4, nullptr, "Pokes so far", 3, 0, nullptr, nullptr},
    {"level", MemberKind_Float, offsetof(Gadget, m_level), 4, nullptr, "A level", 3, 0, nullptr, nullptr},
    {"flag", MemberKind_Bool, offsetof(Gadget, m_flag), 1, nullptr, "A flag (read only)", 1, 0, nullptr, nullptr},
    {"big", MemberKind_UInt64, offsetof(Gadget, m_big), 8, nullptr, "A big number", 3, 0, nullptr, nullptr},
    {"on_poke", MemberKind_Callback, offsetof(Gadget, m_onPoke), sizeof(void*), nullptr, "Called on poke", 3, 0,
     nullptr, nullptr},
    {"partner", MemberKind_Object, 0, 0, &OrvanIidIRoot(), "Another engine object", 3, 0, Partner, SetPartner},
    {"doubled", MemberKind_Int, 0, 0, nullptr, "Twice the count", 1, 0, Doubled, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr}};

PyMethodDef kMethods[] = {{"__init__", Init, METH_VARARGS, "Sets the count."},
                          {"poke", Poke, METH_VARARGS, "Pokes the gadget"},
                          {nullptr, nullptr, 0, nullptr}};

PyTypeObject g_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(&t, 1);
    Py_SET_TYPE(&t, &PyType_Type);
    return t;
}();

const ClassRecord* Gadget::Record() {
    static const Zu::InterfaceEntry interfaces[] = {{&OrvanIidIRoot(), 0}, {&IidGadget(), 0}, {nullptr, 0}};
    // The lambda runs once, on the first call, and r is static so the returned pointer stays
    // valid. Create calls Record() too, so it must not run from inside this initialiser:
    // re-entering it would be undefined behaviour.
    static const ClassRecord* record = [] {
        static ClassRecord r{Zu::Clsid("orvantest", "Gadget"), &IidGadget(), "", interfaces};
        OrvanInitializePyType(&g_type, r.clsid, "", interfaces, Create);
        r.members = kMembers;
        r.methods = kMethods;
        r.type = &g_type;
        return &r;
    }();
    return record;
}

const std::vector<Zu::VarChooser>& Modes() {
    static const std::vector<Zu::VarChooser> modes = {{"OFF", 0, "Switched off"}, {"ON", 1, "Switched on"}};
    return modes;
}

PyObject* GadgetError() {
    static PyObject* error = PyErr_NewException("orvantest.GadgetError", OrvanGetExceptionOrvanStdRuntimeError(), nullptr);
    return error;
}

IRoot* g_named = nullptr;

// The size of -1 tells Python that the module keeps its state in globals.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "orvantest", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_orvantest() {
    static const OrvanClassRegistrations classes = {{Gadget::Record(), OrvanClassFactory<Gadget>, 0}};
    ZuClasses->RegisterClasses(classes.data(), classes.size());
    PyObject* module = PyModule_Create(&g_module);
    if (!module) return nullptr;
    // The && chain stops at the first registration that fails; Py_CLEAR then drops the half-filled
    // module and nulls the pointer, so the import gets null.
    bool ok = OrvanRegisterToModule(module, classes, {}, {{"Mode", {2, Modes}}}, {}, {}, {}) &&
              OrvanRegisterObjectsToModule(module, {{"named", &g_named}}) &&
              OrvanRegisterExceptionsToModule(module, {{"GadgetError", GadgetError}});
    if (!ok) Py_CLEAR(module);
    return module;
}
