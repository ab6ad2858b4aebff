// The component server: module state, class table, load and unload, the four exports.
#include "discovery/context.h"
#include "discovery/control.h"
#include "discovery/serial_settings.h"
#include "server/entry_points.h"

namespace discovery {

ModuleState DiscoveryModule;
constinit TypeInfo DiscoveryContextTypeInfo = TypeInfo::FromModuleResource(&IID_IDiscoveryContext);
constinit TypeInfo SerialSettingsTypeInfo = TypeInfo::FromModuleResource(&IID_ISerialSettings);
constinit TypeInfo DiscoveryCtlTypeInfo = TypeInfo::FromModuleResource(&IID_IQrlDiscoveryCtl);

namespace {

using com::server::ClassRow;

// Ready before the load notification reads it.
constinit ClassTableEntry classes[] = {
    ClassRow<DiscoveryContextObject, &DiscoveryModule>(&CLSID_DiscoveryContext),
    ClassRow<SerialSettingsObject, &DiscoveryModule>(&CLSID_SerialSettings),
    ClassRow<DiscoveryCtlObject, &DiscoveryModule>(&CLSID_QrlDiscoveryCtl),
    {},
};

}  // namespace

}  // namespace discovery

// Objects and live widgets both hold the lock count (a widget runs this library's code for
// as long as its parent keeps it: DiscoveryWidget locks the module), so DllCanUnloadNow
// never lets the library be unloaded under either.
SERVER_ENTRY_POINTS(discovery::DiscoveryModule, discovery::classes);
