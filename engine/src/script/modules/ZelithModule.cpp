// The script module `zelith`: the engine's CPU textures, whose pixels and
// average colour scripts can read.
#include "script/ScriptEngine.h"

#include <OrvanTesting.h>

namespace {

using orvan_script::Unwrap;

// Wraps the texture as the type being called, so a script subclass gets an instance of itself.
PyObject* TextureNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"width", "height", nullptr};
    PyObject *w = nullptr, *h = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:ZelTextureRes", const_cast<char**>(names), &w, &h))
        return nullptr;
    int32_t width = 0, height = 0;
    if (!OrvanExtractArgumentImpl(w, width, 0, false) || !OrvanExtractArgumentImpl(h, height, 1, false))
        return nullptr;
    // Widened before multiplying, since 65536 x 65536 would overflow 32 bits. The limit of 2^28
    // pixels, 1 GiB at four bytes each, still admits 16384 x 16384.
    if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28))
        return PyErr_Format(PyExc_ValueError, "a texture of %d x %d pixels cannot be made", width, height);
    // With false the texture does not hash its writes; they are still recorded, with a hash of 0.
    IZelTestTexture* texture = OrvanCreateTexture(width, height, false);
    if (!texture) return PyErr_NoMemory();
    PyObject* wrapper = orvan_script::WrapAs(texture, type);
    // Gives back the reference from the creation, also when wrapping failed. From here on the
    // texture lives only as long as others hold it, so it must not be used below.
    texture->Release();
    return wrapper;
}

PyObject* Width(PyObject* self, void*) {
    IZelTestTexture* t = Unwrap<IZelTestTexture>(self);
    return t ? PyLong_FromLong(t->GetWidth()) : nullptr;
}

PyObject* Height(PyObject* self, void*) {
    IZelTestTexture* t = Unwrap<IZelTestTexture>(self);
    return t ? PyLong_FromLong(t->GetHeight()) : nullptr;
}

PyObject* Ready(PyObject* self, void*) {
    IZelTestTexture* t = Unwrap<IZelTestTexture>(self);
    return t ? PyBool_FromLong(t->IsReady()) : nullptr;
}

int SetReady(PyObject* self, PyObject* value, void*) {
    // Python calls a setter with a null value for `del texture.ready`.
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "ready cannot be deleted");
        return -1;
    }
    bool ready = false;
    IZelTestTexture* t = Unwrap<IZelTestTexture>(self);
    // Either failure leaves the texture's state as it was.
    if (!t || !OrvanExtractArgumentImpl(value, ready, 0, false)) return -1;
    t->SetReady(ready);
    return 0;
}

PyObject* Pixels(PyObject* self, void*) {
    IZelTestTexture* t = Unwrap<IZelTestTexture>(self);
    if (!t) return nullptr;
    // Copied at this moment, so later writes do not show in it, unlike in a buffer view. A 2 x 3
    // texture gives 24 bytes.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(t->GetPixels()),
                                     Py_ssize_t(t->GetWidth()) * t->GetHeight() * 4);
}

PyObject* AverageColor(PyObject* self, void*) {
    IZelTestTexture* t = Unwrap<IZelTestTexture>(self);
    if (!t) return nullptr;
    // All zeros until SetAverageColor is called; writing pixels does not update it.
    const float* c = t->GetAverageColor();
    return Py_BuildValue("(dddd)", double(c[0]), double(c[1]), double(c[2]), double(c[3]));
}

PyObject* WriteCount(PyObject* self, void*) {
    IZelTestTexture* t = Unwrap<IZelTestTexture>(self);
    // Counts calls, not changed pixels: a region wholly outside the texture is recorded too.
    return t ? PyLong_FromSize_t(t->GetWrites().size()) : nullptr;
}

PyGetSetDef g_getSet[] = {
    {"width", Width, nullptr, "Width in pixels.", nullptr},
    {"height", Height, nullptr, "Height in pixels.", nullptr},
    {"ready", Ready, SetReady, "True when the texture is made and may be written.", nullptr},
    {"pixels", Pixels, nullptr, "A copy of the pixels: BGRA rows, top to bottom.", nullptr},
    {"average_color", AverageColor, nullptr, "The average colour last set, as (r, g, b, a).", nullptr},
    {"write_count", WriteCount, nullptr, "Region writes so far.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// A read-only view of the pixels, one byte per item, rows top to bottom.
int GetBuffer(PyObject* self, Py_buffer* view, int flags) {
    IZelTestTexture* t = Unwrap<IZelTestTexture>(self);
    if (!t) {
        // The buffer protocol wants obj null when the request fails.
        view->obj = nullptr;
        return -1;
    }
    // The 1 marks the view read-only, so a request for a writable one fails; the const_cast only
    // suits the signature. The view holds a reference to self, and the pixel storage is never
    // resized, so the pointer stays good while the view lives. Later writes show through it.
    return PyBuffer_FillInfo(view, self, const_cast<uint8_t*>(t->GetPixels()),
                             Py_ssize_t(t->GetWidth()) * t->GetHeight() * 4, 1, flags);
}

// No release function is needed: a view owns nothing but its reference to the wrapper, which
// Python drops itself.
PyBufferProcs g_buffer = {GetBuffer, nullptr};

// The lambda fills the slots while the static is initialised, so they are in place before
// PyInit_zelith adds the type.
PyTypeObject g_textureType = [] {
    PyTypeObject t = orvan_script::MakeType(
        "zelith.ZelTextureRes", "ZelTextureRes(width, height): a BGRA8 texture in CPU memory, all zero and ready.",
        ZuPyTypePtr);
    t.tp_getset = g_getSet;
    t.tp_as_buffer = &g_buffer;
    t.tp_new = TextureNew;
    return t;
}();

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "zelith", "The stand-in engine's textures.", -1, nullptr,
                        nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_zelith() {
    if (!orvan_script::ReadyWrapper()) return nullptr;
    PyObject* module = PyModule_Create(&g_module);
    // Py_CLEAR drops the half-made module and nulls the pointer, so the return below reports the
    // failure.
    if (module && !orvan_script::AddType(module, &g_textureType)) Py_CLEAR(module);
    return module;
}
