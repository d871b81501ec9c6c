#include "script/SonivoSinkScript.h"

#include "audio/SonivoSink.h"
#include "framework/ModuleIdentifiers.h"
#include "script/ScriptArguments.h"
#include "script/ScriptClass.h"

namespace vpscript {
namespace {

PyObject* Init(PyObject* self, PyObject* args) {
    SonivoSink* sink = SelfAs<SonivoSink>(self);
    int64_t audioFunction = 0;
    int64_t positionFunction = 0;
    int32_t channel = 0;
    if (!sink || !CheckArgumentCount(args, {3, 0}) || !ConvertArgument(args, 0, audioFunction) ||
        !ConvertArgument(args, 1, positionFunction) || !ConvertArgument(args, 2, channel))
        return nullptr;
    sink->SetHostFunctions(intptr_t(audioFunction), intptr_t(positionFunction), channel);
    Py_RETURN_NONE;
}

}  // namespace

const ClassRecord* SonivoSinkClassRecord() {
    static const ClassRecord* record = [] {
        static ScriptClass face(SonivoSink::RecordSlot(), CreateInstance<ClsidSonivoSink>);
        face.AddMethod("__init__", Init,
                       "Creates an audio sink for sonivo.\n"
                       ":param audio_function: The magic thing you get from sonivo.GetDirectSoundPtr()\n"
                       ":param audio_position_function: The magic thing you get from sonivo.GetStreamPositionPtr()\n"
                       ":param channel: Audio channel index",
                       MakeSignature("None", {"long", "long", "int"}, 0));
        face.AddDirectMember("volume", MemberKind_Float, intptr_t(SonivoSink::VolumeOffset()), sizeof(float), nullptr,
                             MemberAccess_Read | MemberAccess_Write, "Audio volume (from 0 to 1)");
        return face.Finish();
    }();
    return record;
}

bool SonivoSinkFactory(const Zu::IID& iid, void** out) { return OrvanClassFactory<SonivoSink>(iid, out); }

}  // namespace vpscript
