// Argument converters for numbers and bools. A value of the wrong type is
// a TypeError; a number outside the native type's range an OverflowError.
// Python's bool counts as an integer, as it does for built-in functions.
#include "script/ScriptEngine.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

// Returns false in every case, so a converter can set the error and leave in one statement.
bool WrongType(PyObject* value, int index, const char* expected) {
    PyErr_Format(PyExc_TypeError, "Argument %d: expected %s, got %s.", index, expected, Py_TYPE(value)->tp_name);
    return false;
}

// The failed conversion may have left its own exception, which has to go before %R runs the
// value's repr.
bool OutOfRange(PyObject* value, int index, const char* type) {
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError, "Argument %d: %R does not fit %s.", index, value, type);
    return false;
}

// The value as T; a negative value never fits an unsigned T.
template <class T>
bool ExtractInteger(PyObject* value, T& out, int index, const char* type) {
    if (!value || !PyLong_Check(value)) return WrongType(value, index, "an integer");
    if constexpr (std::is_signed_v<T>) {
        int overflow = 0;
        // Too large a value is reported through `overflow` without an exception. -1 is also a
        // legal value, so it means failure only when an exception is pending.
        long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (v == -1 && PyErr_Occurred()) return false;
        // For int32_t, 2147483648 fits a long long but exceeds the maximum 2147483647, and so ends
        // as an OverflowError.
        if (overflow || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            return OutOfRange(value, index, type);
        out = T(v);
    } else {
        unsigned long long v = PyLong_AsUnsignedLongLong(value);
        // Python raises for negative numbers and for those above 64 bits, returning the largest
        // value. 18446744073709551615 itself gives the same result with no exception pending, and
        // is accepted for uint64_t.
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return OutOfRange(value, index, type);
        if (v > std::numeric_limits<T>::max()) return OutOfRange(value, index, type);
        out = T(v);
    }
    return true;
}

}  // namespace

bool OrvanExtractArgumentImpl(PyObject* value, int32_t& out, int index, bool) {
    return ExtractInteger(value, out, index, "a 32-bit signed integer");
}

bool OrvanExtractArgumentImpl(PyObject* value, uint32_t& out, int index, bool) {
    return ExtractInteger(value, out, index, "a 32-bit unsigned integer");
}

bool OrvanExtractArgumentImpl(PyObject* value, int64_t& out, int index, bool) {
    return ExtractInteger(value, out, index, "a 64-bit signed integer");
}

bool OrvanExtractArgumentImpl(PyObject* value, uint64_t& out, int index, bool) {
    return ExtractInteger(value, out, index, "a 64-bit unsigned integer");
}

// Any integer is accepted by its truth value, so 5 gives true; None or a string is a TypeError.
bool OrvanExtractArgumentImpl(PyObject* value, bool& out, int index, bool) {
    if (!value || !PyLong_Check(value)) return WrongType(value, index, "a bool");
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
}

bool OrvanExtractArgumentImpl(PyObject* value, float& out, int index, bool) {
    if (!value || !(PyFloat_Check(value) || PyLong_Check(value))) return WrongType(value, index, "a number");
    double v = PyFloat_AsDouble(value);
    // An integer too large for a double arrives here as -1.0 with an exception pending; a plain
    // -1.0 passes.
    if (v == -1.0 && PyErr_Occurred()) return OutOfRange(value, index, "a 32-bit float");
    // Infinities and NaN go through unchanged, while a finite 1e39 is refused rather than turned
    // into infinity. Tiny values may round to 0.
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) return OutOfRange(value, index, "a 32-bit float");
    out = float(v);
    return true;
}
