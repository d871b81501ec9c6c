#include "script/SonivoSinkScript.h"

#include "audio/SonivoSink.h"
#include "framework/ModuleIdentifiers.h"
#include "script/ScriptArguments.h"
#include "script/ScriptClass.h"
#include "script/SinkVolumeScript.h"

#include <cstring>

#include <dlfcn.h>
#include <link.h>

namespace vpscript {
namespace {

// True when `address` lies in an executable segment of a library (or the
// program) the process has loaded: the only addresses the sink may call.
bool IsLoadedCode(int64_t address) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase) return false;
    struct Look {
        uintptr_t address;
        bool found;
    } look{uintptr_t(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            auto* l = static_cast<Look*>(data);
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = object->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
                const uintptr_t start = object->dlpi_addr + segment.p_vaddr;
                if (l->address >= start && l->address - start < segment.p_memsz) {
                    l->found = true;
                    return 1;
                }
            }
            return 0;
        },
        &look);
    return look.found;
}

PyObject* Init(PyObject* self, PyObject* args) {
    SonivoSink* sink = SelfAs<SonivoSink>(self);
    int64_t audioFunction = 0;
    int64_t positionFunction = 0;
    int32_t channel = 0;
    if (!sink || !CheckArgumentCount(args, {3, 0}) || !ConvertArgument(args, 0, audioFunction) ||
        !ConvertArgument(args, 1, positionFunction) || !ConvertArgument(args, 2, channel))
        return nullptr;
    // Zero means no mixer (the sink then plays silently on the clock); any
    // other address must be code, or calling it would crash the process.
    if (audioFunction != 0 && !IsLoadedCode(audioFunction))
        return ResultToScript(ScriptResult{ScriptError_Value, "audio_function is not a function of a loaded library"});
    if (positionFunction != 0 && !IsLoadedCode(positionFunction))
        return ResultToScript(
            ScriptResult{ScriptError_Value, "audio_position_function is not a function of a loaded library"});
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
        const ClassRecord* finished = face.Finish();
        // The engine still writes the field itself; the check only refuses
        // what the sink cannot play.
        for (const MemberDescriptor* member = finished->members; member->name; ++member)
            if (std::strcmp(member->name, "volume") == 0) OrvanSetMemberCheck(member, CheckSinkVolume);
        return finished;
    }();
    return record;
}

bool SonivoSinkFactory(const Zu::IID& iid, void** out) { return OrvanClassFactory<SonivoSink>(iid, out); }

}  // namespace vpscript
