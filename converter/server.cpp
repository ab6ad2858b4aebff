// The component server: module state, class table, load and unload, the four exports.
#include "server/entry_points.h"
#include "tiff_to_bitmap.h"

ModuleState RastovaModule;
constinit com::server::TypeInfoHolder<& RastovaModule> TiffToBitmapTypeInfo =
    com::server::TypeInfoHolder<&RastovaModule>::Registered(&LIBID_RASTOVALib, 1, 0,
                                                            &IID_ITiffToBitmap);

namespace {

// Ready before the load notification reads it.
constinit ClassTableEntry classes[] = {
    com::server::ClassRow<TiffToBitmap, &RastovaModule>(&CLSID_TiffToBitmap),
    {},
};

}  // namespace

SERVER_ENTRY_POINTS(RastovaModule, classes);
