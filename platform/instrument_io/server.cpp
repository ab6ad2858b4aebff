// The component server: module state, class table, load and unload, the four exports.
#include "instrument_io/io_object.h"
#include "server/entry_points.h"

namespace instrument_io {

ModuleState InstrumentIOModule;
constinit TypeInfo InstrumentIOTypeInfo = TypeInfo::FromModuleResource(&IID_IInstrumentIO);
constinit TypeInfo InstrumentSessionTypeInfo = TypeInfo::FromModuleResource(&IID_InstrumentSession);

namespace {

// Ready before the load notification reads it.
constinit ClassTableEntry classes[] = {
    com::server::ClassRow<InstrumentIOObject, &InstrumentIOModule>(&CLSID_InstrumentIO),
    {},
};

}  // namespace

}  // namespace instrument_io

SERVER_ENTRY_POINTS(instrument_io::InstrumentIOModule, instrument_io::classes);
