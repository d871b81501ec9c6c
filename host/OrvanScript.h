// The engine's script machinery as the module sees it: wrappers that carry
// engine objects into scripts, the standard exceptions and the argument
// converters. Every call here needs the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <OrvanObjects.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The type of every script object that stands for an engine object.
ORVAN_API extern PyTypeObject* ZuPyTypePtr;

// A new reference to the script object for `object` (None for null). While
// a wrapper lives, wrapping the same object again gives that wrapper; every
// wrapper holds a reference on its object.
ORVAN_API PyObject* OrvanWrapObjectForPython(IRoot* object);
// The engine object behind a wrapper (no reference added), or null for any
// other value.
ORVAN_API IRoot* OrvanUnwrapObjectFromPython(PyObject* value);

// The twelve standard exceptions (borrowed references, made on first use).
ORVAN_API PyObject* OrvanGetExceptionOrvanStdIndexError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdKeyError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdAssertionError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdAttributeError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdEofError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdIOError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdMemoryError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdOSError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdOverflowError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdRuntimeError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdTypeError();
ORVAN_API PyObject* OrvanGetExceptionOrvanStdValueError();

// Argument converters: true with the value stored, or false with a
// TypeError (not a number / not a bool) or OverflowError (out of range)
// set. `index` is the argument's position, named in the message.
ORVAN_API bool OrvanExtractArgumentImpl(PyObject* value, int32_t& out, int index, bool tag);
ORVAN_API bool OrvanExtractArgumentImpl(PyObject* value, uint32_t& out, int index, bool tag);
ORVAN_API bool OrvanExtractArgumentImpl(PyObject* value, int64_t& out, int index, bool tag);
ORVAN_API bool OrvanExtractArgumentImpl(PyObject* value, uint64_t& out, int index, bool tag);
ORVAN_API bool OrvanExtractArgumentImpl(PyObject* value, bool& out, int index, bool tag);
ORVAN_API bool OrvanExtractArgumentImpl(PyObject* value, float& out, int index, bool tag);

// A module's exceptions: name -> function returning the exception object
// (borrowed). Registering adds each to the module under its name; false
// with the error set when one cannot be made or added.
using OrvanExceptionCreator = PyObject* (*)();
using OrvanExceptionList = std::map<std::string, OrvanExceptionCreator>;
ORVAN_API bool OrvanRegisterExceptionsToModule(PyObject* module, const OrvanExceptionList& exceptions);

// ---- script types of engine classes --------------------------------------
namespace Zu {

// One member of an enumeration.
struct VarChooser {
    const char* name;
    int64_t value;
    const char* docstring;
};

// A method's signature: its return type and argument types as text, the
// argument count and how many trailing arguments are optional.
struct OrvanExposureFunctionSignature {
    const char* returnType;
    const char* argumentTypes[16];
    int32_t argumentCount;
    int32_t optionalCount;
};

}  // namespace Zu

struct OrvanSignatureMap : std::map<std::string, Zu::OrvanExposureFunctionSignature> {};

enum MemberKind : int32_t {
    MemberKind_Int = 1,       // int32 field, a script int
    MemberKind_Float = 2,     // 32-bit float field
    MemberKind_Bool = 4,      // bool field
    MemberKind_Object = 6,    // pointer to an engine interface (the descriptor's iid)
    MemberKind_UInt64 = 9,    // unsigned 64-bit field, a script int
    MemberKind_Callback = 0x21,  // an OrvanScriptCallback field
};

enum MemberAccess : int32_t { MemberAccess_Read = 1, MemberAccess_Write = 2 };

// A script attribute the engine serves: through the getter and setter when
// they are given, else straight from the field at `offset` bytes from the
// start of the object (its IRoot), read and written by kind. Writing needs
// the write bit; a member without it raises AttributeError.
struct MemberDescriptor {
    const char* name;
    int32_t kind;
    intptr_t offset;
    intptr_t size;
    const Zu::IID* iid;
    const char* docstring;
    int32_t access;
    intptr_t reserved;
    PyObject* (*getter)(PyObject* self);
    PyObject* (*setter)(PyObject* self, PyObject* value);  // new reference to None, or null
};

// A check of a value a script writes into a member the engine serves
// straight from its field, run before the engine converts and writes it:
// false, with a script error set, refuses the write and leaves the field as
// it was. A value the check lets through still goes through the engine's
// converter for the member's kind.
using OrvanMemberCheck = bool (*)(PyObject* self, PyObject* value);
// Sets (or, with null, removes) the check of a member of a finished class
// record; the descriptor must stay where it is while the check is set.
ORVAN_API void OrvanSetMemberCheck(const MemberDescriptor* member, OrvanMemberCheck check);

using OrvanTypeCreator = PyObject* (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Prepares the class's script type (static storage, all zero but its
// header): named "<module>.<class>", deriving from ZuPyTypePtr, created
// through `create`. OrvanRegisterToModule finishes it from the class record.
ORVAN_API void OrvanInitializePyType(PyTypeObject* type, const Zu::Clsid& clsid, const char* docstring,
                                     const Zu::InterfaceEntry* interfaces, OrvanTypeCreator create);
// A new instance of the class through its registered factory, as a new
// reference to its wrapper; null with an error set when there is none.
ORVAN_API PyObject* OrvanCreateInstanceFromPython(const Zu::Clsid& clsid, PyObject* args, PyObject* kwargs);

using OrvanClassRegistrations = std::vector<Zu::ClassRegistration>;
using OrvanModuleMethods = std::vector<PyMethodDef>;
using OrvanInterfaceMethods = std::vector<std::pair<PyMethodDef, const Zu::IID*>>;
using OrvanEnumerationGetter = const std::vector<Zu::VarChooser>& (*)();
using OrvanEnumerationList = std::map<std::string, std::pair<int32_t, OrvanEnumerationGetter>>;
using OrvanNamedObjects = std::vector<std::pair<const char*, IRoot**>>;

// Finishes each registered class's type from its record (methods, with
// "__init__" also run by the type's constructor; members with their
// docstrings) and adds it to the module under the class name; adds the
// module functions and each enumeration as an int enumeration whose
// members compare equal to their values. False with an error set on
// failure. Interface methods and the signature map are kept by the class
// records and not needed here.
ORVAN_API bool OrvanRegisterToModule(PyObject* module, const OrvanClassRegistrations& classes,
                                     const OrvanModuleMethods& methods, const OrvanEnumerationList& enumerations,
                                     const OrvanModuleMethods& moreMethods,
                                     const OrvanInterfaceMethods& interfaceMethods,
                                     const OrvanSignatureMap& signatures);
// Adds each named object (wrapped; None while its pointer is null).
ORVAN_API bool OrvanRegisterObjectsToModule(PyObject* module, const OrvanNamedObjects& objects);
