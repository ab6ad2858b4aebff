// The dialog toolkit: Qt 6 Widgets underneath, and a small facade holding what the
// components ask of a toolkit. One shared library per process, so that every component
// shares the Qt application, batch mode and the installed responder. This header brings
// the whole facade; each part has its own header as well.
#pragma once

#include "ui/application.h"
#include "ui/form.h"
#include "ui/message_box.h"
#include "ui/responder.h"
#include "ui/twips.h"
