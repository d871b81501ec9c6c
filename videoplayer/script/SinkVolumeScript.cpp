#include "script/SinkVolumeScript.h"

namespace vpscript {

bool CheckSinkVolume(PyObject*, PyObject* value) {
    if (!value || !(PyFloat_Check(value) || PyLong_Check(value))) return true;
    // Judged as a double, before the narrowing to the field's float: an
    // integer too large for a double is out of range as well.
    const double volume = PyFloat_AsDouble(value);
    if (volume == -1.0 && PyErr_Occurred())
        PyErr_Clear();
    else if (volume >= 0.0 && volume <= 2.0)  // false for NaN
        return true;
    PyErr_Format(OrvanGetExceptionOrvanStdValueError(), "volume must be a number from 0 to 2, not %R", value);
    return false;
}

}  // namespace vpscript
