// The identity check and the process-wide instrument session it opens.
#pragma once

#include <string>

#include "InstrumentIO.h"
#include "com/ptr.h"

// "*idn?" answers: manufacturer, model, serial number, firmware revision (and one spare).
constexpr int kIdentityFields = 5;

// The one session of the component, opened only by CheckInstrumentIdentity, and the
// InstrumentIO object that opened it.
extern com::ComPtr<InstrumentSession> SharedSession;
extern com::ComPtr<IInstrumentIO> SharedIoFactory;

// True when the instrument at `Address` answers "*idn?" within 500 ms with a reply that
// holds "761" (anywhere, any case); then `ModelNumber` is the reply's model field (empty
// when the second query brings no reply). Reuses SharedSession when it is open on exactly
// `Address` (case-sensitive), else opens a new one through a new InstrumentIO. A wrong model
// drops both SharedSession and SharedIoFactory; a silent instrument keeps the session.
// Never shows a message. With `WantErrorText` true and `errorText` given, `errorText`
// receives why the check failed ("No connection", "ERR_NoConnection",
// " ERR_IncorrectModel"), or empty text when it passed.
bool CheckInstrumentIdentity(const std::string& Address, VARIANT_BOOL WantErrorText,
                             std::string& ModelNumber, std::string* errorText = nullptr);
