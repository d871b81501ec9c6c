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
