#include "script/WaveOutAudioSinkScript.h"

#include "audio/WaveOutAudioSink.h"
#include "framework/ModuleIdentifiers.h"
#include "script/ScriptClass.h"

namespace vpscript {

const ClassRecord* WaveOutAudioSinkClassRecord() {
    static ScriptClass face(WaveOutAudioSink::RecordSlot(), CreateInstance<ClsidWaveOutAudioSink>);
    static const ClassRecord* record = face.Finish();
    return record;
}

bool WaveOutAudioSinkFactory(const Zu::IID& iid, void** out) { return OrvanClassFactory<WaveOutAudioSink>(iid, out); }

}  // namespace vpscript
