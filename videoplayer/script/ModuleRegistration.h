// The module's registration lists, filled by static initialisers when the
// library loads, and the import entry PyInit__videoplayer that hands them
// to the engine.
#pragma once

#include <OrvanScript.h>

namespace vpscript {

OrvanClassRegistrations& ClassRegistrations();
OrvanModuleMethods& ModuleMethods();
OrvanModuleMethods& MoreModuleMethods();
OrvanInterfaceMethods& InterfaceMethods();
OrvanNamedObjects& NamedObjects();
OrvanEnumerationList& Enumerations();
OrvanExceptionList& Exceptions();
OrvanSignatureMap& ModuleSignatures();

}  // namespace vpscript

extern "C" PyMODINIT_FUNC PyInit__videoplayer();
