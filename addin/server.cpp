// The component server: module state, class table, load and unload, the four exports.
#include "add_in.h"
#include "server/entry_points.h"

ModuleState TavenorModule;
// From the module's own resource, so that dispatch works whether or not the type library
// is registered.
constinit com::server::TypeInfoHolder<& TavenorModule> ScrivoTypeInfo =
    com::server::TypeInfoHolder<&TavenorModule>::FromModuleResource(&IID__IScrivo);

namespace {

// Ready before the load notification reads it.
constinit ClassTableEntry classes[] = {
    com::server::ClassRow<IScrivo, &TavenorModule>(&CLSID_IScrivo),
    {},
};

}  // namespace

// The first data request locks the module for the rest of the process (its dialogs and the
// shared session live on in it: GetDataFromInstrument), so from then on DllCanUnloadNow
// answers S_FALSE.
SERVER_ENTRY_POINTS(TavenorModule, classes);
