/*
 * Exposes the wave-out sink to scripts as a class with one served member, volume, whose getter and
 * setter forward to the native object behind self. The class record is built on the first request
 * and then reused.
 */
#include "script/WaveOutAudioSinkScript.h"

#include "audio/WaveOutAudioSink.h"
#include "framework/ModuleIdentifiers.h"
#include "script/ScriptArguments.h"
#include "script/ScriptClass.h"
#include "script/SinkVolumeScript.h"

namespace vpscript {
namespace {

PyObject* Volume(PyObject* self) {
    WaveOutAudioSink* sink = SelfAs<WaveOutAudioSink>(self);
    return sink ? PyFloat_FromDouble(sink->GetVolume()) : nullptr;
}

PyObject* SetVolume(PyObject* self, PyObject* value) {
    WaveOutAudioSink* sink = SelfAs<WaveOutAudioSink>(self);
    float volume = 1.0f;
    // The checks run left to right and stop at the first failure, so the sink is touched only
    // after the value has passed the check and been converted.
    if (!sink || !CheckSinkVolume(self, value) || !OrvanExtractArgumentImpl(value, volume, 0, false)) return nullptr;
    sink->SetVolume(volume);
    Py_RETURN_NONE;
}

}  // namespace

const ClassRecord* WaveOutAudioSinkClassRecord() {
    // Both statics are initialised once, on the first call; face is static too, so it outlives the
    // lambda.
    static const ClassRecord* record = [] {
        static ScriptClass face(WaveOutAudioSink::RecordSlot(), CreateInstance<ClsidWaveOutAudioSink>);
        face.AddServedMember("volume", MemberKind_Float, nullptr, MemberAccess_Read | MemberAccess_Write,
                             "Audio volume (from 0 to 2, 1 plays the sound as decoded)", Volume, SetVolume);
        return face.Finish();
    }();
    return record;
}

bool WaveOutAudioSinkFactory(const Zu::IID& iid, void** out) { return OrvanClassFactory<WaveOutAudioSink>(iid, out); }

}  // namespace vpscript
