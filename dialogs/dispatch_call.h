// Late-bound calls on automation objects whose interfaces the dialogs know only by name
// (the toolkit's keyed collection).
#pragma once

#include <string_view>

#include "com/ptr.h"

namespace dialogs {

// Calls `object.Add(item, key)`. A failure returns its code with the thread's error
// information set to the object's description of it.
HRESULT CollectionAdd(IDispatch* collection, const VARIANT& item, std::string_view key);

}  // namespace dialogs
